#include "core/SyncCoordinator.h"

#include "core/AppLogger.h"
#include "core/DatabaseManager.h"
#include "core/SyncRunState.h"
#include "core/TransferActivityTracker.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

constexpr const char* kDateFallbackModeKey = "com.tarnwell.dateFallbackMode";
constexpr const char* kDateUnresolvedError = "Tarih tespit edilemedi - Google Photos hatalı tarih koruması";

// Changes only the bytes A to Z, so UTF-8 text in an error message passes through intact and the
// locale plays no part.
std::string asciiLowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Uses the overload that reports through an error code, so a file that vanishes meanwhile gives 0
// and no exception on the worker thread.
std::int64_t fileSizeOrZero(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Hands out the records of one page in page order to the pass's workers and stops handing them
// out once the stop flag is seen.
class PageDispenser {
public:
    // Keeps references, and next() returns pointers into the vector, so the vector must outlive
    // the workers and stay unchanged while they run.
    PageDispenser(const std::vector<SyncRecord>& records, const SyncRunState& runState)
        : records_(records), runState_(runState) {}

    const SyncRecord* next() {
        // Read before locking, so a stop may arrive just after and one more record still goes out;
        // processRecord looks at the flag again for that case.
        const bool cancelled = runState_.isCancelled();
        bool announceStop = false;
        const SyncRecord* record = nullptr;
        {
            std::lock_guard lock(mutex_);
            // Exhaustion is tested before the stop, so a stop that comes after the last record was
            // handed out is not announced here. stopped_ limits the message to one worker.
            if (stopped_ || next_ >= records_.size()) return nullptr;
            if (cancelled) {
                stopped_ = true;
                announceStop = true;
            } else {
                record = &records_[next_++];
            }
        }
        if (announceStop) printLine("[Sync] İptal bayrağı algılandı, batch sonlandırılıyor");
        return record;
    }

private:
    const std::vector<SyncRecord>& records_;
    const SyncRunState& runState_;
    std::mutex mutex_;  // guards next_ and stopped_
    std::size_t next_ = 0;
    bool stopped_ = false;
};

} // namespace

// Everything passed in is held by reference, the members of ports included, and must outlive the
// engine.
SyncCoordinator::SyncCoordinator(SyncPorts ports, DatabaseManager& db, TransferActivityTracker& tracker,
                                 UserDefaults& defaults, MainThread& mainThread, Clock& clock, SyncRunState& runState)
    : ports_(ports),
      db_(db),
      tracker_(tracker),
      defaults_(defaults),
      mainThread_(mainThread),
      clock_(clock),
      runState_(runState) {}

void SyncCoordinator::stopSync() { runState_.stopSync(); }

void SyncCoordinator::stopSyncDueToAlbumLimit() { runState_.stopSyncDueToAlbumLimit(); }

void SyncCoordinator::start(bool deletionEnabled) { syncOnce(deletionEnabled, nullptr); }

void SyncCoordinator::syncOnce(bool deletionEnabled, ProgressHandler progressHandler) {
    // A refused caller must leave before endRun, which would otherwise end the run that another
    // caller holds.
    if (!runState_.beginRun()) return;
    drainPendingQueue(deletionEnabled, std::move(progressHandler));
    runState_.endRun();
}

// For the progress numbers only, where a failed read may count as an empty queue. The loop in
// drainPendingQueue queries the store itself and ends on an error.
int SyncCoordinator::pendingCountOrZero() {
    try {
        return db_.countPendingRecords();
    } catch (const std::exception&) {
        return 0;
    }
}

