#pragma once

#include "core/SyncRecord.h"
#include "library/StagingFolders.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tarnwell {

class DatabaseManager;
class MediaMetadataService;
class PhotoLibrary;

// Turns recorded assets into files on disk: exports each DISCOVERED asset's original into a
// staging folder as <safe identifier>_<original name>, has the capture date written into the
// copy, records its SHA-256 and size and marks the row STAGED. Also finds a record's staged copy
// and removes an asset's copies after its original was deleted.
//
// Safe from any thread. Operations run concurrently; a record being staged is never taken by a
// second, overlapping slice. Diagnostics go to standard output only.
class AssetStagingService {
public:
    AssetStagingService(DatabaseManager& db, PhotoLibrary& library, MediaMetadataService& metadata,
                        StagingFolders folders = StagingFolders::standard());
    AssetStagingService(const AssetStagingService&) = delete;
    AssetStagingService& operator=(const AssetStagingService&) = delete;

    static AssetStagingService& shared();

    // The staged copy of the asset (the permanent folder is searched first), or none.
    std::optional<std::filesystem::path> findStagingFile(const std::string& localIdentifier);
    // One slice: stages the DISCOVERED records among the ten oldest pending rows, one by one.
    void stageDiscoveredAssets();
    // Removes every staged copy of the asset from both folders; never fails.
    void removeFromStaging(const std::string& localIdentifier);
    // The name to show and send for a staged copy: the original file name of the asset's
    // resource when the library still has it (a long name may have been shortened on disk),
    // else the copy's name without the "<safe identifier>_" prefix.
    std::string originalFileName(const std::string& localIdentifier, const std::filesystem::path& stagedFile);

    const std::filesystem::path& permanentStagingURL() const { return folders_.permanent; }
    const std::filesystem::path& stagingURL() const { return folders_.temporary; }

private:
    void stageAsset(const SyncRecord& record);
    // Marks the record FAILED with `message` (the message is also the printed error line's text).
    void fail(const SyncRecord& record, const std::string& message, const std::filesystem::path& target);
    void markFailed(const SyncRecord& record, const std::string& text);
    void writeStaged(const SyncRecord& record, const std::string& sha256, std::int64_t size);
    std::optional<std::filesystem::path> targetFolder(std::string& problem);
    bool claim(const std::string& localIdentifier);
    void release(const std::string& localIdentifier);

    DatabaseManager& db_;
    PhotoLibrary& library_;
    MediaMetadataService& metadata_;
    const StagingFolders folders_;

    std::mutex mutex_;  // guards inWork_
    std::set<std::string> inWork_;  // identifiers being staged right now
};

} // namespace tarnwell
