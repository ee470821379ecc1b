#pragma once

#include "core/SyncRecord.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwell {

// The error of every throwing store operation; what() is the error's description
// ("[DB] Prepare failed: ..." / "[DB] Step failed: ...").
class DBError : public std::runtime_error {
public:
    enum class Kind { prepareFailed, stepFailed };
    DBError(Kind kind, std::string text);
    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

private:
    Kind kind_;
    std::string text_;
};

// The state store: the one owner of the SQLite connection to tarnwell.sqlite and the only code
// that reads or writes sync_records. Every operation is synchronous, runs serially with every
// other operation of the store (callers from any thread block until it is done) and throws
// DBError on failure. A store whose database could not be opened throws from every operation.
// The first failing operation of a store (a database that cannot be opened, is damaged or is not
// writable) is also logged, once: "[DB] ❌ Veritabanı kullanılamıyor: " + SQLite's message (that
// of the open when the open failed). The store never repairs, moves or rebuilds the file.
// The database file and the -wal and -shm files beside it are the user's alone (mode 0600).
class DatabaseManager {
public:
    // Receives the store's one failure line; called with no lock of the store held.
    using FailureLog = std::function<void(const std::string& line)>;

    // The process's store at xdg::appDataDir()/tarnwell.sqlite.
    static DatabaseManager& shared();
    // A store on the database file at `path` (its folder is created when missing), logging its
    // failure through AppLogger::shared(), or through `failureLog` when that is given.
    explicit DatabaseManager(const std::filesystem::path& path);
    DatabaseManager(const std::filesystem::path& path, FailureLog failureLog);
    ~DatabaseManager();
    DatabaseManager(const DatabaseManager&) = delete;
    DatabaseManager& operator=(const DatabaseManager&) = delete;

    // Writes.
    void upsertRecord(const SyncRecord& record);
    void insertIfNotExists(const SyncRecord& record);
    void insertDiscoveredBatch(const std::vector<SyncRecord>& records);
    void insertStagedBatch(const std::vector<SyncRecord>& records);
    void updateStatus(const std::string& identifier, const std::string& provider, const std::string& account,
                      SyncStatus status, const std::optional<std::string>& uploadToken,
                      const std::optional<std::string>& remoteMediaID, const std::optional<std::string>& error);

    // Queries, counts, failure overview and resets.
    std::vector<SyncRecord> fetchPendingRecords(int limit);
    std::vector<SyncRecord> fetchVerifiedForDeletion();
    int countPendingRecords();
    int countFailedRecords();
    int countDateUnresolvedRecords();
    std::vector<FailedCategorySummary> fetchFailedCategorySummaries();
    void clearPendingRecords();
    void retryFailedRecords(bool resetRetryCount);
    void retryDateUnresolvedRecords();

    // Rows left in UPLOADING by an earlier process go back to STAGED (called at the start of a
    // run, when no upload can be in flight).
    void resetInterruptedUploads();

    // SQLite's message when the latest operation failed (or, before any operation, when the
    // database could not be opened); none once an operation has succeeded again.
    std::optional<std::string> lastFailure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnwell
