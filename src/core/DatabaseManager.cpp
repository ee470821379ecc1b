/*
 * Keeps sync records in an SQLite database and reports how its own operations fail. Every public
 * operation on the records runs through Impl::execute, which serialises access to the one
 * connection, and inside it a Statement is prepared, bound, stepped and finalized. SQLite errors
 * travel as DBError: execute records the message for lastFailure() and rethrows, while the next
 * success clears it. A failed open does not throw from the constructor; it surfaces when the first
 * operation runs. The SQL text lives in the store statements, so parameter and column numbers here
 * must match it.
 */
#include "core/DatabaseManager.h"

#include "core/AppLogger.h"
#include "core/StoreStatements.h"

#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/PrivateFiles.h"
#include "platform/UnicodeText.h"
#include "platform/XdgPaths.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <type_traits>

#include <sqlite3.h>

namespace tarnwell {
namespace fs = std::filesystem;
using namespace store;
namespace {

// Dates are read in two shapes, such as 2024-05-01 10:00:00 and the ISO form with a T and a zone
// suffix, 2024-05-01T10:00:00Z. parseDate tries them in this order.
constexpr const char* kStoredDatePattern = "yyyy-MM-dd HH:mm:ss";
constexpr const char* kIsoDatePattern = "yyyy-MM-dd'T'HH:mm:ssXXXXX";

// The texts and icon shown for one group of failed records. The pointers refer to string literals,
// so they stay valid for the whole run, and the name doubles as the key by which summaries are
// merged.
struct Category {
    const char* name;
    const char* explanation;
    const char* systemImage;
};
constexpr Category kCancelled{"Durdurulan Aktarımlar", "Eşitleme durdurulduğu için beklemeye alınan dosyalar",
                              "pause.circle.fill"};
constexpr Category kAlbumLimit{"Albüm Sınırı Aşıldı", "Google Photos 20.000 albüm kapasitesine ulaşıldı",
                               "exclamationmark.circle.fill"};
constexpr Category kNetwork{"Geçici Ağ / Sunucu Hatası", "İnternet kesintisi veya Google sunucu yoğunluğu",
                            "wifi.exclamationmark"};
constexpr Category kOther{"Diğer Hatalar", "Teknik hata nedeniyle yüklenemedi", "questionmark.circle.fill"};

// The first matching test wins, so the order matters: "Connection cancelled" holds both "cancel"
// and "connection" and counts as cancelled. Some words are looked up in the lower-cased text and
// others as written: "HTTP 503" is a network error through the upper-case "HTTP". Text that
// matches nothing, including an empty one, falls into kOther.
const Category& categoryFor(const std::string& error) {
    const std::string lower = lowerCased(error);
    auto has = [](const std::string& text, const char* word) { return text.find(word) != std::string::npos; };
    if (has(lower, "cancel")) return kCancelled;
    if (has(error, "limit") || has(error, "20.000") || has(error, "maximum number of photos")) return kAlbumLimit;
    if (has(lower, "offline") || has(lower, "connection") || has(error, "HTTP")) return kNetwork;
    return kOther;
}

// SQLite keeps one message per connection and a later call on it may replace the text, so copy it
// before any rollback or cleanup.
std::string errorMessage(sqlite3* db) { return sqlite3_errmsg(db); }

// A prepared statement, finalized when it goes out of scope (on success and on failure alike).
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        // The destructor does not run for an object whose constructor throws, so the failure path
        // has to leave nothing behind by itself.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            std::string message = errorMessage(db);
            sqlite3_finalize(stmt_);  // null after a failed prepare; harmless
            stmt_ = nullptr;
            throw DBError(DBError::Kind::prepareFailed, std::move(message));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }

