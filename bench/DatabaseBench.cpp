// The state store under a whole-library initial scan: 200,000 discovered records inserted with
// insertDiscoveredBatch, then the pending fetch of one pass and the pending count over that
// table. Each figure is set against a plain C loop over SQLite doing the same work on the same
// schema. Last, for information, the plain fetch on a copy that has a partial index of the
// pending rows by creation time plus ANALYZE statistics: without statistics SQLite's planner
// prefers idx_sync_status and sorts every pending row.

#include "core/DatabaseManager.h"
#include "core/StoreStatements.h"
#include "support/BenchSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tarnwell;
using namespace tarnwell::bench;
namespace fs = std::filesystem;

// Measures DatabaseManager against bare SQLite calls that use the store's own schema and
// statements, so the difference is the cost of the layer above SQLite. The same generated records
// go into two separate database files, and the files of the last insert round stay in place for
// the fetch and count timings. Those timings alternate between the two sides and are compared by
// their medians. The extra index is added to the baseline file only after its compared timings are
// done.
constexpr int kRecords = 200'000;
constexpr int kInsertRounds = 3;
constexpr int kFetchRuns = 200;
constexpr int kCountRuns = 50;
constexpr std::uintmax_t kNeededBytes = 1024ull * 1024 * 1024;

using store::kCountPending;
using store::kFetchPending;
using store::kSchema;
constexpr const char* kInsert = store::kInsertDiscovered;

// The identifiers are made to be distinct and to arrive out of sorted order, so inserts do not
// simply append to an index over them. The unsigned product wraps at 32 bits, and i itself fills
// the last group. For i = 1 the result is 9E3779B1-0001-4001-A007-000000000001/L0/001, 43
// characters, which fits the buffer.
std::vector<SyncRecord> makeRecords() {
    std::vector<SyncRecord> records;
    records.reserve(kRecords);
    char id[64];
    for (int i = 0; i < kRecords; ++i) {
        std::snprintf(id, sizeof id, "%08X-%04X-4%03X-A%03X-%012X/L0/001", i * 2654435761u, i & 0xFFFF, i % 4096,
                      (i * 7) % 4096, i);
        SyncRecord record;
        record.assetLocalIdentifier = id;
        // Every tenth record is a video, which makes 20,000 of the 200,000.
        record.mediaType = i % 10 == 0 ? MediaType::video : MediaType::photo;
        records.push_back(std::move(record));
    }
    return records;
}

// Used both to create a new baseline file and to open the filled one again after the insert
// rounds, so running kSchema must leave existing rows alone; main checks the row count after the
// second use.
sqlite3* openBaseline(const fs::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    return db;
}

// One transaction spans all the rows. Without it SQLite would commit after each statement, and the
// timing would mostly show commits.
void baselineInsert(sqlite3* db, const std::vector<SyncRecord>& records) {
    sqlite3_exec(db, "BEGIN IMMEDIATE TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    for (const SyncRecord& r : records) {
        // A statement that has been stepped must be reset before it takes new bindings, or the
        // bind calls fail with SQLITE_MISUSE.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        sqlite3_bind_text(stmt, 1, r.assetLocalIdentifier.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, r.providerID.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, r.accountID.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, r.mediaType == MediaType::video ? "video" : "photo", -1, SQLITE_TRANSIENT);
        // Leaving here, before the COMMIT, means that a partial insert is never timed as a full
        // one.
        if (sqlite3_step(stmt) != SQLITE_DONE) std::exit(1);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
}

// The same statement stepped and its columns copied out, without the store's record building.
int baselineFetch(sqlite3* db, int limit) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kFetchPending, -1, &stmt, nullptr);
    sqlite3_bind_int(stmt, 1, limit);
    int rows = 0;
    std::string sink;
    // Text returned by sqlite3_column_text lasts only until the next step, so each value is copied
    // into sink. That copy also makes the baseline pay for reading the columns; NULL ones give a
    // null pointer and are passed over.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int column = 0; column < 13; ++column)
            if (auto text = sqlite3_column_text(stmt, column)) sink.assign(reinterpret_cast<const char*>(text));
        ++rows;
    }
    sqlite3_finalize(stmt);
    return rows;
}

int baselineCount(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kCountPending, -1, &stmt, nullptr);
    // The -1 for a failed step can never equal kRecords, so the check in main catches it.
    int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return count;
}

// In WAL mode a database can leave -wal and -shm files beside it, and they have to go with the
// main file for a round to start fresh. Removing a file that is absent is no error.
void removeDatabase(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

} // namespace

