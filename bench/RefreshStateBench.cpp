// The view model's refresh on the main thread over a large state: 200,000 records (half pending,
// FAILED ones under each failure category, DATE_UNRESOLVED ones, the rest VERIFIED) and a library
// index of 200,000 assets. First refreshState() against the four store queries it runs, called
// alone; then the longest main-thread stall while a background scan inserts 100,000 new records
// in its one transaction and the main thread refreshes every 20 ms, against the four queries alone
// under the same kind of insert.

#include "core/DatabaseManager.h"
#include "platform/LibraryIndex.h"
#include "platform/XdgPaths.h"
#include "support/BackupRoad.h"
#include "support/BenchSupport.h"
#include "support/qt/HeldSyncEngine.h"
#include "support/qt/ManualTimers.h"
#include "support/qt/RecordingDesktopServices.h"
#include "support/qt/ViewModelRig.h"
#include "viewmodel/MenuBarViewModel.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace tarnwell;
using namespace tarnwell::bench;
namespace fs = std::filesystem;

constexpr int kRecords = 200'000;
constexpr int kAssets = 200'000;
constexpr int kScanRecords = 100'000;
constexpr int kRefreshRuns = 30;
constexpr std::uintmax_t kNeededBytes = 1024ull * 1024 * 1024;

// The last group holds i itself, so identifiers under one prefix never repeat; the other groups
// only spread the values. i * 2654435761u is unsigned and wraps modulo 2^32. For prefix "R" and i
// = 1 the result is R9E3779B1-0001-4001-A007-000000000001/L0/001. With a one-letter prefix the
// text is at most 44 characters, well inside the 80-byte buffer.
std::string identifier(const char* prefix, int i) {
    char id[80];
    std::snprintf(id, sizeof id, "%s%07X-%04X-4%03X-A%03X-%012X/L0/001", prefix, i * 2654435761u, i & 0xFFFF,
                  i % 4096, (i * 7) % 4096, i);
    return id;
}

// Fills in only the identifier and leaves every other field at its default. Batches meant to be
// new to the store need different prefixes, because the same prefix and count give the same
// identifiers again.
std::vector<SyncRecord> records(const char* prefix, int count) {
    std::vector<SyncRecord> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        SyncRecord record;
        record.assetLocalIdentifier = identifier(prefix, i);
        out.push_back(std::move(record));
    }
    return out;
}

// Ends the process with status 1 on the first statement that fails, so no figures are printed from
// a half-shaped store. SQLite may leave the message null, hence the "?".
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, message ? message : "?");
        std::exit(1);
    }
}

// Half pending; FAILED records under each of the four categories; DATE_UNRESOLVED; the rest VERIFIED.
void shapeStore(const fs::path& file) {
    // Works through its own connection, after the seeding one has closed. The updates share one
    // transaction, which spares a disk sync for each statement.
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    exec(db, "BEGIN");
    // Rows with rowid % 4 = 3 match none of the updates and keep the status they were inserted
    // with; together with the STAGED ones they are the odd half.
    exec(db, "UPDATE sync_records SET sync_status = 'STAGED' WHERE rowid % 4 = 1");
    // This has to come before the narrower updates, which take their rows out of the even half.
    // Row 42, for example, becomes VERIFIED here and FAILED in the next statement, since 42 % 40 =
    // 2. With rowids 1 to 200,000, each remainder of 40 covers 5,000 rows: 20,000 FAILED, 5,000
    // DATE_UNRESOLVED and 75,000 left VERIFIED.
    exec(db, "UPDATE sync_records SET sync_status = 'VERIFIED' WHERE rowid % 2 = 0");
    exec(db, "UPDATE sync_records SET sync_status = 'FAILED', last_error = 'Upload cancelled' WHERE rowid % 40 = 2");
    exec(db, "UPDATE sync_records SET sync_status = 'FAILED', last_error = 'album limit 20.000' WHERE rowid % 40 = 4");
    // The error text varies from row to row: row 6 gets HTTP 506 and row 46 gets HTTP 504, because
    // 46 % 7 = 4.
    exec(db, "UPDATE sync_records SET sync_status = 'FAILED', last_error = 'HTTP ' || (500 + rowid % 7) WHERE rowid % 40 = 6");
    exec(db, "UPDATE sync_records SET sync_status = 'FAILED', last_error = 'disk error ' || (rowid % 13) WHERE rowid % 40 = 8");
    exec(db, "UPDATE sync_records SET sync_status = 'DATE_UNRESOLVED', last_error = 'no date' WHERE rowid % 40 = 10");
    exec(db, "COMMIT");
    sqlite3_close(db);
}

// Writes index entries only; no photo files are created for them. The assets spread over 50 album
// folders of 4,000 each.
void fillLibraryIndex(const fs::path& file, const fs::path& root) {
    LibraryIndex index(file);
    IndexUpdate update;
    update.inserted.reserve(kAssets);
    for (int i = 0; i < kAssets; ++i) {
        IndexedFile f;
        f.identifier = identifier("L", i);
        f.folder = (root / ("album" + std::to_string(i % 50))).string();
        f.name = "IMG_" + std::to_string(i) + ".jpg";
        // Adding 1 gives each entry its own inode number and keeps 0 out of use.
        f.stamp.inode = static_cast<std::uint64_t>(i) + 1;
        f.stamp.size = 1000;
        f.mediaType = PhotoMediaType::image;
        update.inserted.push_back(std::move(f));
    }
    if (!index.apply(update)) {
        std::fprintf(stderr, "library index not written\n");
        std::exit(1);
    }
}