    void bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy during the call. The overload below
        // passes a temporary string that is gone before the statement is stepped, so a borrowed
        // pointer would dangle. Parameter indexes start at 1, whereas result columns start at 0.
        sqlite3_bind_text(stmt_, index, text.c_str(), -1, SQLITE_TRANSIENT);
    }
    void bind(int index, std::string_view text) { bind(index, std::string(text)); }
    // An absent value is bound as SQL NULL, which stays distinct from an empty string;
    // optionalText keeps the same distinction when reading.
    void bind(int index, const std::optional<std::string>& text) {
        if (text) bind(index, *text);
        else sqlite3_bind_null(stmt_, index);
    }
    void bind(int index, std::optional<std::int64_t> value) {
        if (value) sqlite3_bind_int64(stmt_, index, *value);
        else sqlite3_bind_null(stmt_, index);
    }
    void bindInt(int index, std::int32_t value) { sqlite3_bind_int(stmt_, index, value); }
    // The record's key and media type: parameters 1 to 4 of the upsert and of the inserts.
    void bindKeyAndMediaType(const SyncRecord& record) {
        bind(1, record.assetLocalIdentifier);
        bind(2, record.providerID);
        bind(3, record.accountID);
        bind(4, rawValue(record.mediaType));
    }

    int step() { return sqlite3_step(stmt_); }

    // Steps once; anything but SQLITE_DONE throws stepFailed with SQLite's message.
    void run(sqlite3* db) {
        // Meant for statements that return no rows: a SQLITE_ROW result would also be treated as a
        // failure.
        if (step() != SQLITE_DONE) throw DBError(DBError::Kind::stepFailed, errorMessage(db));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The text is fetched before its byte count because fetching may convert the value, and the count
// must describe the converted form. SQL NULL gives nullopt, an empty string gives an empty value.
std::optional<std::string> optionalText(sqlite3_stmt* stmt, int column) {
    const unsigned char* text = sqlite3_column_text(stmt, column);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

std::string text(sqlite3_stmt* stmt, int column) { return optionalText(stmt, column).value_or(std::string()); }

// Unreadable text never fails the read: the caller's `now` stands in for the date.
SyncRecord::TimePoint parseDate(const std::string& text, SyncRecord::TimePoint now) {
    if (auto date = dates::parse(text, kStoredDatePattern, dates::Zone::utc)) return *date;
    if (auto date = dates::parse(text, kIsoDatePattern, dates::Zone::utc)) return *date;
    return now;
}

// Reads columns 0 to 12 by position, so each query passed to fetchRecords must select them in this
// order. An unknown media type becomes photo and an unknown status becomes discovered, so one odd
// row does not stop the whole list from loading.
SyncRecord readRecord(sqlite3_stmt* stmt, SyncRecord::TimePoint now) {
    SyncRecord record;
    record.assetLocalIdentifier = text(stmt, 0);
    record.providerID = text(stmt, 1);
    record.accountID = text(stmt, 2);
    record.mediaType = mediaTypeFromRaw(text(stmt, 3)).value_or(MediaType::photo);
    record.sha256Hash = optionalText(stmt, 4);
    // sqlite3_column_int64 returns 0 for NULL, so the type is checked first to keep an unknown
    // size apart from a size of zero.
    if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) record.fileSizeBytes = sqlite3_column_int64(stmt, 5);
    record.uploadToken = optionalText(stmt, 6);
    record.remoteMediaID = optionalText(stmt, 7);
    record.syncStatus = syncStatusFromRaw(text(stmt, 8)).value_or(SyncStatus::discovered);
    record.retryCount = sqlite3_column_int(stmt, 9);
    record.lastError = optionalText(stmt, 10);
    record.createdAt = now;
    if (auto created = optionalText(stmt, 11)) record.createdAt = parseDate(*created, now);
    record.updatedAt = now;
    if (auto updated = optionalText(stmt, 12)) record.updatedAt = parseDate(*updated, now);
    return record;
}

} // namespace

// what() carries the prefixed text, while text() keeps SQLite's bare message, which is what
// execute stores for lastFailure().
DBError::DBError(Kind kind, std::string text)
    : std::runtime_error((kind == Kind::prepareFailed ? "[DB] Prepare failed: " : "[DB] Step failed: ") + text),
      kind_(kind),
      text_(std::move(text)) {}

// The connection and its failure state, under two separate locks. `mutex` covers work on db, and
// `failureMutex` covers the remembered failure, so asking for the failure need not wait for a
// running operation. When both are taken, `mutex` comes first, as in a success noted inside
// execute.
struct DatabaseManager::Impl {
    sqlite3* db = nullptr;
    std::mutex mutex;  // lets one operation at a time use db

    FailureLog failureLog;
    std::string openFailure;             // SQLite's message when the open failed
    mutable std::mutex failureMutex;     // guards lastFailure and failureLogged; never held while logging
    std::optional<std::string> lastFailure;
    bool failureLogged = false;
    std::atomic<bool> failing{false};    // lastFailure is set: lets a success skip failureMutex

