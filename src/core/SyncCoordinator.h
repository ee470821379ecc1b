#pragma once

#include "core/SyncPorts.h"
#include "core/SyncRecord.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwell {

class Clock;
class DatabaseManager;
class MainThread;
class SyncRunState;
class TransferActivityTracker;
class UserDefaults;

// The sync engine. A run takes the pending records of the state store (DISCOVERED or STAGED)
// page by page and drives each through staging lookup, the capture-date guard, the byte upload
// and the hand-off to the batch coordinator; after every page it flushes the batch coordinator,
// and at the end of a run that was not stopped it runs the deletion step.
//
// start() and syncOnce() block their caller for the whole run; at most one run is in progress,
// a second request returns at once. A run also ends after a pass that moved nothing on: no
// record of it became VERIFIED, FAILED or DATE_UNRESOLVED, none was staged, none was put back
// by a cancelled upload; another pass would only repeat it (and upload the same bytes again).
// When the account turns out to be signed out, the run stops at once and the records keep
// their status for the next sign-in. A page is worked by two threads (two records in work at a
// time). The stop requests may come from any thread at any moment and take effect at once: no
// work in progress is aborted, the run only starts nothing new. Operations throw nothing.
class SyncCoordinator {
public:
    // (completed, total); called on the main thread, the engine waits until it has returned.
    using ProgressHandler = std::function<void(int completed, int total)>;

    static constexpr int maxConcurrent = 2;
    static constexpr double maxBackoff = 60.0;
    static constexpr int maximumSyncPasses = 1000;
    static constexpr int pageSize = 50;

    SyncCoordinator(SyncPorts ports, DatabaseManager& db, TransferActivityTracker& tracker, UserDefaults& defaults,
                    MainThread& mainThread, Clock& clock, SyncRunState& runState);
    SyncCoordinator(const SyncCoordinator&) = delete;
    SyncCoordinator& operator=(const SyncCoordinator&) = delete;

    // The process's engine with the real services.
    static SyncCoordinator& shared();

    // The user's stop command and the batch coordinator's album-limit stop: they only set the
    // stop flag (and write their line to standard output).
    void stopSync();
    void stopSyncDueToAlbumLimit();

    // One run without progress callback (the library observer's, after new assets).
    void start(bool deletionEnabled);
    // One run reporting its progress to `progressHandler` (may be empty). Returns when the run has
    // ended, or at once, without calling the handler, when a run is already in progress.
    void syncOnce(bool deletionEnabled, ProgressHandler progressHandler);

private:
    void drainPendingQueue(bool deletionEnabled, ProgressHandler progressHandler);
    // One pass; false when it moved nothing on (see passMadeProgress).
    bool runSyncLoop(bool deletionEnabled);
    bool passMadeProgress(const std::vector<SyncRecord>& page);
    void processRecord(const SyncRecord& record, std::stop_token taskStop);
    void handleUploadFailure(const SyncRecord& record, const std::exception* error, std::stop_token taskStop);
    void markDateUnresolved(const SyncRecord& record);
    void reportProgress();
    void reportRecordCompleted();
    void callProgressHandler(const ProgressHandler& handler);
    int pendingCountOrZero();

    SyncPorts ports_;
    DatabaseManager& db_;
    TransferActivityTracker& tracker_;
    UserDefaults& defaults_;
    MainThread& mainThread_;
    Clock& clock_;
    SyncRunState& runState_;

    mutable std::mutex mutex_;  // guards the fields below
    int consecutiveErrors_ = 0;
    int sessionCompletedCount_ = 0;
    int sessionTotalCount_ = 0;
    ProgressHandler currentProgressHandler_;
    // The current pass: records that had no staged copy when their turn came, and whether a
    // cancelled upload put a record back into the queue.
    std::vector<std::string> passUnstaged_;
    bool passPutBack_ = false;
};

} // namespace tarnwell
