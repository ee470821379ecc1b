/*
 * Reduces a media file's facts to the date and location the folder library takes.
 */
#include "app/LibraryFileFacts.h"

#include "library/MediaFileFacts.h"

namespace tarnwell {

FolderPhotoLibrary::FileFacts libraryFileFacts(const std::filesystem::path& file) {
    FileFacts facts = readFileFacts(file);
    return {facts.creationDate, facts.location};
}

} // namespace tarnwell