    // Runs `body` as the store's one operation in progress. A call made from inside an operation
    // of the same store runs at once, since the caller already holds the mutex.
    template <class Body>
    auto execute(Body&& body) -> decltype(body()) {
        // std::mutex is not recursive, so locking again on the same thread would hang or worse. A
        // nested call leaves the success and failure bookkeeping to the outermost one, and its
        // DBError reaches that one unless the body catches it.
        if (isInside()) return body();
        try {
            std::lock_guard lock(mutex);
            Inside inside(this);
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                noteSuccess();
            } else {
                auto result = body();
                noteSuccess();
                return result;
            }
        } catch (const DBError& error) {
            // Leaving the try block has already popped the Inside marker too, so a log callback
            // that calls this store starts an ordinary operation instead of deadlocking.
            // Exceptions other than DBError pass through without touching the failure state.
            noteFailure(error.text());  // the mutex is released by now
            throw;
        }
    }

    void noteSuccess();
    void noteFailure(const std::string& message);
    void open(const fs::path& path);
    void insertBatch(const std::vector<SyncRecord>& records, const char* sql, bool withFileSize);
    std::vector<SyncRecord> fetchRecords(const char* sql, std::optional<std::int32_t> limit);
    int count(const char* sql);

private:
    // The stores whose operation the current thread is running, innermost last.
    static std::vector<const Impl*>& insideStores() {
        thread_local std::vector<const Impl*> stores;
        return stores;
    }
    bool isInside() const {
        const auto& stores = insideStores();
        return std::find(stores.begin(), stores.end(), this) != stores.end();
    }
    struct Inside {
        explicit Inside(const Impl* impl) { insideStores().push_back(impl); }
        ~Inside() { insideStores().pop_back(); }
    };
};

void DatabaseManager::Impl::noteSuccess() {
    // The usual case is that nothing has failed, and it costs one atomic read instead of a lock.
    if (!failing.load(std::memory_order_acquire)) return;
    std::lock_guard lock(failureMutex);
    lastFailure.reset();
    failing = false;
}

// Every failure is remembered for lastFailure(); only a store's first one is logged.
void DatabaseManager::Impl::noteFailure(const std::string& message) {
    std::string line;
    {
        std::lock_guard lock(failureMutex);
        lastFailure = message;
        failing = true;
        // The flag is not cleared by noteSuccess, so a store that recovers and fails again updates
        // lastFailure but writes no second log line.
        if (failureLogged) return;
        failureLogged = true;
        // After a failed open, later statements fail as a consequence, so the log names the
        // original cause instead of the message of the statement at hand.
        line = "[DB] ❌ Veritabanı kullanılamıyor: " + (openFailure.empty() ? message : openFailure);
    }
    try {
        failureLog(line);
    } catch (...) {
        // The caller gets its DBError whatever the log does.
    }
}

// Called from the constructor, before other threads can reach the store, which is why the failure
// fields are set here without failureMutex.
void DatabaseManager::Impl::open(const fs::path& path) {
    std::error_code ignored;
    // An error here is dropped because a missing folder makes the open below fail, and that
    // failure is reported.
    fs::create_directories(path.parent_path(), ignored);
    // The rows name the user's files, places and upload tokens: owner-only from the first byte.
    // A file that cannot be made private is still opened; SQLite reports what is wrong with it.
    restrictToOwner(path);
    // SQLite normally supplies a handle even when opening fails. It stays in db so that its
    // message can be read and the destructor can close it.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        openFailure = errorMessage(db);
        printLine("[DB] Veritabanı açılamadı: " + openFailure);
        lastFailure = openFailure;
        failing = true;
        return;
    }
    // Wait up to about five seconds for a lock held by another connection before giving up with a
    // busy error.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    // Foreign key enforcement is a setting of the connection, not of the database file, so it has
    // to be switched on at each open.
    sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
}

// Inserts the records in one transaction: when a prepare, step or commit fails, the rows already
// inserted are rolled back and DBError is thrown. `withFileSize` must agree with `sql`, since it
// decides whether parameter 5 is bound.
void DatabaseManager::Impl::insertBatch(const std::vector<SyncRecord>& records, const char* sql, bool withFileSize) {
    // IMMEDIATE takes the write lock at the start, so contention with another writer shows up
    // here, before any row has been inserted.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw DBError(DBError::Kind::stepFailed, "BEGIN failed: " + errorMessage(db));
    auto rollBack = [this] { sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr); };

    // Optional so that preparing can happen inside the try block while the statement outlives it.
    std::optional<Statement> statement;
    try {
        statement.emplace(db, sql);
    } catch (const DBError&) {
        rollBack();
        throw;
    }
    for (const SyncRecord& record : records) {
        // One prepared statement serves all rows. A reset makes it runnable again but keeps the
        // old bindings, so they are cleared separately to keep one record's values out of the
        // next.
        sqlite3_reset(statement->get());
        sqlite3_clear_bindings(statement->get());
        statement->bindKeyAndMediaType(record);
        if (withFileSize) statement->bind(5, record.fileSizeBytes);
        if (statement->step() != SQLITE_DONE) {
            // Copied before the rollback, which runs on the same connection and would replace the
            // message.
            std::string message = errorMessage(db);
            rollBack();
            throw DBError(DBError::Kind::stepFailed, std::move(message));
        }
    }
    sqlite3_reset(statement->get());
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::string message = errorMessage(db);
        // A commit that fails, for example because the database is busy, can leave the transaction
        // open; without the rollback the next BEGIN on this connection would then fail.
        rollBack();
        throw DBError(DBError::Kind::stepFailed, "COMMIT failed: " + message);
    }
}

