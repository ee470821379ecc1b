#pragma once

#include "core/SyncPorts.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tarnwell {
class DatabaseManager;
}

namespace tarnwell::test {

// One scriptable fake for every port of the sync engine. It writes what the real services would
// write to the store, when given one (the upload: UPLOADING, then STAGED with the token; the
// batch hand-off: VERIFIED), so a run drains its queue. Every call is appended to one event log:
//   "find:<id>", "stage", "ensure:<id>:<mode>", "upload:<id>:<fileName>",
//   "enqueue:<id>:<token>:<fileName>", "flush", "deletion:<true|false>"
// (hasEmbeddedDate is counted, not logged). Safe from any thread; the hooks run without the
// fake's lock held.
class FakeSyncPorts final : public SyncStagingPort,
                            public SyncCaptureDatePort,
                            public SyncUploadPort,
                            public SyncBatchPort,
                            public SyncDeletionPort {
public:
    using UploadHandler =
        std::function<std::string(const SyncRecord& record, const std::filesystem::path& file, const std::string& fileName)>;
    using EnsureHandler = std::function<Result(const std::filesystem::path& file, FallbackMode mode)>;

    explicit FakeSyncPorts(DatabaseManager* db = nullptr) : db_(db) {}

    SyncPorts ports() { return {*this, *this, *this, *this, *this}; }

    // Scripting. A staged file is found while it exists on disk; a dated file reads as carrying
    // a capture date.
    void setStagedFile(const std::string& localIdentifier, const std::filesystem::path& file);
    void setDated(const std::filesystem::path& file, bool dated = true);
    // Runs inside stageDiscoveredAssets().
    void setStageHook(std::function<void()> hook);
    // Decides ensureMetadata's result (default: unresolvedDate).
    void setEnsureHandler(EnsureHandler handler);
    // Decides the upload's token or throws (default: "token-<id>").
    void setUploadHandler(UploadHandler handler);
    // While set, every upload throws SyncSignedOutError before it writes anything, as the real
    // one does when it gets no access token.
    void setSignedOut(bool signedOut);
    // Runs inside enqueue(), after the item was taken.
    void setEnqueueHook(std::function<void()> hook);

    // Observations.
    std::vector<std::string> events() const;
    int count(const std::string& eventPrefix) const;
    int hasEmbeddedDateCalls() const;
    int uploadsInFlight() const;
    int maxUploadsInFlight() const;
    // Blocks (real time, up to 10 s) until `count` uploads are in flight at once; true if so.
    bool waitForUploadsInFlight(int count) const;

    // SyncStagingPort
    std::optional<std::filesystem::path> findStagingFile(const std::string& localIdentifier) override;
    std::string originalFileName(const std::string& localIdentifier, const std::filesystem::path& stagedFile) override;
    void stageDiscoveredAssets() override;
    // SyncCaptureDatePort
    bool hasEmbeddedDate(const std::filesystem::path& file) override;
    Result ensureMetadata(const std::filesystem::path& file, const std::string& assetLocalIdentifier,
                          FallbackMode fallbackMode) override;
    // SyncUploadPort
    std::string upload(const SyncRecord& record, const std::filesystem::path& file, const std::string& fileName) override;
    // SyncBatchPort
    void enqueue(const std::string& uploadToken, const SyncRecord& record, const std::string& fileName) override;
    void forceFlush() override;
    // SyncDeletionPort
    void performDeletion(bool deletionEnabled) override;

private:
    void record(std::string event);

    DatabaseManager* const db_;

    mutable std::mutex mutex_;  // guards every field below
    mutable std::condition_variable changed_;
    std::map<std::string, std::filesystem::path> stagedFiles_;
    std::set<std::filesystem::path> datedFiles_;
    std::function<void()> stageHook_;
    EnsureHandler ensureHandler_;
    UploadHandler uploadHandler_;
    std::function<void()> enqueueHook_;
    bool signedOut_ = false;
    std::vector<std::string> events_;
    int hasEmbeddedDateCalls_ = 0;
    int uploadsInFlight_ = 0;
    int maxUploadsInFlight_ = 0;
};

} // namespace tarnwell::test
