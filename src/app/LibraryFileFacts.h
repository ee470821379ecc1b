#pragma once

#include "platform/FolderPhotoLibrary.h"

#include <filesystem>

namespace tarnwell {

// The folder library's metadata reader: the capture date and place a media file's own metadata
// holds (readFileFacts), never the file system's times. Blocking; safe from any thread.
FolderPhotoLibrary::FileFacts libraryFileFacts(const std::filesystem::path& file);

} // namespace tarnwell