// A given limit is bound to parameter 1; without one the query must take no parameters.
std::vector<SyncRecord> DatabaseManager::Impl::fetchRecords(const char* sql, std::optional<std::int32_t> limit) {
    Statement statement(db, sql);
    if (limit) statement.bindInt(1, *limit);
    // Taken once, so all rows of one call that lack a readable date get the same fallback time.
    const auto now = std::chrono::system_clock::now();
    std::vector<SyncRecord> records;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) records.push_back(readRecord(statement.get(), now));
    // A failing step must not pass for the end of the list.
    if (rc != SQLITE_DONE) throw DBError(DBError::Kind::stepFailed, errorMessage(db));
    return records;
}

// Reads the first column of the first row; a query that ends without a row counts as 0.
int DatabaseManager::Impl::count(const char* sql) {
    Statement statement(db, sql);
    const int rc = statement.step();
    if (rc == SQLITE_ROW) return sqlite3_column_int(statement.get(), 0);
    if (rc == SQLITE_DONE) return 0;
    throw DBError(DBError::Kind::stepFailed, errorMessage(db));
}

DatabaseManager& DatabaseManager::shared() {
    static DatabaseManager store(xdg::appDataDir() / "tarnwell.sqlite");
    return store;
}

DatabaseManager::DatabaseManager(const fs::path& path)
    : DatabaseManager(path, [](const std::string& line) { AppLogger::shared().log(line); }) {}

