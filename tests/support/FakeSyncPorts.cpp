/*
 * Plays the sync steps for tests without doing their real work: each step except the embedded-date
 * check logs a text event, and staging, metadata, upload and enqueue then run whatever callback
 * the test installed. When a database is attached, an upload moves its record to uploading and
 * then staged, and enqueue moves it to verified. One mutex guards the log, the settings and the
 * counters, while callbacks run on copies taken under it.
 */
#include "support/FakeSyncPorts.h"

#include "core/DatabaseManager.h"
#include "library/StagedFileName.h"

#include <algorithm>
#include <chrono>

namespace tarnwell::test {
namespace fs = std::filesystem;

void FakeSyncPorts::setStagedFile(const std::string& localIdentifier, const fs::path& file) {
    std::lock_guard lock(mutex_);
    stagedFiles_[localIdentifier] = file;
}

void FakeSyncPorts::setDated(const fs::path& file, bool dated) {
    std::lock_guard lock(mutex_);
    if (dated) {
        datedFiles_.insert(file);
    } else {
        datedFiles_.erase(file);
    }
}

// An empty function switches the hook off. A stage call that has already copied the old hook still
// runs it.
void FakeSyncPorts::setStageHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    stageHook_ = std::move(hook);
}

void FakeSyncPorts::setEnsureHandler(EnsureHandler handler) {
    std::lock_guard lock(mutex_);
    ensureHandler_ = std::move(handler);
}

void FakeSyncPorts::setUploadHandler(UploadHandler handler) {
    std::lock_guard lock(mutex_);
    uploadHandler_ = std::move(handler);
}

void FakeSyncPorts::setEnqueueHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    enqueueHook_ = std::move(hook);
}

void FakeSyncPorts::setSignedOut(bool signedOut) {
    std::lock_guard lock(mutex_);
    signedOut_ = signedOut;
}

std::vector<std::string> FakeSyncPorts::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

int FakeSyncPorts::count(const std::string& eventPrefix) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Plain prefix match: "upload:a1" counts both "upload:a1:x.jpg" and "upload:a10:y.jpg", so end
    // the prefix with ":" to count one asset.
    for (const auto& event : events_) n += event.starts_with(eventPrefix) ? 1 : 0;
    return n;
}

int FakeSyncPorts::hasEmbeddedDateCalls() const {
    std::lock_guard lock(mutex_);
    return hasEmbeddedDateCalls_;
}

int FakeSyncPorts::uploadsInFlight() const {
    std::lock_guard lock(mutex_);
    return uploadsInFlight_;
}

int FakeSyncPorts::maxUploadsInFlight() const {
    std::lock_guard lock(mutex_);
    return maxUploadsInFlight_;
}

bool FakeSyncPorts::waitForUploadsInFlight(int count) const {
    std::unique_lock lock(mutex_);
    // Tests the current number in flight, not the peak, and gives false if it has not reached
    // count within ten seconds.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return uploadsInFlight_ >= count; });
}

void FakeSyncPorts::record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::string FakeSyncPorts::originalFileName(const std::string& localIdentifier, const fs::path& stagedFile) {
    return withoutStagedPrefix(stagedFile.filename().string(), localIdentifier);
}

std::optional<fs::path> FakeSyncPorts::findStagingFile(const std::string& localIdentifier) {
    // record() takes mutex_ itself, so it has to come before the lock below.
    record("find:" + localIdentifier);
    std::lock_guard lock(mutex_);
    auto it = stagedFiles_.find(localIdentifier);
    // A registered path that is gone from disk counts as not found, but its entry stays, so the
    // file is found again if it reappears.
    if (it == stagedFiles_.end() || !fs::exists(it->second)) return std::nullopt;
    return it->second;
}

void FakeSyncPorts::stageDiscoveredAssets() {
    record("stage");
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = stageHook_;
    }
    // Called with the mutex released, so the hook can use the setters and events() of this object.
    if (hook) hook();
}

bool FakeSyncPorts::hasEmbeddedDate(const fs::path& file) {
    std::lock_guard lock(mutex_);
    // Counted here instead of being logged, so these checks never show up in events().
    ++hasEmbeddedDateCalls_;
    return datedFiles_.contains(file);
}

SyncCaptureDatePort::Result FakeSyncPorts::ensureMetadata(const fs::path& file, const std::string& assetLocalIdentifier,
                                                          FallbackMode fallbackMode) {
    record("ensure:" + assetLocalIdentifier + ":" + std::string(rawValue(fallbackMode)));
    EnsureHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = ensureHandler_;
    }
    return handler ? handler(file, fallbackMode) : Result::unresolvedDate();
}

std::string FakeSyncPorts::upload(const SyncRecord& record, const fs::path& file, const std::string& fileName) {
    // The parameter named record hides the method, hence this->.
    this->record("upload:" + record.assetLocalIdentifier + ":" + fileName);
    UploadHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Thrown after the event is logged but before the in-flight count rises, so a refused
        // upload shows in events() yet leaves the counters and the database untouched.
        if (signedOut_) throw SyncSignedOutError("OAuth: kullanici giris yapmamis");
        handler = uploadHandler_;
        ++uploadsInFlight_;
        maxUploadsInFlight_ = std::max(maxUploadsInFlight_, uploadsInFlight_);
    }
    changed_.notify_all();
    // Lowers the count on every way out, including a handler that throws; without it
    // waitForUploadsInFlight() would go on counting a finished upload.
    struct Leave {
        FakeSyncPorts& self;
        ~Leave() {
            {
                std::lock_guard lock(self.mutex_);
                --self.uploadsInFlight_;
            }
            self.changed_.notify_all();
        }
    } leave{*this};

    const auto& id = record.assetLocalIdentifier;
    if (db_) db_->updateStatus(id, record.providerID, record.accountID, SyncStatus::uploading, std::nullopt,
                               std::nullopt, std::nullopt);
    // Without a handler, asset "a1" gets "token-a1". If the handler throws, the staged update is
    // skipped and the record stays at uploading.
    std::string token = handler ? handler(record, file, fileName) : "token-" + id;
    if (db_) db_->updateStatus(id, record.providerID, record.accountID, SyncStatus::staged, token, std::nullopt,
                               std::nullopt);
    return token;
}

void FakeSyncPorts::enqueue(const std::string& uploadToken, const SyncRecord& record, const std::string& fileName) {
    this->record("enqueue:" + record.assetLocalIdentifier + ":" + uploadToken + ":" + fileName);
    // Written before the hook runs, so the hook already finds the record verified, with "media-a1"
    // for asset "a1".
    if (db_) db_->updateStatus(record.assetLocalIdentifier, record.providerID, record.accountID, SyncStatus::verified,
                               std::nullopt, "media-" + record.assetLocalIdentifier, std::nullopt);
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = enqueueHook_;
    }
    if (hook) hook();
}

void FakeSyncPorts::forceFlush() { record("flush"); }

// Only logs the flag, as "deletion:true" or "deletion:false"; nothing is deleted.
void FakeSyncPorts::performDeletion(bool deletionEnabled) {
    record(std::string("deletion:") + (deletionEnabled ? "true" : "false"));
}

} // namespace tarnwell::test