// The baseline for both measurements. It has to list the same queries refreshState() runs, or the
// ratios compare different work.
void fourQueries(DatabaseManager& db) {
    (void)db.countPendingRecords();
    (void)db.countFailedRecords();
    (void)db.countDateUnresolvedRecords();
    (void)db.fetchFailedCategorySummaries();
}

// The longest time one `step` takes on this (main) thread while `insert` runs on another, stepping
// every 20 ms and serving the event loop in between.
double longestStall(const std::function<void()>& step, const std::function<void()>& insert) {
    // Set by the worker and polled by the main thread, so it must be atomic.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        insert();
        done = true;
    });
    double longest = 0;
    while (!done) {
        // Only the step is timed; event handling and the sleep stay outside the figure. The worker
        // also builds its records inside insert, so the first steps can run before the transaction
        // begins. If insert finishes before the first check of done, no step runs and the result
        // is 0.
        longest = std::max(longest, secondsOf(step));
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    return longest;
}

} // namespace

int main(int argc, char** argv) {
    const ScratchFolder scratch("tarnwell-refreshbench", kNeededBytes);
    const fs::path home = scratch.path() / "home";
    // The variables are set before any path is asked for and before other threads start, as setenv
    // must not race with reads of the environment.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    fs::create_directories(home / "Pictures");
    QCoreApplication app(argc, argv);

    {
        // The inner block closes this connection before shapeStore opens the same file.
        DatabaseManager seed(test::BackupRoad::databaseFile());
        seed.insertDiscoveredBatch(records("R", kRecords));
    }
    shapeStore(test::BackupRoad::databaseFile());
    fillLibraryIndex(xdg::appDataDir() / FolderPhotoLibrary::kIndexFileName, test::BackupRoad::pictures());

    test::ViewModelRig rig(test::ViewModelRig::Options{.currentHome = true, .installMainThread = false});
    test::BackupRoad& road = rig.road();
    road.account.signOut();
    road.defaults.setValue(FolderPhotoLibrary::kRootKey, test::BackupRoad::pictures().string());
    test::ManualTimers timers;
    test::HeldSyncEngine engine;
    test::RecordingDesktopServices desktop;
    MenuBarViewModel::Services services = rig.services(engine, timers, desktop);
    // Captures road by reference, so the view model must not outlive the rig. Both overrides have
    // to be made before services is moved into the view model.
    services.countAllAssets = [&] { return road.library.assetCount(); };
    services.print = {};  // the view model's own lines go to standard output
    auto vm = std::make_unique<MenuBarViewModel>(std::move(services));
    std::printf("state: pending %lld, failed %lld (%zu categories), date unresolved %lld, library assets %lld\n",
                static_cast<long long>(vm->pendingCount()), static_cast<long long>(vm->failedCount()),
                vm->failedCategorySummaryList().size(), static_cast<long long>(vm->dateUnresolvedCount()),
                static_cast<long long>(vm->totalPhotoCount()));

    // refreshState() against its four store queries, alternating, medians.
    std::vector<double> ours;
    std::vector<double> alone;
    for (int i = 0; i < kRefreshRuns; ++i) {
        // Times the call alone. The workers it leaves running are drained afterwards, untimed, so
        // that they don't compete with the queries measured next.
        ours.push_back(secondsOf([&] { vm->refreshState(); }));
        while (vm->runningWorkerCount() > 0) QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        alone.push_back(secondsOf([&] { fourQueries(road.db); }));
    }

    // These two medians are for information and enter no bench line.
    std::vector<double> count;
    std::vector<double> albumList;
    for (int i = 0; i < 10; ++i) {
        count.push_back(secondsOf([&] { (void)road.library.assetCount(); }));
        albumList.push_back(secondsOf([&] { (void)road.albums.cachedLocalAlbums(); }));
    }
    std::printf("info: library asset count median %.2f ms, cached album list median %.2f ms\n", median(count) * 1e3,
                median(albumList) * 1e3);

    // The stall while a scan's transaction inserts 100,000 new records.
    const double stallOurs = longestStall([&] { vm->refreshState(); },
                                          [&] { road.db.insertDiscoveredBatch(records("S", kScanRecords)); });
    while (vm->runningWorkerCount() > 0) QCoreApplication::processEvents();
    // The prefix "T" makes these records new again. This run starts with the "S" records already
    // stored, so the order of the two runs affects the figures.
    const double stallAlone = longestStall([&] { fourQueries(road.db); },
                                           [&] { road.db.insertDiscoveredBatch(records("T", kScanRecords)); });
    std::printf("refreshState(): median %.2f ms; the four queries alone: median %.2f ms\n", median(ours) * 1e3,
                median(alone) * 1e3);
    std::printf("longest main-thread stall during a %d-record scan insert: refreshState() %.0f ms, queries alone %.0f ms\n",
                kScanRecords, stallOurs * 1e3, stallAlone * 1e3);

    vm.reset();
    // The medians are in seconds and are scaled to milliseconds for display; the ratio needs no
    // scaling. Medians of 0.006 and 0.004 s would print as 6 and 4 ms with a ratio of 1.5.
    printBenchLine("refresh_state", median(ours) * 1e3, median(alone) * 1e3, "ms", median(ours) / median(alone),
                   Decimals{2, 3});
    printBenchLine("refresh_stall_during_scan_insert", stallOurs * 1e3, stallAlone * 1e3, "ms", stallOurs / stallAlone,
                   Decimals{0, 3});
    return 0;
}