void SyncCoordinator::drainPendingQueue(bool deletionEnabled, ProgressHandler progressHandler) {
    // No upload is in flight at the start of a run, so an UPLOADING row was left by an earlier
    // process that ended mid-upload; as STAGED it is uploaded again.
    try {
        db_.resetInterruptedUploads();
    } catch (const std::exception&) {
    }

    const int total = pendingCountOrZero();
    const bool hasHandler = static_cast<bool>(progressHandler);
    {
        std::lock_guard lock(mutex_);
        sessionCompletedCount_ = 0;
        sessionTotalCount_ = total;
        currentProgressHandler_ = progressHandler;
    }
    if (hasHandler) callProgressHandler(progressHandler);

    int passes = 0;
    while (passes < maximumSyncPasses) {
        if (runState_.isCancelled()) {
            AppLogger::shared().log("[Sync] İptal bayrağı algılandı, kuyruk geçişi sonlandırılıyor");
            break;
        }
        int pending = 0;
        try {
            pending = db_.countPendingRecords();
        } catch (const std::exception&) {
            break;
        }
        if (pending <= 0) break;

        ++passes;
        AppLogger::shared().log("[Sync] Kuyruk gecisi " + std::to_string(passes) + ": " + std::to_string(pending) +
                                " medya bekliyor");
        const bool progressed = runSyncLoop(false);

        if (runState_.isCancelled()) {
            AppLogger::shared().log("[Sync] İptal bayrağı algılandı, döngü sonlandırılıyor");
            break;
        }
        if (hasHandler) reportProgress();
        if (!progressed) {
            AppLogger::shared().log(
                "[Sync] ⚠️ Geçişte hiçbir medya ilerlemedi; döngü sonlandırılıyor, bekleyenler sonraki eşitlemede "
                "denenecek.");
            break;
        }
    }

    if (passes >= maximumSyncPasses) {
        try {
            if (db_.countPendingRecords() > 0) {
                AppLogger::shared().log("[Sync] Güvenlik sinirina ulasildi; kuyruk sonraki esitlemede devam edecek.");
            }
        } catch (const std::exception&) {
        }
    }

    if (!runState_.isCancelled()) ports_.deletion.performDeletion(deletionEnabled);
    if (hasHandler) reportProgress();

    std::lock_guard lock(mutex_);
    currentProgressHandler_ = nullptr;
}

bool SyncCoordinator::runSyncLoop(bool deletionEnabled) {
    std::vector<SyncRecord> records;
    try {
        records = db_.fetchPendingRecords(pageSize);
    } catch (const std::exception& error) {
        printLine(std::string("[Sync] DB okuma hatasi: ") + error.what());
        return true;  // nothing was tried: the next pass reads again
    }

    if (records.empty()) {
        printLine("[Sync] Bekleyen kayit yok");
        if (!runState_.isCancelled()) ports_.deletion.performDeletion(deletionEnabled);
        return true;
    }

    printLine("[Sync] " + std::to_string(records.size()) + " kayit isleniyor");
    {
        std::lock_guard lock(mutex_);
        passUnstaged_.clear();
        passPutBack_ = false;
    }
    {
        PageDispenser dispenser(records, runState_);
        const auto workerCount = std::min<std::size_t>(maxConcurrent, records.size());
        std::vector<std::jthread> workers;
        workers.reserve(workerCount);
        for (std::size_t i = 0; i < workerCount; ++i) {
            workers.emplace_back([this, &dispenser](std::stop_token taskStop) {
                while (const SyncRecord* record = dispenser.next()) processRecord(*record, taskStop);
            });
        }
        // Joined by hand: a jthread's destructor would first request its stop, which reads as
        // a cancelled record task to a worker still in work.
        for (auto& worker : workers) worker.join();
    }

    ports_.batches.forceFlush();
    {
        std::lock_guard lock(mutex_);
        consecutiveErrors_ = 0;
    }
    if (!runState_.isCancelled()) ports_.deletion.performDeletion(deletionEnabled);
    return runState_.isCancelled() || passMadeProgress(records);
}

// A pass moved on when a record of its page left the queue (VERIFIED, FAILED, DATE_UNRESOLVED),
// when a record without a staged copy has one now, or when a cancelled upload put a record back.
// A page record still pending is still among the oldest pending records after the pass (newer
// rows are younger), so one page read tells which left; when that read fails, the pass counts
// as having moved on and the next pass's count decides.
bool SyncCoordinator::passMadeProgress(const std::vector<SyncRecord>& page) {
    std::vector<std::string> unstaged;
    {
        std::lock_guard lock(mutex_);
        if (passPutBack_) return true;
        unstaged = passUnstaged_;
    }
    std::vector<SyncRecord> stillPending;
    try {
        stillPending = db_.fetchPendingRecords(pageSize);
    } catch (const std::exception&) {
        return true;
    }
    for (const auto& record : page) {
        const bool pending = std::any_of(stillPending.begin(), stillPending.end(), [&](const SyncRecord& other) {
            return other.assetLocalIdentifier == record.assetLocalIdentifier && other.providerID == record.providerID &&
                   other.accountID == record.accountID;
        });
        if (!pending) return true;
    }
    return std::any_of(unstaged.begin(), unstaged.end(),
                       [&](const std::string& id) { return ports_.staging.findStagingFile(id).has_value(); });
}

