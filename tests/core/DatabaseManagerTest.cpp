/*
 * Tests DatabaseManager on real SQLite files in temporary folders. The fixture pairs the store
 * with a raw second connection to the same file: tests write through the store and inspect columns
 * through the raw connection, or plant rows, dates and triggers there and read them back through
 * the store. The fixture's tests cover the row rules, from inserts and status writes to fetches,
 * counts, categories and resets. The others put a folder, garbage or a damaged table where the
 * database should be, and check what is thrown, what is logged and that the file keeps its content
 * and its private mode.
 */
#include "core/DatabaseManager.h"

#include "core/AppLogger.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

// A second connection to the same file, to arrange and inspect rows behind the store's back.
class RawConnection {
public:
    // sqlite3_open creates a file that is absent, but not its folder, so the fixture has to build
    // the store first. The privacy test relies on the creation to make its old database.
    explicit RawConnection(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawConnection() { sqlite3_close(db_); }

    // One call may hold several statements separated by semicolons. A failed ASSERT leaves this
    // function and marks the test as failed, but the calling test goes on.
    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    // The first column of the first row, "NULL" for NULL, "" for no row.
    std::string value(const std::string& sql) {
        // When the SQL does not compile, the statement stays null, no row is stepped to, and the
        // result is "" as for no row. A stored empty text reads as "" too, so a check for "" alone
        // does not tell these cases apart.
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
        std::string result;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            auto text = sqlite3_column_text(stmt, 0);
            // The text belongs to the statement, so it is copied into `result` before finalize
            // frees it.
            result = text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
        return result;
    }
    // Both arguments go into the SQL as they are, so they must be plain literals without quotes.
    // The row is chosen by identifier alone; with the same identifier under two accounts, the
    // value could come from either row.
    std::string column(const std::string& id, const std::string& name) {
        return value("SELECT " + name + " FROM sync_records WHERE asset_local_identifier = '" + id + "'");
    }

private:
    sqlite3* db_ = nullptr;
};

// Provider, account and status keep the defaults of SyncRecord. `setStatus` below spells out the
// same provider and account, and would match no row if they differed.
SyncRecord record(const std::string& id, MediaType type = MediaType::photo) {
    SyncRecord r;
    r.assetLocalIdentifier = id;
    r.mediaType = type;
    return r;
}

SyncRecord stagedRecord(const std::string& id, std::int64_t size) {
    SyncRecord r = record(id);
    r.fileSizeBytes = size;
    return r;
}

// Keeps the order of the records, so comparing the result checks the sort order along with the
// selection.
std::vector<std::string> ids(const std::vector<SyncRecord>& records) {
    std::vector<std::string> result;
    for (const auto& r : records) result.push_back(r.assetLocalIdentifier);
    return result;
}

// The kind of DBError that `operation` throws; none when it throws nothing.
template <class Operation>
std::optional<DBError::Kind> kindOf(Operation&& operation) {
    // Other exception types pass through and fail the test, so they cannot be mistaken for
    // "nothing thrown".
    try {
        operation();
    } catch (const DBError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Both sides are bounded because a time read in the wrong zone can land hours ahead as well as
// hours behind.
bool isRecent(SyncRecord::TimePoint time) {
    const auto distance = std::chrono::system_clock::now() - time;
    return distance < 10s && distance > -10s;
}

class DatabaseManagerTest : public ::testing::Test {
protected:
    // The "Tarnwell" folder is not made by the fixture, so opening the store has to create it.
    std::filesystem::path path() const { return dir.path() / "Tarnwell" / "tarnwell.sqlite"; }

    // Passes no token and no remote ID, which leaves the stored ones in place, while an absent
    // error clears the last one. Each call with `failed` adds 1 to the retry count of the row.
    void setStatus(const std::string& id, SyncStatus status, std::optional<std::string> error = std::nullopt) {
        store->updateStatus(id, "google_photos", "pending_oauth", status, std::nullopt, std::nullopt, error);
    }

    // The order of these members matters: the path needs `dir`, and the store must create folder,
    // file and table before `raw` opens the same file. Destruction runs the other way, so both
    // connections are closed before `dir` goes.
    test::TempDir dir;
    std::unique_ptr<DatabaseManager> store = std::make_unique<DatabaseManager>(path());
    RawConnection raw{path()};
};

TEST_F(DatabaseManagerTest, NewRecordsAreDiscoveredWithTheRecordConstants) {
    store->insertIfNotExists(record("a/L0/001", MediaType::livePhoto));
    auto pending = store->fetchPendingRecords(10);
    ASSERT_EQ(pending.size(), 1u);
    const SyncRecord& r = pending[0];
    EXPECT_EQ(r.assetLocalIdentifier, "a/L0/001");
    EXPECT_EQ(r.providerID, "google_photos");
    EXPECT_EQ(r.accountID, "pending_oauth");
    EXPECT_EQ(r.mediaType, MediaType::livePhoto);
    EXPECT_EQ(r.syncStatus, SyncStatus::discovered);
    EXPECT_EQ(r.retryCount, 0);
    // Each optional turns into true when it holds a value, so one unexpected value is enough to
    // fail the check.
    EXPECT_FALSE(r.sha256Hash || r.fileSizeBytes || r.uploadToken || r.remoteMediaID || r.lastError);
    EXPECT_TRUE(isRecent(r.createdAt));
    EXPECT_TRUE(isRecent(r.updatedAt));
    // Read through the raw connection to fix the text stored in the file, which a round trip
    // through the store's own mapping would not show.
    EXPECT_EQ(raw.column("a/L0/001", "media_type"), "live_photo");
}

TEST_F(DatabaseManagerTest, StatusWriteFollowsItsColumnRules) {
    // The row starts with a token and a remote ID, because keeping a value and clearing it look
    // the same on an empty column.
    SyncRecord r = record("a");
    r.syncStatus = SyncStatus::staged;
    r.uploadToken = "token-1";
    r.remoteMediaID = "remote-1";
    store->upsertRecord(r);

    setStatus("a", SyncStatus::failed, "boom");
    EXPECT_EQ(raw.column("a", "retry_count"), "1");
    EXPECT_EQ(raw.column("a", "last_error"), "boom");
    EXPECT_EQ(raw.column("a", "upload_token"), "token-1");  // no token given: the stored one stays

    setStatus("a", SyncStatus::failed, "again");
    EXPECT_EQ(raw.column("a", "retry_count"), "2");

    // Any other status leaves the count alone and, given no error, clears the last error.
    store->updateStatus("a", "google_photos", "pending_oauth", SyncStatus::staged, std::string(), std::nullopt,
                        std::nullopt);
    EXPECT_EQ(raw.column("a", "sync_status"), "STAGED");
    EXPECT_EQ(raw.column("a", "retry_count"), "2");
    EXPECT_EQ(raw.column("a", "last_error"), "NULL");
    EXPECT_EQ(raw.column("a", "upload_token"), "");  // an empty token is stored as given
    EXPECT_EQ(raw.column("a", "remote_media_id"), "remote-1");

    store->updateStatus("a", "google_photos", "pending_oauth", SyncStatus::verified, std::nullopt, "remote-2",
                        std::nullopt);
    EXPECT_EQ(raw.column("a", "remote_media_id"), "remote-2");
    EXPECT_EQ(raw.column("a", "sync_status"), "VERIFIED");

    // Another account's key is another row; a missing key is no error.
    EXPECT_NO_THROW(store->updateStatus("a", "google_photos", "other", SyncStatus::failed, std::nullopt,
                                        std::nullopt, "x"));
    EXPECT_NO_THROW(setStatus("missing", SyncStatus::failed, "x"));
    // The write under the account "other" neither created a row nor reached this one, whose retry
    // count is still 2.
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sync_records"), "1");
    EXPECT_EQ(raw.column("a", "retry_count"), "2");
}

TEST_F(DatabaseManagerTest, UpsertReplacesEveryValueColumnButKeepsCreationTime) {
    // Fills the optional columns that `second` leaves unset, so an upsert that merged instead of
    // replacing would leave old values behind. The size of 5,000,000,000 does not fit in 32 bits,
    // which checks the full width of the column.
    SyncRecord first = record("a");
    first.sha256Hash = std::string(64, 'a');
    first.fileSizeBytes = 5'000'000'000;
    first.uploadToken = "token";
    first.remoteMediaID = "remote";
    first.lastError = "old error";
    first.retryCount = 3;
    store->upsertRecord(first);
    EXPECT_EQ(raw.column("a", "file_size_bytes"), "5000000000");
    // Both times are moved back to 2020. Without that, two writes within the same second could not
    // show that one time is kept and the other renewed.
    raw.exec("UPDATE sync_records SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

    SyncRecord second = record("a", MediaType::video);
    second.syncStatus = SyncStatus::staged;
    second.sha256Hash = std::string(64, 'b');
    second.retryCount = 7;
    store->upsertRecord(second);

    auto rows = store->fetchPendingRecords(10);
    ASSERT_EQ(rows.size(), 1u);
    const SyncRecord& r = rows[0];
    EXPECT_EQ(r.mediaType, MediaType::video);
    EXPECT_EQ(r.syncStatus, SyncStatus::staged);
    EXPECT_EQ(r.sha256Hash, std::string(64, 'b'));
    EXPECT_FALSE(r.fileSizeBytes || r.uploadToken || r.remoteMediaID || r.lastError);
    EXPECT_EQ(r.retryCount, 7);
    EXPECT_EQ(raw.column("a", "created_at"), "2020-01-01 00:00:00");
    EXPECT_TRUE(isRecent(r.updatedAt));
}

TEST_F(DatabaseManagerTest, InsertIfNotExistsLeavesAnExistingRowAlone) {
    store->insertIfNotExists(record("a"));
    setStatus("a", SyncStatus::failed, "boom");
    // The second insert carries another media type, so an overwrite would show as "video", with
    // the status, count and error of the failure lost.
    store->insertIfNotExists(record("a", MediaType::video));
    EXPECT_EQ(raw.column("a", "sync_status"), "FAILED");
    EXPECT_EQ(raw.column("a", "retry_count"), "1");
    EXPECT_EQ(raw.column("a", "last_error"), "boom");
    EXPECT_EQ(raw.column("a", "media_type"), "photo");
}

TEST_F(DatabaseManagerTest, BatchInsertsSkipExistingAndRepeatedKeys) {
    // An empty batch is accepted and adds no rows.
    store->insertDiscoveredBatch({});
    store->insertStagedBatch({});
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sync_records"), "0");

    store->insertIfNotExists(record("old"));
    setStatus("old", SyncStatus::verified);
    // One key exists and one is new: the existing row keeps its status and media type, and the new
    // one is still stored.
    store->insertDiscoveredBatch({record("old", MediaType::video), record("new", MediaType::video)});
    EXPECT_EQ(raw.column("old", "sync_status"), "VERIFIED");
    EXPECT_EQ(raw.column("old", "media_type"), "photo");
    EXPECT_EQ(raw.column("new", "sync_status"), "DISCOVERED");
    EXPECT_EQ(raw.column("new", "media_type"), "video");

    // Four records add two rows. The second "s" repeats a key of the same batch and "new" is
    // already in the table, so "s" with size 10 and "nosize" are added, making four with "old" and
    // "new".
    store->insertStagedBatch({stagedRecord("s", 10), stagedRecord("s", 20), record("nosize"), stagedRecord("new", 5)});
    EXPECT_EQ(raw.column("s", "sync_status"), "STAGED");
    EXPECT_EQ(raw.column("s", "file_size_bytes"), "10");  // the first of the duplicates
    EXPECT_EQ(raw.column("nosize", "file_size_bytes"), "NULL");
    // A staged insert does not promote a row that already exists as discovered.
    EXPECT_EQ(raw.column("new", "sync_status"), "DISCOVERED");
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sync_records"), "4");

    // All keys present: commits and changes nothing.
    store->insertDiscoveredBatch({record("old"), record("s")});
    EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sync_records"), "4");
    EXPECT_EQ(raw.column("s", "sync_status"), "STAGED");
}

TEST_F(DatabaseManagerTest, BatchThatFailsPartWayStoresNothing) {
    // A trigger is part of the database file, so one made on this connection also fires for the
    // store's inserts. It refuses the third of four records, when "a" and "b" have already gone in
    // and have to be undone.
    raw.exec("CREATE TRIGGER refuse_c BEFORE INSERT ON sync_records WHEN NEW.asset_local_identifier = 'c' "
             "BEGIN SELECT RAISE(ABORT, 'refused c'); END;");
    for (bool staged : {false, true}) {
        std::vector<SyncRecord> batch = {stagedRecord("a", 1), stagedRecord("b", 2), stagedRecord("c", 3),
                                         stagedRecord("d", 4)};
        try {
            staged ? store->insertStagedBatch(batch) : store->insertDiscoveredBatch(batch);
            ADD_FAILURE() << "no error";
        } catch (const DBError& error) {
            EXPECT_EQ(error.kind(), DBError::Kind::stepFailed);
            EXPECT_EQ(error.text(), "refused c");
            EXPECT_STREQ(error.what(), "[DB] Step failed: refused c");
        }
        // The second round depends on this too: rows left by the first would be skipped as
        // existing keys.
        EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sync_records"), "0");
    }
    // The connection is usable afterwards: the failed transaction was rolled back.
    store->insertDiscoveredBatch({record("a"), record("b")});
    EXPECT_EQ(store->countPendingRecords(), 2);
}

TEST_F(DatabaseManagerTest, PendingFetchTakesTheOldestUpToTheLimit) {
    std::vector<SyncRecord> batch;
    for (int i = 0; i < 120; ++i) {
        char id[16];
        // Three padded digits let the SQL below read the number from the seventh character on.
        // "asset-117" is dated 1000 - 117 = 883 seconds after midnight and "asset-000" 1000
        // seconds, so the highest number is the oldest.
        std::snprintf(id, sizeof id, "asset-%03d", i);
        batch.push_back(record(id));
    }
    store->insertDiscoveredBatch(batch);
    // Later identifiers get earlier creation times, so insertion order cannot pass for age order.
    raw.exec("UPDATE sync_records SET created_at = datetime('2024-01-01 00:00:00', '+' || "
             "(1000 - CAST(substr(asset_local_identifier, 7) AS INTEGER)) || ' seconds')");
    // The two oldest rows leave the pending set, one uploading and one failed. "asset-117" is
    // staged, which still counts as pending, so it comes first; 50 rows down from 117 end at 068.
    setStatus("asset-119", SyncStatus::uploading);
    setStatus("asset-118", SyncStatus::failed, "x");
    setStatus("asset-117", SyncStatus::staged);

    auto pending = store->fetchPendingRecords(50);
    ASSERT_EQ(pending.size(), 50u);
    EXPECT_EQ(pending.front().assetLocalIdentifier, "asset-117");
    EXPECT_EQ(pending.back().assetLocalIdentifier, "asset-068");
    for (std::size_t i = 1; i < pending.size(); ++i) EXPECT_LT(pending[i - 1].createdAt, pending[i].createdAt);
    // The count ignores the fetch limit: 120 rows less the uploading and the failed one.
    EXPECT_EQ(store->countPendingRecords(), 118);
    EXPECT_EQ(store->fetchPendingRecords(500).size(), 118u);
}

TEST_F(DatabaseManagerTest, DeletionCandidatesAreVerifiedWithARemoteIdOldestUpdateFirst) {
    store->insertDiscoveredBatch({record("late"), record("early"), record("null-id"), record("empty-id"),
                                  record("pending")});
    // Each row left out breaks one condition: "empty-id" has an empty remote ID, "null-id" has
    // none, and "pending" is not verified.
    for (const char* id : {"late", "early", "empty-id"})
        store->updateStatus(id, "google_photos", "pending_oauth", SyncStatus::verified, std::nullopt,
                            std::string(id) == "empty-id" ? "" : "remote", std::nullopt);
    setStatus("null-id", SyncStatus::verified);
    // "late" was inserted and updated before "early" but gets the later date, so the expected
    // order can come from `updated_at` alone.
    raw.exec("UPDATE sync_records SET updated_at = '2024-05-01 00:00:00' WHERE asset_local_identifier = 'late'");
    raw.exec("UPDATE sync_records SET updated_at = '2024-04-01 00:00:00' WHERE asset_local_identifier = 'early'");

    EXPECT_EQ(ids(store->fetchVerifiedForDeletion()), (std::vector<std::string>{"early", "late"}));
}

TEST_F(DatabaseManagerTest, RowReaderFallsBackOnUnknownTextsAndDates) {
    // Written past the store, whose typed records cannot hold a media type such as "gif". The
    // dates cover the form with T and Z, the form with a space and no zone, one with an offset,
    // and one that is no date. Both statuses are pending ones, so one fetch returns both rows.
    raw.exec("INSERT INTO sync_records (asset_local_identifier, provider_id, account_id, media_type, sync_status, "
             "created_at, updated_at) VALUES "
             "('iso', 'google_photos', 'pending_oauth', 'gif', 'STAGED', '2024-03-01T10:00:00Z', 'not a date'), "
             "('offset', 'google_photos', 'pending_oauth', 'Video', 'DISCOVERED', '2024-03-01 10:00:01', "
             "'2024-03-01T13:00:00+03:00')");
    // 10:00 UTC. A date without a zone is read as UTC, and 13:00 at +03:00 is this same instant.
    const auto march1 = std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 10h;

    auto pending = store->fetchPendingRecords(10);
    ASSERT_EQ(pending.size(), 2u);
    std::map<std::string, SyncRecord> byID;
    for (const auto& r : pending) byID[r.assetLocalIdentifier] = r;
    EXPECT_EQ(byID["iso"].mediaType, MediaType::photo);
    EXPECT_EQ(byID["iso"].syncStatus, SyncStatus::staged);
    EXPECT_EQ(byID["iso"].createdAt, march1);
    EXPECT_TRUE(isRecent(byID["iso"].updatedAt));  // unreadable: the time of reading
    EXPECT_EQ(byID["offset"].mediaType, MediaType::photo);  // raw texts match case-sensitively
    EXPECT_EQ(byID["offset"].createdAt, march1 + 1s);
    EXPECT_EQ(byID["offset"].updatedAt, march1);
}

TEST_F(DatabaseManagerTest, CountsAndFailureCategories) {
    EXPECT_EQ(store->countPendingRecords(), 0);
    EXPECT_EQ(store->countFailedRecords(), 0);
    EXPECT_EQ(store->countDateUnresolvedRecords(), 0);
    EXPECT_TRUE(store->fetchFailedCategorySummaries().empty());

    struct Rows {
        std::optional<std::string> error;
        int count;
    };
    // Ten failures in three categories: "HTTP 503" and the four offline errors make 5, the
    // cancelled ones 3, and the row without an error together with "Limit exceeded" 2. The
    // summaries are expected with the largest count first.
    const std::vector<Rows> rows = {
        {"Upload cancelled", 3},
        {"HTTP 503", 1},
        {"The Internet connection is offline.", 4},
        {std::nullopt, 1},
        {"Limit exceeded", 1},  // "limit" is tested as written
    };
    // Runs on across the groups, giving "f0" to "f9". A repeated identifier would raise the retry
    // count of one row instead of adding a failed one.
    int n = 0;
    for (const auto& row : rows)
        for (int i = 0; i < row.count; ++i) {
            const std::string id = "f" + std::to_string(n++);
            store->insertIfNotExists(record(id));
            setStatus(id, SyncStatus::failed, row.error);
        }
    // Two of these four then change status, which leaves "p1" and "p2" as the pending rows.
    store->insertDiscoveredBatch({record("p1"), record("p2"), record("d1"), record("u1")});
    setStatus("d1", SyncStatus::dateUnresolved, "no date");
    setStatus("u1", SyncStatus::uploading);

    EXPECT_EQ(store->countFailedRecords(), 10);
    EXPECT_EQ(store->countPendingRecords(), 2);
    EXPECT_EQ(store->countDateUnresolvedRecords(), 1);

    auto summaries = store->fetchFailedCategorySummaries();
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].categoryName, "Geçici Ağ / Sunucu Hatası");
    EXPECT_EQ(summaries[0].count, 5);
    EXPECT_EQ(summaries[0].explanation, "İnternet kesintisi veya Google sunucu yoğunluğu");
    EXPECT_EQ(summaries[0].systemImage, "wifi.exclamationmark");
    EXPECT_EQ(summaries[1].categoryName, "Durdurulan Aktarımlar");
    EXPECT_EQ(summaries[1].count, 3);
    EXPECT_EQ(summaries[1].systemImage, "pause.circle.fill");
    EXPECT_EQ(summaries[2].categoryName, "Diğer Hatalar");
    EXPECT_EQ(summaries[2].count, 2);
    EXPECT_EQ(summaries[2].explanation, "Teknik hata nedeniyle yüklenemedi");
}

TEST_F(DatabaseManagerTest, CategoryRulesAndTheirTieOrder) {
    struct Case {
        std::string error;
        std::string category;
    };
    // The first row matches two rules, and cancellation wins over the server error. Letter case
    // counts for some words and not for others: "CANCELLED" and "CONNECTION" match in capitals,
    // while "http 500" in small letters falls through to the last category.
    const std::vector<Case> cases = {
        {"HTTP 500 after CANCELLED upload", "Durdurulan Aktarımlar"},
        {"Album holds 20.000 items", "Albüm Sınırı Aşıldı"},
        {"the maximum number of photos", "Albüm Sınırı Aşıldı"},
        {"rate limit", "Albüm Sınırı Aşıldı"},
        {"CONNECTION reset", "Geçici Ağ / Sunucu Hatası"},
        {"http 500", "Diğer Hatalar"},
        {"", "Diğer Hatalar"},
    };
    for (const auto& c : cases) {
        // Emptied for each case, since the summaries cover the whole table and earlier errors
        // would add to them.
        raw.exec("DELETE FROM sync_records");
        store->insertIfNotExists(record("x"));
        setStatus("x", SyncStatus::failed, c.error);
        auto summaries = store->fetchFailedCategorySummaries();
        ASSERT_EQ(summaries.size(), 1u) << c.error;
        EXPECT_EQ(summaries[0].categoryName, c.category) << c.error;
    }

    // Equal counts keep the order in which the groups came; the query groups by error text, so
    // "a..." comes before "b...".
    raw.exec("DELETE FROM sync_records");
    store->insertDiscoveredBatch({record("1"), record("2")});
    setStatus("1", SyncStatus::failed, "a: HTTP 500");
    setStatus("2", SyncStatus::failed, "b: cancelled");
    auto tie = store->fetchFailedCategorySummaries();
    ASSERT_EQ(tie.size(), 2u);
    EXPECT_EQ(tie[0].categoryName, "Geçici Ağ / Sunucu Hatası");
    EXPECT_EQ(tie[1].categoryName, "Durdurulan Aktarımlar");
}

TEST_F(DatabaseManagerTest, ResetsTouchOnlyTheirRows) {
    // The letters stand for the status each row is given below: failed, date unresolved,
    // uploading, verified, deleted locally, staged, and "p" left as discovered. Each reset can
    // then be seen to spare the others.
    store->insertDiscoveredBatch({record("f1"), record("f2"), record("d"), record("u"), record("v"), record("x"),
                                  record("s"), record("p")});
    setStatus("f1", SyncStatus::failed, "e");
    // Failing twice brings the count to 2, so a kept count differs from one that was reset or
    // raised once.
    setStatus("f1", SyncStatus::failed, "e");
    store->updateStatus("f2", "google_photos", "pending_oauth", SyncStatus::failed, "tok", std::nullopt, "e");
    setStatus("d", SyncStatus::dateUnresolved, "no date");
    setStatus("u", SyncStatus::uploading);
    store->updateStatus("v", "google_photos", "pending_oauth", SyncStatus::verified, std::nullopt, "r",
                        std::nullopt);
    setStatus("x", SyncStatus::deletedLocally);
    setStatus("s", SyncStatus::staged);

    // With false the failed rows return to discovered with their retry count and upload token
    // kept; the last error is cleared either way.
    store->retryFailedRecords(false);
    EXPECT_EQ(raw.column("f1", "sync_status"), "DISCOVERED");
    EXPECT_EQ(raw.column("f1", "retry_count"), "2");
    EXPECT_EQ(raw.column("f1", "last_error"), "NULL");
    EXPECT_EQ(raw.column("f2", "upload_token"), "tok");

    // This third failure raises the count to 3, so the 0 below comes from the reset with true. The
    // row without a date is not a failed one and stays as it is.
    setStatus("f1", SyncStatus::failed, "e");
    store->retryFailedRecords(true);
    EXPECT_EQ(raw.column("f1", "sync_status"), "DISCOVERED");
    EXPECT_EQ(raw.column("f1", "retry_count"), "0");
    EXPECT_EQ(raw.column("d", "sync_status"), "DATE_UNRESOLVED");

    store->retryDateUnresolvedRecords();
    EXPECT_EQ(raw.column("d", "sync_status"), "DISCOVERED");
    EXPECT_EQ(raw.column("d", "last_error"), "NULL");

    store->resetInterruptedUploads();
    // An interrupted upload goes back to staged, not to discovered.
    EXPECT_EQ(raw.column("u", "sync_status"), "STAGED");

    // Put back to uploading first, because as a staged row "u" would be cleared with the others.
    setStatus("u", SyncStatus::uploading);
    // Deletes the discovered and staged rows. The resets above made "f1", "f2" and "d" discovered,
    // so they go together with "s" and "p".
    store->clearPendingRecords();
    EXPECT_EQ(raw.value("SELECT group_concat(asset_local_identifier, ',') FROM "
                        "(SELECT asset_local_identifier FROM sync_records ORDER BY 1)"),
              "u,v,x");
}

TEST(DatabaseManagerOpenTest, UnopenableDatabaseReportsOnceAndEveryOperationThrows) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "tarnwell.sqlite");  // a folder where the file goes
    ::testing::internal::CaptureStdout();
    // The constructor does not throw for a path it cannot open; the failure surfaces in the
    // operations below.
    DatabaseManager store(dir.path() / "tarnwell.sqlite");
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output.rfind("[DB] Veritabanı açılamadı: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);

    using K = DBError::Kind;
    EXPECT_EQ(kindOf([&] { store.upsertRecord(record("a")); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.insertIfNotExists(record("a")); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.updateStatus("a", "p", "c", SyncStatus::failed, {}, {}, {}); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.fetchPendingRecords(5); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.fetchVerifiedForDeletion(); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.countPendingRecords(); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.countFailedRecords(); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.countDateUnresolvedRecords(); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.fetchFailedCategorySummaries(); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.clearPendingRecords(); }), K::prepareFailed);
    EXPECT_EQ(kindOf([&] { store.retryFailedRecords(true); }), K::prepareFailed);
    // This operation reports `stepFailed` where its neighbours report `prepareFailed`, which
    // matters to a caller that tells the kinds apart.
    EXPECT_EQ(kindOf([&] { store.retryDateUnresolvedRecords(); }), K::stepFailed);
    EXPECT_EQ(kindOf([&] { store.resetInterruptedUploads(); }), K::prepareFailed);
    // An empty batch succeeds even here, because it needs nothing from the database.
    EXPECT_EQ(kindOf([&] { store.insertDiscoveredBatch({}); }), std::nullopt);
    try {
        store.insertStagedBatch({record("a")});
        ADD_FAILURE() << "no error";
    } catch (const DBError& error) {
        EXPECT_EQ(error.kind(), K::stepFailed);
        // A batch fails at the start of its transaction, before any record is looked at. The next
        // check makes sure that a reason follows the prefix.
        EXPECT_EQ(error.text().rfind("BEGIN failed: ", 0), 0u) << error.text();
        EXPECT_GT(error.text().size(), std::string("BEGIN failed: ").size());
    }
}

// The store's failure reaches the application's log (file and window) once, not once per
// statement, and without the store's lock held: the log's subscribers may call the store.
TEST(DatabaseManagerOpenTest, AnUnusableStoreLogsItsFirstFailureOnce) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "tarnwell.sqlite");
    std::vector<std::string> logged;
    // The shared logger serves the whole process, so messages without the "[DB]" prefix are
    // ignored. The subscription is declared after `logged` and therefore ends before the list it
    // writes to is destroyed.
    auto subscription = AppLogger::shared().subscribe([&](const LogEntry& entry) {
        if (entry.message.rfind("[DB]", 0) == 0) logged.push_back(entry.message);
    });
    ::testing::internal::CaptureStdout();
    DatabaseManager store(dir.path() / "tarnwell.sqlite");
    EXPECT_TRUE(logged.empty());  // the open's own line goes to standard output only
    // The reason is known as soon as the constructor returns, while the log line waits for the
    // first operation that fails.
    EXPECT_EQ(store.lastFailure(), "unable to open database file");
    // Six failing calls of two kinds, a read and a batch, are expected to add one line to the log
    // between them.
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(store.countPendingRecords(), DBError);
        EXPECT_THROW(store.insertStagedBatch({record("a")}), DBError);
    }
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("[DB] Veritabanı açılamadı: unable to open database file\n"), std::string::npos) << output;
    EXPECT_EQ(logged, std::vector<std::string>{"[DB] ❌ Veritabanı kullanılamıyor: unable to open database file"});
    EXPECT_EQ(inferLogLevel(logged.at(0)), LogLevel::error);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "tarnwell.sqlite"));  // nothing moved or rebuilt
}

