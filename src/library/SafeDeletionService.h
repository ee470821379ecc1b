#pragma once

#include "core/SyncRecord.h"

#include <functional>
#include <string>
#include <vector>

namespace tarnwell {

class AssetStagingService;
class DatabaseManager;
class PhotoLibrary;

// Deletes the originals of verified media items from the photo library at the end of a sync
// run, after the user confirms: only assets whose every candidate row is VERIFIED with a remote
// media id. On success the rows become DELETED_LOCALLY and the staged copies are removed.
// Every message goes through the application logger. Safe from any thread.
class SafeDeletionService {
public:
    // Removes the staged copies of one identifier (staging's removeFromStaging).
    using StagedCopyRemover = std::function<void(const std::string& localIdentifier)>;

    SafeDeletionService(DatabaseManager& db, PhotoLibrary& library, StagedCopyRemover removeStagedCopies);
    SafeDeletionService(const SafeDeletionService&) = delete;
    SafeDeletionService& operator=(const SafeDeletionService&) = delete;

    static SafeDeletionService& shared();

    // Blocks while the user answers the library's confirmation. Never fails.
    void performDeletion(bool deletionEnabled);

private:
    void deleteFromPhotoLibrary(const std::vector<std::string>& identifiers, const std::vector<SyncRecord>& records);

    DatabaseManager& db_;
    PhotoLibrary& library_;
    StagedCopyRemover removeStagedCopies_;
};

} // namespace tarnwell