void SyncCoordinator::processRecord(const SyncRecord& record, std::stop_token taskStop) {
    if (runState_.isCancelled()) return;

    const std::string& identifier = record.assetLocalIdentifier;
    // The transfer entry goes on every way out, also where none was registered.
    struct EndTransfer {
        TransferActivityTracker& tracker;
        const std::string& id;
        ~EndTransfer() { tracker.endTransfer(id); }
    } endTransfer{tracker_, identifier};

    const std::optional<std::filesystem::path> file = ports_.staging.findStagingFile(identifier);
    if (!file) {
        {
            std::lock_guard lock(mutex_);
            passUnstaged_.push_back(identifier);
        }
        // A STAGED record whose copy is gone (the temporary folder emptied at reboot, a copy
        // removed by hand) would be skipped on every pass; as DISCOVERED it is staged again.
        if (record.syncStatus == SyncStatus::staged) {
            try {
                db_.updateStatus(identifier, record.providerID, record.accountID, SyncStatus::discovered,
                                 std::nullopt, std::nullopt, std::nullopt);
            } catch (const std::exception&) {
            }
        }
        ports_.staging.stageDiscoveredAssets();
        return;
    }

    const std::string fileName = ports_.staging.originalFileName(identifier, *file);

    bool dateJustWritten = false;
    if (!ports_.captureDates.hasEmbeddedDate(*file)) {
        const auto raw = defaults_.string(kDateFallbackModeKey).value_or("strictNone");
        const auto mode = syncFallbackModeFromRaw(raw).value_or(SyncCaptureDatePort::FallbackMode::strictNone);
        const auto result = ports_.captureDates.ensureMetadata(*file, identifier, mode);
        if (result.kind == SyncCaptureDatePort::Result::Kind::unresolvedDate) {
            printLine("[Sync] 🛑 Tarih tespit edilemedi (DATE_UNRESOLVED), upload engellendi: " + identifier);
            markDateUnresolved(record);
            return;
        }
        if (result.kind == SyncCaptureDatePort::Result::Kind::failed) {
            // The date was known but could not be written (a full disk, say): a failure like any
            // other, retried when the user re-queues, not a file without a date.
            printLine("[Sync] 🛑 Tarih dosyaya yazılamadı (FAILED), upload engellendi: " + identifier + ": " + result.error);
            try {
                db_.updateStatus(identifier, record.providerID, record.accountID, SyncStatus::failed, std::nullopt,
                                 std::nullopt, result.error);
            } catch (const std::exception&) {
            }
            return;
        }
        // A date the service has just written stands, even where the file's own readers do not
        // find it again (a video whose name lacks the year of its date, say).
        dateJustWritten = result.kind == SyncCaptureDatePort::Result::Kind::success;
    }
    if (!dateJustWritten && !ports_.captureDates.hasEmbeddedDate(*file)) {
        printLine("[Sync] 🛑 Dosyada geçerli gömülü tarih bulunamadı, upload engellendi: " + identifier);
        markDateUnresolved(record);
        return;
    }

    const bool isVideo = record.mediaType == MediaType::video;
    tracker_.beginTransfer(identifier, fileName, isVideo, fileSizeOrZero(*file));

    std::string token;
    try {
        token = ports_.upload.upload(record, *file, fileName);
    } catch (const std::exception& error) {
        handleUploadFailure(record, &error, taskStop);
        return;
    } catch (...) {
        handleUploadFailure(record, nullptr, taskStop);
        return;
    }

    ports_.batches.enqueue(token, record, fileName);
    {
        std::lock_guard lock(mutex_);
        consecutiveErrors_ = 0;
    }
    reportRecordCompleted();
}