TEST(DatabaseManagerCorruptionTest, ADamagedFileIsLoggedOnceAndLeftAsItIs) {
    test::TempDir dir;
    const auto path = dir.path() / "tarnwell.sqlite";
    // These bytes do not begin with SQLite's file header. SQLite opens such a file without
    // complaint and reports the error when it first reads it.
    const std::string garbage(8192, '\x5a');
    std::ofstream(path, std::ios::binary) << garbage;

    std::vector<std::string> logged;
    // Declared empty before the store is built, so that the handler below can capture it. The
    // handler uses the pointer, so it must not run inside the constructor, while the pointer is
    // still null.
    std::unique_ptr<DatabaseManager> store;
    std::atomic<bool> storeFreeWhileLogging{false};
    store = std::make_unique<DatabaseManager>(path, [&](const std::string& line) {
        logged.push_back(line);
        // Another thread gets into the store while the failure is logged, so no lock is held.
        auto other = std::async(std::launch::async, [&] {
            try {
                store->countFailedRecords();
            } catch (const DBError&) {
            }
        });
        // The other thread's call also throws; what counts is that it comes back within five
        // seconds instead of waiting for a lock.
        storeFreeWhileLogging = other.wait_for(5s) == std::future_status::ready;
        // And this thread may call it again: its failure is remembered, not logged again.
        EXPECT_THROW(store->fetchPendingRecords(10), DBError);
    });
    EXPECT_EQ(store->lastFailure(), "file is not a database");
    EXPECT_THROW(store->fetchVerifiedForDeletion(), DBError);
    EXPECT_THROW(store->updateStatus("a", "p", "c", SyncStatus::failed, {}, {}, {}), DBError);
    EXPECT_THROW(store->retryDateUnresolvedRecords(), DBError);
    EXPECT_EQ(logged, std::vector<std::string>{"[DB] ❌ Veritabanı kullanılamıyor: file is not a database"});
    EXPECT_TRUE(storeFreeWhileLogging);
    EXPECT_EQ(store->lastFailure(), "file is not a database");
    // Closes the database before the bytes are compared, so a change made on closing would be
    // noticed as well.
    store.reset();
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

TEST_F(DatabaseManagerTest, AHealthyStoreLogsNothing) {
    std::vector<std::string> logged;
    // Uses a file of its own next to the fixture's database, with a handler that would receive
    // this store's failures.
    DatabaseManager quiet(dir.path() / "quiet.sqlite", [&](const std::string& line) { logged.push_back(line); });
    quiet.insertIfNotExists(record("a"));
    EXPECT_EQ(quiet.countPendingRecords(), 1);
    EXPECT_EQ(quiet.lastFailure(), std::nullopt);
    EXPECT_TRUE(logged.empty());
}

// Its rows name the user's files, places and upload tokens: no other user may read them.
TEST(DatabaseManagerPrivacyTest, TheDatabaseAndItsCompanionsAreTheUsersAlone) {
    // Keeps the nine permission bits and drops the file type, so the result can be compared with
    // 0600.
    auto modeOf = [](const std::filesystem::path& file) {
        struct stat st {};
        EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
        return st.st_mode & 0777;
    };
    const mode_t savedMask = ::umask(022);  // the usual mask, under which SQLite makes 0644 files
    test::TempDir dir;
    const auto fresh = dir.path() / "Tarnwell" / "tarnwell.sqlite";
    {
        DatabaseManager store(fresh);
        store.insertIfNotExists(record("a"));
        // The modes are read while the store is open, because SQLite removes the -wal and -shm
        // files when the last connection closes cleanly.
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(fresh.string() + suffix), 0600u) << suffix;
    }

    // Files an earlier version left readable by everyone are narrowed when the store opens them.
    const auto old = dir.path() / "old.sqlite";
    {
        // Stays open to the end of the block: it is the connection that keeps the companion files
        // in place until the store opens them.
        RawConnection earlier(old);
        earlier.exec("PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);");
        for (const char* suffix : {"", "-wal", "-shm"}) {
            ASSERT_TRUE(std::filesystem::exists(old.string() + suffix)) << suffix;
            ::chmod((old.string() + suffix).c_str(), 0644);
        }
        DatabaseManager store(old);
        store.insertIfNotExists(record("a"));
        for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_EQ(modeOf(old.string() + suffix), 0600u) << suffix;
        // The older connection can still read its row, so narrowing the modes did not cost it the
        // data.
        EXPECT_EQ(earlier.value("SELECT x FROM t"), "1");
    }
    ::umask(savedMask);
}

