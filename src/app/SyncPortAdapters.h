#pragma once

#include "core/SyncPorts.h"

namespace tarnwell {

class AssetStagingService;
class GoogleBatchCoordinator;
class GoogleUploadTask;
class MediaMetadataService;
class SafeDeletionService;

// The real services behind the sync engine's ports. Each adapter only forwards (converting the
// engine's types where the service has its own); it keeps no state, so it is as thread-safe as
// the service behind it.

class StagingPortAdapter final : public SyncStagingPort {
public:
    explicit StagingPortAdapter(AssetStagingService& staging) : staging_(staging) {}
    std::optional<std::filesystem::path> findStagingFile(const std::string& localIdentifier) override;
    std::string originalFileName(const std::string& localIdentifier, const std::filesystem::path& stagedFile) override;
    void stageDiscoveredAssets() override;

private:
    AssetStagingService& staging_;
};

// The engine has no library asset, only the identifier; the service looks the asset up by it.
// A failed write of a file whose extension is neither a photo's nor a video's is reported as
// unresolvedDate: no retry gives such a file a date.
class CaptureDatePortAdapter final : public SyncCaptureDatePort {
public:
    explicit CaptureDatePortAdapter(MediaMetadataService& metadata) : metadata_(metadata) {}
    bool hasEmbeddedDate(const std::filesystem::path& file) override;
    Result ensureMetadata(const std::filesystem::path& file, const std::string& assetLocalIdentifier,
                          FallbackMode fallbackMode) override;

private:
    MediaMetadataService& metadata_;
};

// The upload task's errors pass through unchanged (a cancelled request stays an HttpError of
// kind cancelled, which the engine tells apart from a failure), except the account's
// notSignedIn, which becomes SyncSignedOutError.
class UploadPortAdapter final : public SyncUploadPort {
public:
    explicit UploadPortAdapter(GoogleUploadTask& task) : task_(task) {}
    std::string upload(const SyncRecord& record, const std::filesystem::path& file,
                       const std::string& fileName) override;

private:
    GoogleUploadTask& task_;
};

class BatchPortAdapter final : public SyncBatchPort {
public:
    explicit BatchPortAdapter(GoogleBatchCoordinator& batches) : batches_(batches) {}
    void enqueue(const std::string& uploadToken, const SyncRecord& record, const std::string& fileName) override;
    void forceFlush() override;

private:
    GoogleBatchCoordinator& batches_;
};

class DeletionPortAdapter final : public SyncDeletionPort {
public:
    explicit DeletionPortAdapter(SafeDeletionService& deletion) : deletion_(deletion) {}
    void performDeletion(bool deletionEnabled) override;

private:
    SafeDeletionService& deletion_;
};

} // namespace tarnwell