DatabaseManager::DatabaseManager(const fs::path& path, FailureLog failureLog) : impl_(std::make_unique<Impl>()) {
    impl_->failureLog = std::move(failureLog);
    // The open must come before the schema runs, and failureLog is set before either so that the
    // first failing operation can use it.
    impl_->open(path);
    // Run whatever the open gave; on a failed open this fails and every later statement does too.
    if (sqlite3_exec(impl_->db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK && !impl_->failing) {
        // Not reported here (the first failing operation is); remembered for lastFailure().
        impl_->lastFailure = errorMessage(impl_->db);
        // The condition above skips this when the open had already failed, so the open's own
        // message is not replaced by the schema's.
        impl_->failing = true;
    }
}

// sqlite3_close refuses to close while statements are unfinalized; here each Statement ends with
// its operation, so none is left by now.
DatabaseManager::~DatabaseManager() { sqlite3_close(impl_->db); }

// Parameters 1 to 4 are the key and media type, 5 to 11 the remaining fields in the statement's
// order. The record's createdAt and updatedAt are not passed on.
void DatabaseManager::upsertRecord(const SyncRecord& record) {
    impl_->execute([&] {
        Statement statement(impl_->db, kUpsert);
        statement.bindKeyAndMediaType(record);
        statement.bind(5, record.sha256Hash);
        statement.bind(6, record.fileSizeBytes);
        statement.bind(7, record.uploadToken);
        statement.bind(8, record.remoteMediaID);
        statement.bind(9, rawValue(record.syncStatus));
        statement.bindInt(10, record.retryCount);
        statement.bind(11, record.lastError);
        statement.run(impl_->db);
    });
}

void DatabaseManager::insertIfNotExists(const SyncRecord& record) {
    impl_->execute([&] {
        Statement statement(impl_->db, kInsertDiscovered);
        statement.bindKeyAndMediaType(record);
        statement.run(impl_->db);
    });
}

void DatabaseManager::insertDiscoveredBatch(const std::vector<SyncRecord>& records) {
    // An empty batch returns before execute, so it opens no transaction and leaves a remembered
    // failure as it was.
    if (records.empty()) return;
    impl_->execute([&] { impl_->insertBatch(records, kInsertDiscovered, false); });
}

void DatabaseManager::insertStagedBatch(const std::vector<SyncRecord>& records) {
    if (records.empty()) return;
    impl_->execute([&] { impl_->insertBatch(records, kInsertStaged, true); });
}

void DatabaseManager::updateStatus(const std::string& identifier, const std::string& provider,
                                   const std::string& account, SyncStatus status,
                                   const std::optional<std::string>& uploadToken,
                                   const std::optional<std::string>& remoteMediaID,
                                   const std::optional<std::string>& error) {
    impl_->execute([&] {
        Statement statement(impl_->db, kUpdateStatus);
        statement.bind(1, rawValue(status));
        statement.bind(2, uploadToken);
        statement.bind(3, remoteMediaID);
        statement.bind(4, error);
        // The status is bound a second time because the statement takes it as two separate
        // parameters, 1 and 5; both must receive the same value. Parameters 6 to 8 are the
        // record's key.
        statement.bind(5, rawValue(status));
        statement.bind(6, identifier);
        statement.bind(7, provider);
        statement.bind(8, account);
        statement.run(impl_->db);
    });
}

std::vector<SyncRecord> DatabaseManager::fetchPendingRecords(int limit) {
    return impl_->execute([&] { return impl_->fetchRecords(kFetchPending, limit); });
}

std::vector<SyncRecord> DatabaseManager::fetchVerifiedForDeletion() {
    return impl_->execute([&] { return impl_->fetchRecords(kFetchVerified, std::nullopt); });
}

int DatabaseManager::countPendingRecords() {
    return impl_->execute([&] { return impl_->count(kCountPending); });
}

int DatabaseManager::countFailedRecords() {
    return impl_->execute([&] { return impl_->count(kCountFailed); });
}

int DatabaseManager::countDateUnresolvedRecords() {
    return impl_->execute([&] { return impl_->count(kCountDateUnresolved); });
}

// The query yields one row per error text with its count, and several texts can fall into one
// category. With "HTTP 503" on 3 records and "connection lost" on 2, the result is a single
// network summary with count 5.
std::vector<FailedCategorySummary> DatabaseManager::fetchFailedCategorySummaries() {
    return impl_->execute([&] {
        Statement statement(impl_->db, kGroupFailed);
        std::vector<FailedCategorySummary> summaries;
        int rc;
        while ((rc = statement.step()) == SQLITE_ROW) {
            // A NULL error reads as an empty string and so lands in kOther.
            const Category& category = categoryFor(text(statement.get(), 0));
            const int rows = sqlite3_column_int(statement.get(), 1);
            auto it = std::find_if(summaries.begin(), summaries.end(),
                                   [&](const FailedCategorySummary& s) { return s.categoryName == category.name; });
            if (it != summaries.end()) it->count += rows;
            else summaries.push_back({category.name, rows, category.explanation, category.systemImage});
        }
        if (rc != SQLITE_DONE) throw DBError(DBError::Kind::stepFailed, errorMessage(impl_->db));
        // Largest category first; the stable sort leaves equal counts in the order in which the
        // query first produced them.
        std::stable_sort(summaries.begin(), summaries.end(),
                         [](const FailedCategorySummary& a, const FailedCategorySummary& b) { return a.count > b.count; });
        return summaries;
    });
}

void DatabaseManager::clearPendingRecords() {
    // The temporary Statement lives until the end of the full expression, so it is finalized only
    // after run() has finished and read any error message.
    impl_->execute([&] { Statement(impl_->db, kDeletePending).run(impl_->db); });
}

void DatabaseManager::retryFailedRecords(bool resetRetryCount) {
    impl_->execute([&] {
        Statement statement(impl_->db, kRetryFailed);
        // The flag reaches the SQL as 1 or 0, and the statement itself decides what happens to the
        // retry count.
        statement.bindInt(1, resetRetryCount ? 1 : 0);
        statement.run(impl_->db);
    });
}

void DatabaseManager::retryDateUnresolvedRecords() {
    impl_->execute([&] {
        if (sqlite3_exec(impl_->db, kRetryDateUnresolved, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw DBError(DBError::Kind::stepFailed, errorMessage(impl_->db));
    });
}

void DatabaseManager::resetInterruptedUploads() {
    impl_->execute([&] { Statement(impl_->db, kResetUploading).run(impl_->db); });
}

// Returns a copy, and takes only failureMutex, so it can be called while a long operation holds
// the store. The value is empty once an operation has succeeded after the failure.
std::optional<std::string> DatabaseManager::lastFailure() const {
    std::lock_guard lock(impl_->failureMutex);
    return impl_->lastFailure;
}

} // namespace tarnwell