// A read that fails part-way must throw, not pass for an empty table or a short list.
TEST(DatabaseManagerCorruptionTest, ReadsOfADamagedTableThrowStepFailed) {
    test::TempDir dir;
    const auto path = dir.path() / "tarnwell.sqlite";
    {
        DatabaseManager store(path);
        std::vector<SyncRecord> batch;
        // Enough rows to spread the table over many pages, so there is something to damage behind
        // the first one.
        for (int i = 0; i < 3000; ++i) batch.push_back(record("asset-" + std::to_string(i)));
        store.insertDiscoveredBatch(batch);
    }  // closing checkpoints the WAL into the file
    {
        // Every page but the first (which holds the schema) becomes garbage.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(0, std::ios::end);
        const auto size = static_cast<std::size_t>(file.tellg());
        // Guards the subtraction below, which is unsigned, and makes sure that more than one
        // further page is overwritten.
        ASSERT_GT(size, 8192u);
        const std::string garbage(size - 4096, '\xff');
        file.seekp(4096);
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    DatabaseManager store(path);
    // The first page still holds the schema, so statements compile and the error comes while rows
    // are read. That is why `stepFailed` is expected here and not `prepareFailed`.
    EXPECT_EQ(kindOf([&] { store.countPendingRecords(); }), DBError::Kind::stepFailed);
    EXPECT_EQ(kindOf([&] { store.countFailedRecords(); }), DBError::Kind::stepFailed);
    EXPECT_EQ(kindOf([&] { store.fetchPendingRecords(50); }), DBError::Kind::stepFailed);
    EXPECT_EQ(kindOf([&] { store.fetchFailedCategorySummaries(); }), DBError::Kind::stepFailed);
}

TEST_F(DatabaseManagerTest, ManyThreadsWriteAndReadAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 60;  // a multiple of 3
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // An exception that left a thread's function would end the whole program, so errors
            // are counted here and checked after the join.
            try {
                std::vector<SyncRecord> batch;
                // The thread number in the identifier, as in "3-17", keeps the threads on separate
                // rows, so the totals at the end are exact.
                for (int i = 0; i < kPerThread; ++i) batch.push_back(record(std::to_string(t) + "-" + std::to_string(i)));
                store->insertDiscoveredBatch(batch);
                for (int i = 0; i < kPerThread; ++i) {
                    const std::string id = std::to_string(t) + "-" + std::to_string(i);
                    // Of the 60 rows of a thread, the 20 with i divisible by 3 fail; for the other
                    // 40 a second row ending in "-single" is added.
                    if (i % 3 == 0) setStatus(id, SyncStatus::failed, "HTTP 500");
                    else store->insertIfNotExists(record(id + "-single"));
                    // Reads run in between so that they meet the writes of other threads. Their
                    // results depend on timing and are not compared; they just must not throw.
                    if (i % 10 == 0) {
                        store->countPendingRecords();
                        store->fetchPendingRecords(10);
                        store->fetchFailedCategorySummaries();
                    }
                }
            } catch (const std::exception&) {
                ++errors;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(errors.load(), 0);
    constexpr int kFailedPerThread = kPerThread / 3;
    // 8 threads with 20 failures each make 160 failed rows. The pending ones are 8 * 2 * 40 = 640.
    EXPECT_EQ(store->countFailedRecords(), kThreads * kFailedPerThread);
    // The batch's rows that did not fail, plus one single insert for each of them.
    EXPECT_EQ(store->countPendingRecords(), kThreads * 2 * (kPerThread - kFailedPerThread));
    auto summaries = store->fetchFailedCategorySummaries();
    // The failures share one error text, so they fall into a single category that holds all 160.
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].count, kThreads * kFailedPerThread);
}

} // namespace
} // namespace tarnwell