void SyncCoordinator::handleUploadFailure(const SyncRecord& record, const std::exception* error,
                                          std::stop_token taskStop) {
    const std::string& identifier = record.assetLocalIdentifier;
    if (dynamic_cast<const SyncSignedOutError*>(error)) {
        // Every further record would fail the same way, each after its back-off: the run stops
        // and the records wait, as they are, for the user to sign in again.
        if (runState_.stopSyncDueToSignOut()) {
            AppLogger::shared().log("[Sync] 🛑 Google hesabında oturum açık değil; eşitleme durduruldu, bekleyen "
                                    "medyalar yeniden giriş yapıldığında yüklenecek.");
        }
        return;
    }

    const std::string description = error ? error->what() : "unknown error";
    const auto* httpError = dynamic_cast<const HttpError*>(error);
    const bool isCancellation = runState_.isCancelled() || taskStop.stop_requested() ||
                                (httpError && httpError->kind() == HttpError::Kind::cancelled) ||
                                asciiLowercase(description).find("cancel") != std::string::npos;

    if (isCancellation) {
        printLine("[Sync] İptal bayrağı/cancellation algılandı, dosya FAILED yapılmıyor: " + identifier);
        try {
            db_.updateStatus(identifier, record.providerID, record.accountID, SyncStatus::discovered, std::nullopt,
                             std::nullopt, std::nullopt);
        } catch (const std::exception&) {
        }
        std::lock_guard lock(mutex_);
        passPutBack_ = true;
        return;
    }

    int failures = 0;
    {
        std::lock_guard lock(mutex_);
        failures = ++consecutiveErrors_;
    }
    const double wait = std::min(std::ldexp(1.0, std::min(failures, 30)), maxBackoff);
    char waitText[32];
    std::snprintf(waitText, sizeof waitText, "%.1f", wait);
    printLine("[Sync] Hata (" + std::to_string(failures) + "x), " + waitText + "s bekleniyor: " + description);
    try {
        db_.updateStatus(identifier, record.providerID, record.accountID, SyncStatus::failed, std::nullopt,
                         std::nullopt, description);
    } catch (const std::exception&) {
    }
    clock_.sleepFor(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(wait)), taskStop);
}

// If the update fails the record keeps its pending status, and a later pass checks its date again.
void SyncCoordinator::markDateUnresolved(const SyncRecord& record) {
    try {
        db_.updateStatus(record.assetLocalIdentifier, record.providerID, record.accountID, SyncStatus::dateUnresolved,
                         std::nullopt, std::nullopt, std::string(kDateUnresolvedError));
    } catch (const std::exception&) {
    }
}

// Derives the completed count from the store. With a total of 120 and 70 pending it becomes 50; if
// new assets raise pending to 130, the difference is -10 and the larger earlier count stays.
void SyncCoordinator::reportProgress() {
    ProgressHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = currentProgressHandler_;
    }
    if (!handler) return;
    const int pending = pendingCountOrZero();
    {
        std::lock_guard lock(mutex_);
        sessionCompletedCount_ = std::max(sessionTotalCount_ - pending, sessionCompletedCount_);
    }
    callProgressHandler(handler);
}

// Counts an upload at once, without a store query, so the display moves within a page;
// reportProgress later aligns it with the store.
void SyncCoordinator::reportRecordCompleted() {
    ProgressHandler handler;
    {
        std::lock_guard lock(mutex_);
        ++sessionCompletedCount_;
        handler = currentProgressHandler_;
    }
    if (handler) callProgressHandler(handler);
}

// Callers must not hold mutex_: the lambda locks it on the main thread while this thread waits,
// which would deadlock. That wait also makes capturing locals by reference valid.
void SyncCoordinator::callProgressHandler(const ProgressHandler& handler) {
    // The counts are read on the main thread, when the call runs: the two workers' reports can
    // reach the main thread in either order, and the numbers shown must never go down.
    auto call = [&] {
        int completed = 0;
        int total = 0;
        {
            std::lock_guard lock(mutex_);
            // Records that arrive during the run can push the count past the fixed total; 12
            // completed of 10 is shown as 10 of 10.
            completed = std::min(sessionCompletedCount_, sessionTotalCount_);
            total = sessionTotalCount_;
        }
        handler(completed, total);
    };
    // The engine throws nothing to its callers, whatever the callback does.
    try {
        mainThread_.runAndWait(call);
    } catch (...) {
    }
}

} // namespace tarnwell