int main() {
    const ScratchFolder scratch("tarnwell-dbbench", kNeededBytes);
    const fs::path& dir = scratch.path();

    const std::vector<SyncRecord> records = makeRecords();
    const fs::path oursPath = dir / "ours.sqlite";
    const fs::path basePath = dir / "baseline.sqlite";

    // Insert: alternate the two, each on a fresh database, and keep the median round.
    std::vector<double> oursInsert, baseInsert;
    for (int round = 0; round < kInsertRounds; ++round) {
        removeDatabase(oursPath);
        removeDatabase(basePath);
        {
            // Opening the store, and closing it at the end of this block, stay outside the timed
            // call. The store is also gone before the baseline's turn begins.
            DatabaseManager store(oursPath);
            oursInsert.push_back(secondsOf([&] { store.insertDiscoveredBatch(records); }));
        }
        sqlite3* db = openBaseline(basePath);
        baseInsert.push_back(secondsOf([&] { baselineInsert(db, records); }));
        sqlite3_close(db);
    }

    // These open the files of the last insert round, so both sides query tables with the same
    // 200,000 rows.
    DatabaseManager store(oursPath);
    sqlite3* db = openBaseline(basePath);
    // Every inserted record should still be pending. A mismatch ends the run, since timings over
    // tables of different sizes could not be compared.
    if (store.countPendingRecords() != kRecords || baselineCount(db) != kRecords) {
        std::fprintf(stderr, "unexpected row count\n");
        return 1;
    }

    std::vector<double> oursFetch, baseFetch, oursCount, baseCount;
    for (int i = 0; i < kFetchRuns; ++i) {
        oursFetch.push_back(secondsOf([&] {
            // The size check makes sure that each timed fetch really delivered a full page of 50.
            if (store.fetchPendingRecords(50).size() != 50) std::exit(1);
        }));
        baseFetch.push_back(secondsOf([&] {
            if (baselineFetch(db, 50) != 50) std::exit(1);
        }));
    }
    for (int i = 0; i < kCountRuns; ++i) {
        oursCount.push_back(secondsOf([&] { store.countPendingRecords(); }));
        baseCount.push_back(secondsOf([&] { baselineCount(db); }));
    }

    // What a partial pending index would give once the planner has statistics.
    sqlite3_exec(db,
                 "CREATE INDEX idx_pending_created_at ON sync_records(created_at) "
                 "WHERE sync_status IN ('DISCOVERED', 'STAGED'); ANALYZE;",
                 nullptr, nullptr, nullptr);
    // The index and the statistics exist only in the baseline file, so this figure is printed for
    // information and takes no part in the ratios below.
    std::vector<double> baseFetchIndexed;
    for (int i = 0; i < kFetchRuns; ++i) baseFetchIndexed.push_back(secondsOf([&] { baselineFetch(db, 50); }));
    sqlite3_close(db);

    // A median round of 0.5 s gives 200,000 / 0.5 = 400,000 rows/s.
    const double oursRate = kRecords / median(oursInsert);
    const double baseRate = kRecords / median(baseInsert);
    std::printf("insert of %d records: ours %.0f rows/s (median %.3f s), baseline %.0f rows/s (median %.3f s)\n",
                kRecords, oursRate, median(oursInsert), baseRate, median(baseInsert));
    std::printf("fetchPendingRecords(50): median %.3f ms; countPendingRecords(): median %.3f ms\n",
                median(oursFetch) * 1e3, median(oursCount) * 1e3);
    std::printf("info: the plain fetch with a partial pending index and ANALYZE statistics: median %.3f ms\n",
                median(baseFetchIndexed) * 1e3);

    constexpr Decimals kDecimals{.figures = 3, .ratio = 2};
    // The ratio divides times although the figures are rates: 0.5 s against 0.4 s prints 400,000
    // and 500,000 rows/s with a ratio of 1.25, so above 1 means ours is slower in all three lines.
    printBenchLine("insert_discovered_batch_200k", oursRate, baseRate, "rows/s",
                   median(oursInsert) / median(baseInsert), kDecimals);
    printBenchLine("fetch_pending_50", median(oursFetch) * 1e3, median(baseFetch) * 1e3, "ms",
                   median(oursFetch) / median(baseFetch), kDecimals);
    printBenchLine("count_pending", median(oursCount) * 1e3, median(baseCount) * 1e3, "ms",
                   median(oursCount) / median(baseCount), kDecimals);
    return 0;
}
