/*
 * Runs a SyncCoordinator against scripted ports, a SQLite file in a temporary folder and a clock
 * that moves when a test advances it, then checks what was uploaded, stored, reported and logged.
 * The fixture seeds records and their staged copies. Tests script the fakes' handlers, start a run
 * either directly or on a second thread, and read the results from the event list, the progress
 * calls and the stored rows. Direct calls suit runs without back-off waits; a run that waits needs
 * another thread to advance the clock. Event order matters, because passes are told apart by their
 * "flush" events.
 */
#include "core/SyncCoordinator.h"

#include "core/AppLogger.h"
#include "core/DatabaseManager.h"
#include "core/SyncRunState.h"
#include "core/TransferActivityTracker.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "support/FakeSyncPorts.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <future>
#include <memory>
#include <thread>

namespace tarnwell::test {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Mode = SyncCaptureDatePort::FallbackMode;
using Result = SyncCaptureDatePort::Result;

// Nothing a test does may reach the real home folder (the logger writes below XDG_STATE_HOME).
class HomeEnvironment : public ::testing::Environment {
public:
    // The folder exists before the first test runs and until the last has ended, because the test
    // framework calls SetUp and TearDown once around the whole program run, not per test.
    void SetUp() override { home_ = std::make_unique<TempHome>(); }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<TempHome> home_;
};
// The variable exists so that registration happens during static initialisation, before the tests
// are run. The framework takes ownership of the environment and deletes it, so it must not be
// deleted here.
[[maybe_unused]] const auto* const kHome = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

// A row as stored, read with a connection of the test's own.
struct Row {
    // The stored text, such as "VERIFIED"; a NULL column is read as an empty string.
    std::string status;
    // No value means the column is NULL, which differs from an empty text. The same holds for
    // lastError.
    std::optional<std::string> uploadToken;
    std::optional<std::string> lastError;
    int retryCount = 0;
    // Lets a test compare a whole row with an earlier snapshot, so an unexpected change of token,
    // error or retry count shows up as well as one of status.
    friend bool operator==(const Row&, const Row&) = default;
};

// Copies the text at once, since SQLite's pointer stays valid only until the statement is stepped,
// reset or finalised. SQLite returns a null pointer for NULL, which becomes an empty optional.
std::optional<std::string> columnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (!text) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text));
}

// A second connection to the file the DatabaseManager uses, so the tests see what was really
// committed instead of asking the code under test. It creates no tables and relies on the
// sync_records table being there already.
class StoreFile {
public:
    explicit StoreFile(const fs::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~StoreFile() { sqlite3_close(db_); }

    // Gives no value when the identifier has no row. Callers that dereference the result directly
    // rely on having added the record first.
    std::optional<Row> row(const std::string& id) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_,
                           "SELECT sync_status, upload_token, last_error, retry_count FROM sync_records "
                           "WHERE asset_local_identifier = ?",
                           -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        std::optional<Row> result;
        // The columns must be read before the statement is finalised below.
        if (sqlite3_step(statement) == SQLITE_ROW) {
            result = Row{columnText(statement, 0).value_or(""), columnText(statement, 1), columnText(statement, 2),
                         sqlite3_column_int(statement, 3)};
        }
        sqlite3_finalize(statement);
        return result;
    }

    // Gives the row a creation time `secondsAfterBase` after a fixed instant (the store itself
    // stamps the insert time, one-second granular).
    void setCreatedAt(const std::string& id, int secondsAfterBase) {
        sqlite3_stmt* statement = nullptr;
        // SQLite joins the bound number and the text into a date modifier: 5 becomes "5 seconds"
        // and gives 2020-01-01 00:00:05. Rows inserted within the same second would otherwise
        // share a creation time and have no defined order by age.
        sqlite3_prepare_v2(db_,
                           "UPDATE sync_records SET created_at = datetime('2020-01-01 00:00:00', ? || ' seconds') "
                           "WHERE asset_local_identifier = ?",
                           -1, &statement, nullptr);
        sqlite3_bind_int(statement, 1, secondsAfterBase);
        sqlite3_bind_text(statement, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(statement);
        sqlite3_finalize(statement);
    }

private:
    sqlite3* db_ = nullptr;
};

// A sync on its own thread. finish() (also run by the destructor, so that a test that fails
// half-way still ends) moves virtual time on whenever a record waits, until the run has ended.
class BackgroundSync {
public:
    // The engine and clock are held by reference and must outlive this object. The handler is
    // copied into the thread's function, so a temporary may be passed.
    BackgroundSync(SyncCoordinator& engine, ManualClock& clock, bool deletionEnabled,
                   SyncCoordinator::ProgressHandler handler = nullptr)
        : clock_(clock), thread_([this, &engine, deletionEnabled, handler] {
              engine.syncOnce(deletionEnabled, handler);
              done_ = true;
          }) {}
    ~BackgroundSync() { finish(); }

    // May be called more than once: when the destructor repeats it, done_ is already true and the
    // thread no longer joinable, so both steps fall through.
    void finish() {
        while (!done_) {
            // The wait is limited to 5 ms of real time so that the loop looks at done_ again even
            // if nobody sleeps. One step of 60 s is enough to end the longest back-off these tests
            // expect.
            if (clock_.waitForSleepers(1, 5ms)) clock_.advance(60s);
        }
        if (thread_.joinable()) thread_.join();
    }

private:
    ManualClock& clock_;
    std::atomic<bool> done_ = false;
    // Declared last because members are initialised in declaration order: the thread starts
    // running in its initialiser and must find clock_ and done_ ready.
    std::jthread thread_;
};

// One progress call, with the thread it arrived on judged at the moment of the call.
struct Progress {
    int completed;
    int total;
    bool onMainThread;
};

class SyncCoordinatorTest : public ::testing::Test {
protected:
    // A pending record whose staged copy exists and carries a date (unless told otherwise).
    SyncRecord addRecord(const std::string& id, int createdOrder, SyncStatus status = SyncStatus::staged,
                         std::string stagedName = "", bool dated = true, MediaType type = MediaType::photo) {
        SyncRecord record;
        record.assetLocalIdentifier = id;
        record.syncStatus = status;
        record.mediaType = type;
        db.upsertRecord(record);
        // Must follow the upsert, because the update changes nothing until the row exists.
        store.setCreatedAt(id, createdOrder);
        // An identifier may contain slashes, which would name subfolders. "AB12/L0/001" gives the
        // file "AB12_L0_001_IMG.JPG".
        std::string safe = id;
        std::replace(safe.begin(), safe.end(), '/', '_');
        const fs::path file = stagingDir / (stagedName.empty() ? safe + "_IMG.JPG" : stagedName);
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the fakes are told about the file.
        std::ofstream(file) << "bytes of " << id;
        fakes.setStagedFile(id, file);
        fakes.setDated(file, dated);
        // Returned so that a test can change further fields and upsert the same record again.
        return record;
    }

    // Runs a sync and moves virtual time on whenever a record waits, until the run has ended.
    void syncAdvancingTime(bool deletionEnabled = false) { BackgroundSync(engine, clock, deletionEnabled).finish(); }

    // The handler captures the fixture and locks, because a test may read the calls from its own
    // thread while a run is on another.
    SyncCoordinator::ProgressHandler recordProgress() {
        return [this](int completed, int total) {
            std::lock_guard lock(progressMutex);
            progress.push_back({completed, total, mainThread.isCurrent()});
        };
    }

    // Returns a copy made under the lock, so callers can walk through it without holding the
    // mutex.
    std::vector<Progress> progressCalls() {
        std::lock_guard lock(progressMutex);
        return progress;
    }

    // Declared first: the members below put their files in it, and as destruction runs in reverse
    // order, the folder goes only after the database connections are closed.
    TempDir dir;
    fs::path stagingDir = [this] {
        fs::create_directories(dir.path() / "staging");
        return dir.path() / "staging";
    }();
    DatabaseManager db{dir.path() / "tarnwell.sqlite"};
    // Comes after db, so the DatabaseManager has already opened the file when this second
    // connection is made.
    StoreFile store{dir.path() / "tarnwell.sqlite"};
    FakeSyncPorts fakes{&db};
    ManualClock clock;
    TransferActivityTracker tracker{clock};
    UserDefaults defaults{dir.path() / "defaults.json"};
    TestMainThread mainThread;
    SyncRunState runState;
    // Declared after all the objects passed to it, so it is destroyed before them.
    SyncCoordinator engine{fakes.ports(), db, tracker, defaults, mainThread, clock, runState};

    std::mutex progressMutex;  // guards progress
    std::vector<Progress> progress;
};

// Takes the identifiers out of the matching events in order: with the prefix "upload:",
// "upload:X:IMG_0001.HEIC" gives "X". An event without a second colon gives the whole rest,
// because substr then runs to the end.
std::vector<std::string> idsOf(const std::vector<std::string>& events, const std::string& prefix) {
    std::vector<std::string> ids;
    for (const auto& event : events) {
        if (!event.starts_with(prefix)) continue;
        const auto rest = event.substr(prefix.size());
        ids.push_back(rest.substr(0, rest.find(':')));
    }
    return ids;
}

TEST_F(SyncCoordinatorTest, RunTakesOldestFiftyPerPassTwoInWorkAndFlushesAfterEachPass) {
    // Created in the reverse order of their names, so page order is visibly creation order.
    std::vector<std::string> oldestFirst;
    for (int i = 0; i < 120; ++i) {
        const std::string id = "A" + std::to_string(1000 + i);
        // A1000 gets second 120 and is the newest, A1119 gets second 1 and is the oldest.
        // Inserting each identifier at the front therefore leaves the list oldest first.
        addRecord(id, 120 - i);
        oldestFirst.insert(oldestFirst.begin(), id);
    }
    // The first upload holds its place until the second is in work beside it.
    std::atomic<int> calls = 0;
    fakes.setUploadHandler([&](const SyncRecord& record, const fs::path&, const std::string&) {
        // Only the first call waits. Without this hold, quick uploads might never overlap, and the
        // maximum of two could not be checked reliably.
        if (calls++ == 0) {
            EXPECT_TRUE(fakes.waitForUploadsInFlight(2));
        }
        return "token-" + record.assetLocalIdentifier;
    });

    engine.stopSync();  // while idle: forgotten by the next start
    engine.syncOnce(true, recordProgress());

    // The handler proves that two uploads do overlap; this proves that a third never joins them.
    EXPECT_EQ(fakes.maxUploadsInFlight(), 2);
    EXPECT_EQ(db.countPendingRecords(), 0);
    EXPECT_FALSE(runState.isRunning());

    // Three passes of 50, 50 and 20, each flushed and followed by the pass's own deletion step
    // (always off); the run's deletion step with the user's flag comes last.
    const auto events = fakes.events();
    // Starts with one open list and opens another at each flush, so three flushes leave four
    // lists, the last of them empty.
    std::vector<std::vector<std::string>> passes(1);
    std::vector<std::string> afterFlush;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i] == "flush") {
            // Also keeps the access to the following event in bounds: a flush must not be the last
            // event of the run.
            ASSERT_LT(i + 1, events.size());
            afterFlush.push_back(events[i + 1]);
            passes.emplace_back();
        } else if (events[i].starts_with("upload:")) {
            // Wraps the single event in a list to reuse idsOf for cutting out the identifier.
            passes.back().push_back(idsOf({events[i]}, "upload:").front());
        }
    }
    ASSERT_EQ(passes.size(), 4u);
    EXPECT_TRUE(passes[3].empty());
    // Half-open index ranges into oldestFirst: {50, 100} covers the entries 50 to 99.
    const std::vector<std::pair<int, int>> pageRanges = {{0, 50}, {50, 100}, {100, 120}};
    for (std::size_t p = 0; p < 3; ++p) {
        auto uploaded = passes[p];
        std::vector<std::string> expected(oldestFirst.begin() + pageRanges[p].first,
                                          oldestFirst.begin() + pageRanges[p].second);
        // Two workers may record their uploads in either order, so each pass is compared by its
        // members and not by sequence.
        std::sort(uploaded.begin(), uploaded.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(uploaded, expected) << "pass " << p + 1;
    }
    EXPECT_EQ(afterFlush, std::vector<std::string>(3, "deletion:false"));
    EXPECT_EQ(events.back(), "deletion:true");
    EXPECT_EQ(fakes.count("deletion:true"), 1);

    // Start (0, 120), one call per record handed off, one per pass, one at the end.
    const auto reports = progressCalls();
    // 1 + 120 + 3 + 1 = 125 calls. A duplicate or dropped report changes the sum.
    ASSERT_EQ(reports.size(), 1u + 120 + 3 + 1);
    EXPECT_EQ(reports.front().completed, 0);
    EXPECT_EQ(reports.back().completed, 120);
    int previous = 0;
    for (const auto& call : reports) {
        EXPECT_TRUE(call.onMainThread);
        EXPECT_EQ(call.total, 120);
        EXPECT_LE(call.completed, call.total);
        // Reports from two workers must not arrive out of order: the completed count may repeat
        // but never fall.
        EXPECT_GE(call.completed, previous);
        previous = call.completed;
    }
    EXPECT_TRUE(tracker.getSnapshot().transfers.empty());
}

TEST_F(SyncCoordinatorTest, StopMidRunLetsRecordsInWorkFinishAndTouchesNothingElse) {
    for (int i = 0; i < 6; ++i) addRecord("S" + std::to_string(i), i);
    std::vector<std::optional<Row>> before;
    // Taken after all the records have been added, so the snapshots show the rows exactly as the
    // run finds them.
    for (int i = 0; i < 6; ++i) before.push_back(store.row("S" + std::to_string(i)));

    std::promise<void> gate;
    // Shared, because both workers wait on the same gate, while a plain future serves one waiter.
    std::shared_future<void> opened = gate.get_future().share();
    fakes.setUploadHandler([&](const SyncRecord& record, const fs::path&, const std::string&) {
        opened.wait_for(10s);  // bounded, so that a failing test still ends
        return "token-" + record.assetLocalIdentifier;
    });

    // Declared after the gate, so that if the next assertion ends the test early, the destructor
    // joins the run while the gate and the handler's captures still exist.
    BackgroundSync run(engine, clock, true, recordProgress());
    ASSERT_TRUE(fakes.waitForUploadsInFlight(2));

    // Requests while the run is going return at once and change nothing.
    bool secondCallbackCalled = false;
    engine.syncOnce(true, [&](int, int) { secondCallbackCalled = true; });
    engine.start(true);
    EXPECT_TRUE(runState.isRunning());

    // The stop comes before the gate opens. In the other order, a worker could finish its upload
    // and take S2 before the flag was set.
    engine.stopSync();
    gate.set_value();
    run.finish();

    EXPECT_FALSE(secondCallbackCalled);
    EXPECT_FALSE(runState.isRunning());
    EXPECT_EQ(fakes.count("upload:"), 2);
    EXPECT_EQ(store.row("S0")->status, "VERIFIED");
    EXPECT_EQ(store.row("S1")->status, "VERIFIED");
    // Compares whole rows, so a record that was claimed and then put back with another error or
    // retry count would fail here.
    for (int i = 2; i < 6; ++i) EXPECT_EQ(store.row("S" + std::to_string(i)), before[i]) << i;
    EXPECT_EQ(fakes.count("flush"), 1);  // the stopped pass still flushes its batch
    // The flag passed was true, so the missing events show that the stop suppressed both the
    // pass's deletion step and the run's.
    EXPECT_EQ(fakes.count("deletion:"), 0);
    const auto calls = progressCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().completed, 2);  // the final report is made after a stop too
    EXPECT_EQ(calls.back().total, 6);
}

TEST_F(SyncCoordinatorTest, UploadFailureIsFailedWithBackoffUnlessItIsACancellation) {
    struct Case {
        const char* name;
        std::function<void()> fail;  // throws the first upload's error
        // Requests a stop just before the error is thrown, so the flag is already set when the
        // engine handles the failure.
        bool stopFirst;
        // The expected verdict: true for a record that goes back to pending without a wait, false
        // for a counted failure with a back-off.
        bool cancellation;
    };
    // The first three cases isolate one sign of a cancellation each: the error kind with a text
    // that lacks the word, the word in capitals in a plain exception, and the stop flag beside an
    // ordinary server error. The dropped connection is an HttpError too, which shows that the kind
    // decides and not the type.
    const std::vector<Case> cases = {
        {"cancelled request", [] { throw HttpError(HttpError::Kind::cancelled, "aborted by callback"); }, false, true},
        {"description with cancel", [] { throw std::runtime_error("Upload CANCELLED by peer"); }, false, true},
        {"stop flag set when it fails", [] { throw std::runtime_error("HTTP 500: boom"); }, true, true},
        {"server error", [] { throw std::runtime_error("HTTP 503: unavailable"); }, false, false},
        {"dropped connection", [] { throw HttpError(HttpError::Kind::connection, "Connection reset"); }, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "C" + std::to_string(n);
        SyncRecord record = addRecord(id, n++);
        record.uploadToken = "old-token";
        record.lastError = "earlier error";
        // Stores an old token and error first, so the test can tell fields that are kept from
        // fields that are cleared.
        db.upsertRecord(record);
        const Row before = *store.row(id);
        // The clock keeps the sleeps of earlier cases, so this count marks where the current
        // case's own begin.
        const auto sleepsBefore = clock.requestedSleeps().size();

        std::vector<SyncRecord> uploaded;
        // Only this case's record fails (the stopped case leaves its record pending for the next).
        fakes.setUploadHandler([&](const SyncRecord& given, const fs::path&, const std::string&) -> std::string {
            if (given.assetLocalIdentifier != id) return "token";
            uploaded.push_back(given);
            // Only the first attempt fails. A second upload of the same record in this run
            // succeeds, so the number of uploads shows whether it was retried.
            if (uploaded.size() == 1) {
                if (c.stopFirst) engine.stopSync();
                c.fail();
            }
            return "new-token";
        });
        syncAdvancingTime();

        const Row after = *store.row(id);
        const auto sleeps = clock.requestedSleeps();
        const std::vector<Clock::Duration> waited(sleeps.begin() + sleepsBefore, sleeps.end());
        if (!c.cancellation) {
            ASSERT_EQ(uploaded.size(), 1u);
            EXPECT_EQ(after.status, "FAILED");
            EXPECT_EQ(after.retryCount, before.retryCount + 1);
            // Each case is a run of its own, so its first failure waits 2 s; a failure count
            // carried over from the case before would give 4 s.
            EXPECT_EQ(waited, std::vector<Clock::Duration>{2s});
            // Throws the case's error once more to get its text, so the expected message is not
            // written down twice.
            try {
                c.fail();
            } catch (const std::exception& error) {
                EXPECT_EQ(after.lastError, error.what());
            }
            continue;
        }
        EXPECT_TRUE(waited.empty());
        if (c.stopFirst) {
            // Back to DISCOVERED with its token kept and the old error cleared; the stopped run
            // takes it no further.
            ASSERT_EQ(uploaded.size(), 1u);
            EXPECT_EQ(after, (Row{"DISCOVERED", "old-token", std::nullopt, before.retryCount}));
        } else {
            // Pending again at once: the next pass uploads it again.
            ASSERT_EQ(uploaded.size(), 2u);
            EXPECT_EQ(uploaded[1].syncStatus, SyncStatus::discovered);
            EXPECT_EQ(uploaded[1].uploadToken, "old-token");
            EXPECT_EQ(uploaded[1].lastError, std::nullopt);
            EXPECT_EQ(after.status, "VERIFIED");
            EXPECT_EQ(after.retryCount, before.retryCount);
        }
    }
    EXPECT_TRUE(tracker.getSnapshot().transfers.empty());
}

// The failure count is shared: seven failures give 2, 4, 8, 16 and 32 s, then 64 is capped to 60,
// and so is the next. With a count per worker, the short waits would appear twice.
TEST_F(SyncCoordinatorTest, BackoffDoublesToSixtySecondsAcrossBothWorkers) {
    for (int i = 0; i < 7; ++i) addRecord("B" + std::to_string(i), i);
    fakes.setUploadHandler([](const SyncRecord&, const fs::path&, const std::string&) -> std::string {
        throw std::runtime_error("HTTP 500");
    });

    ::testing::internal::CaptureStdout();
    syncAdvancingTime();
    const std::string out = ::testing::internal::GetCapturedStdout();

    auto sleeps = clock.requestedSleeps();
    // The workers may request their sleeps in either order, so only the set of durations is
    // compared.
    std::sort(sleeps.begin(), sleeps.end());
    EXPECT_EQ(sleeps, (std::vector<Clock::Duration>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    EXPECT_NE(out.find("[Sync] Hata (1x), 2.0s bekleniyor: HTTP 500\n"), std::string::npos);
    EXPECT_NE(out.find("[Sync] Hata (5x), 32.0s bekleniyor: HTTP 500\n"), std::string::npos);
    EXPECT_NE(out.find("[Sync] Hata (7x), 60.0s bekleniyor: HTTP 500\n"), std::string::npos);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(store.row("B" + std::to_string(i))->status, "FAILED");
}

TEST_F(SyncCoordinatorTest, SuccessInEitherWorkerStartsTheBackoffAgain) {
    for (int i = 0; i < 4; ++i) addRecord("R" + std::to_string(i), i);
    std::atomic<int> calls = 0;
    fakes.setUploadHandler([&](const SyncRecord& record, const fs::path&, const std::string&) -> std::string {
        // Calls 1 and 2 fail, call 3 succeeds and call 4 fails. The other worker still has 2 of
        // its 4 seconds to sleep, so calls 3 and 4 fall to the worker that woke.
        if (++calls == 3) return "token-" + record.assetLocalIdentifier;
        throw std::runtime_error("HTTP 500");
    });

    BackgroundSync run(engine, clock, false);
    // The first two uploads fail side by side: 2 s and 4 s.
    ASSERT_TRUE(clock.waitForSleepers(2));
    auto first = clock.requestedSleeps();
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<Clock::Duration>{2s, 4s}));
    // The 2-second sleeper wakes, succeeds with the third record, fails with the fourth: 2 s again.
    clock.advance(2s);
    // The list of requested sleeps only grows, so a third entry is a clear sign of the new
    // back-off, whereas the number of current sleepers would be two again. The deadline is in real
    // time, so a failing test still ends.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (clock.requestedSleeps().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(clock.requestedSleeps().size(), 3u);
    EXPECT_EQ(clock.requestedSleeps().back(), 2s);
    // Virtual time reaches 4 s, which ends both remaining sleeps: the first 4 s wait and the 2 s
    // wait that began at second 2.
    clock.advance(2s);
    run.finish();
    EXPECT_EQ(fakes.count("enqueue:"), 1);
}

TEST_F(SyncCoordinatorTest, DateGuardUsesTheFallbackSettingAndTrustsAJustWrittenDate) {
    constexpr const char* kUnresolved = "Tarih tespit edilemedi - Google Photos hatalı tarih koruması";
    struct Case {
        const char* name;
        std::optional<std::string> setting;  // the stored fallback mode text, none = absent
        bool dated;                          // the staged copy carries a date already
        std::optional<Result> ensure;        // none: ensureMetadata must not be called
        bool writtenDateReadsBack;
        std::optional<Mode> expectedMode;
        std::string status;                     // the row afterwards
        std::optional<std::string> lastError;  // when not uploaded
    };
    const auto written = Result::success(std::chrono::system_clock::now());
    const std::string noSpace = "CGImageDestination finalize başarısız: No space left on device";
    // An absent setting and an unknown text such as "bogus" are both expected to give the strict
    // mode. The last two cases differ in whether the date can be read back after a successful
    // write, and both must upload.
    const std::vector<Case> cases = {
        {"dated copy", "today", true, std::nullopt, false, std::nullopt, "VERIFIED", std::nullopt},
        {"no date under the mode", std::nullopt, false, Result::unresolvedDate(), false, Mode::strictNone,
         "DATE_UNRESOLVED", kUnresolved},
        // The date was known; only writing it failed: a failure with the write's own text.
        {"write failed", "fileSaveDate", false, Result::failed(noSpace), false, Mode::fileSaveDate, "FAILED", noSpace},
        {"date written and read back", "today", false, written, true, Mode::today, "VERIFIED", std::nullopt},
        // A video of the current year whose name lacks the year: the readers miss the date
        // that was just written, which must not hold the record back.
        {"date written, readers miss it", "bogus", false, written, false, Mode::strictNone, "VERIFIED", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "D" + std::to_string(n);
        addRecord(id, n++, SyncStatus::staged, "", c.dated);
        if (c.setting) {
            defaults.setValue("com.tarnwell.dateFallbackMode", *c.setting);
        } else {
            defaults.remove("com.tarnwell.dateFallbackMode");
        }
        // The fake reports its result separately from marking the file as dated, which makes it
        // possible to claim a write that the readers then miss.
        fakes.setEnsureHandler([&](const fs::path& file, Mode) {
            if (c.writtenDateReadsBack) fakes.setDated(file);
            // The dated case has no result of its own. Should the engine call this anyway, the
            // unresolved answer would keep the record from being VERIFIED.
            return c.ensure.value_or(Result::unresolvedDate());
        });
        const int dateChecks = fakes.hasEmbeddedDateCalls();

        testing::internal::CaptureStdout();
        // Runs on the test's own thread with nobody to advance the clock, so none of these
        // outcomes may need a back-off wait, not even the failed write.
        engine.syncOnce(false, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();

        const auto ensures = idsOf(fakes.events(), "ensure:");
        const bool ensured = std::count(ensures.begin(), ensures.end(), id) > 0;
        EXPECT_EQ(ensured, c.expectedMode.has_value());
        if (c.expectedMode) {
            // The event carries the mode the engine chose, so this checks how the stored text was
            // interpreted as well as that the call was made once.
            EXPECT_EQ(fakes.count("ensure:" + id + ":" + std::string(rawValue(*c.expectedMode))), 1);
        }
        if (c.dated) {
            // A copy that is already dated is looked at twice on its way to the upload; the
            // counter covers earlier cases too, hence the difference.
            EXPECT_EQ(fakes.hasEmbeddedDateCalls() - dateChecks, 2);
        }
        const Row row = *store.row(id);
        EXPECT_EQ(row.status, c.status);
        if (c.status != "VERIFIED") {
            EXPECT_EQ(fakes.count("upload:" + id), 0);
            EXPECT_EQ(row.lastError, c.lastError);
        }
        if (c.status == "FAILED") {
            EXPECT_EQ(row.retryCount, 1);
            EXPECT_EQ(fakes.hasEmbeddedDateCalls() - dateChecks, 1);  // no second look after the failed write
            EXPECT_NE(printed.find("[Sync] 🛑 Tarih dosyaya yazılamadı (FAILED), upload engellendi: " + id + ": " +
                                   noSpace + "\n"),
                      std::string::npos)
                << printed;
        }
    }
}

TEST_F(SyncCoordinatorTest, UploadAndHandOffUseTheStagedNameWithoutItsIdentifierPrefix) {
    struct Case {
        std::string id;
        std::string stagedName;
        MediaType type;
        std::string expectedName;
    };
    // The prefix is the identifier with its slashes replaced, plus "_": "AB12_L0_001_" is cut to
    // leave "clip.MOV". "ABC_IMG.JPG" starts with "AB" but goes on with "C", so its name stays
    // whole.
    const std::vector<Case> cases = {
        {"X", "X_IMG_0001.HEIC", MediaType::photo, "IMG_0001.HEIC"},
        {"AB12/L0/001", "AB12_L0_001_clip.MOV", MediaType::video, "clip.MOV"},
        {"AB", "ABC_IMG.JPG", MediaType::photo, "ABC_IMG.JPG"},  // no "_" after the identifier
    };
    std::mutex seenMutex;  // guards seen: both workers upload
    std::map<std::string, ActiveTransferItem> seen;
    fakes.setUploadHandler([&](const SyncRecord& record, const fs::path&, const std::string&) {
        // Read during the upload because the entry is gone once the run ends. The snapshot may
        // also hold the other worker's transfer, so entries are stored by identifier and a later
        // one replaces an earlier.
        const auto transfers = tracker.getSnapshot().transfers;
        std::lock_guard lock(seenMutex);
        for (const auto& item : transfers) seen[item.id] = item;
        return "token-" + record.assetLocalIdentifier;
    });
    int n = 0;
    for (const auto& c : cases) addRecord(c.id, n++, SyncStatus::staged, c.stagedName, true, c.type);

    engine.syncOnce(false, nullptr);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(fakes.count("upload:" + c.id + ":" + c.expectedName), 1);
        // The token returned by the upload handler must reach the hand-off together with the same
        // shortened name.
        EXPECT_EQ(fakes.count("enqueue:" + c.id + ":token-" + c.id + ":" + c.expectedName), 1);
        // Must come before the lookups below, since operator[] on a map would insert an empty item
        // for an absent identifier.
        ASSERT_TRUE(seen.contains(c.id));
        EXPECT_EQ(seen[c.id].fileName, c.expectedName);
        EXPECT_EQ(seen[c.id].isVideo, c.type == MediaType::video);
        EXPECT_EQ(seen[c.id].totalBytes, static_cast<std::int64_t>(fs::file_size(stagingDir / c.stagedName)));
    }
    EXPECT_TRUE(tracker.getSnapshot().transfers.empty());
}

TEST_F(SyncCoordinatorTest, UploadLeftInFlightByAnEarlierProcessIsUploadedAgain) {
    addRecord("U0", 0, SyncStatus::uploading);
    // An uploading record is not counted as pending, so the run can only pick it up if it first
    // makes it pending again.
    ASSERT_EQ(db.countPendingRecords(), 0);

    engine.syncOnce(false, nullptr);

    EXPECT_EQ(fakes.count("upload:U0"), 1);
    EXPECT_EQ(store.row("U0")->status, "VERIFIED");
}

TEST_F(SyncCoordinatorTest, StagedRecordWhoseCopyIsGoneIsStagedAgain) {
    addRecord("G0", 0);
    const fs::path copy = stagingDir / "G0_IMG.JPG";
    // Removed after addRecord has announced the path, so the record is STAGED and points at a file
    // that no longer exists.
    fs::remove(copy);
    std::optional<std::string> statusWhenStaging;
    // Plays the part of staging: it notes the status the engine left before asking for a copy,
    // then writes the file and marks the record STAGED so that it can be uploaded.
    fakes.setStageHook([&] {
        statusWhenStaging = store.row("G0")->status;
        std::ofstream(copy) << "exported again";
        db.updateStatus("G0", std::string(kProviderGooglePhotos), std::string(kAccountPendingOAuth),
                        SyncStatus::staged, std::nullopt, std::nullopt, std::nullopt);
    });

    engine.syncOnce(false, nullptr);

    EXPECT_EQ(statusWhenStaging, "DISCOVERED");
    EXPECT_EQ(fakes.count("stage"), 1);
    // One pass finds the copy gone and sends the record back, the next stages and uploads it; each
    // pass flushes once.
    EXPECT_EQ(fakes.count("flush"), 2);
    EXPECT_EQ(store.row("G0")->status, "VERIFIED");
}

// How often the line is among the logger's last entries.
long logged(const std::string& line) {
    // The logger is shared by the whole test program, so callers compare counts from before and
    // after a run instead of expecting a fixed total.
    const auto entries = AppLogger::shared().bufferedEntries();
    return std::count_if(entries.begin(), entries.end(), [&](const LogEntry& entry) { return entry.message == line; });
}

const std::string kNoProgressLine =
    "[Sync] ⚠️ Geçişte hiçbir medya ilerlemedi; döngü sonlandırılıyor, bekleyenler sonraki eşitlemede denenecek.";

TEST_F(SyncCoordinatorTest, APassThatMovesNothingOnEndsTheRun) {
    struct Case {
        const char* name;
        bool stagedCopy;    // the record has a staged copy
        bool batchDecides;  // the batch hand-off makes the record VERIFIED (else it stays STAGED)
    };
    // A record whose copy never appears (its asset left the library), and one that the batch
    // answer leaves STAGED: each further pass would only repeat the same work, the second one
    // uploading and creating the same media item again every time.
    const std::vector<Case> cases = {
        {"never staged", false, true},
        {"left STAGED by the batch", true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "N" + std::to_string(n);
        addRecord(id, n++, c.stagedCopy ? SyncStatus::staged : SyncStatus::discovered);
        if (!c.stagedCopy) fs::remove(stagingDir / (id + "_IMG.JPG"));
        // Runs at the hand-off and puts the record back to STAGED, so an upload has happened but
        // the record is no further than before the pass.
        fakes.setEnqueueHook([&] {
            if (c.batchDecides) return;
            db.updateStatus(id, std::string(kProviderGooglePhotos), std::string(kAccountPendingOAuth),
                            SyncStatus::staged, std::nullopt, std::nullopt, std::nullopt);
        });
        const int flushes = fakes.count("flush");
        const int uploads = fakes.count("upload:");
        const long lines = logged(kNoProgressLine);

        engine.syncOnce(true, nullptr);

        // One flush means one pass. A second pass over the same record would add another.
        EXPECT_EQ(fakes.count("flush") - flushes, 1);
        EXPECT_EQ(fakes.count("upload:") - uploads, c.stagedCopy ? 1 : 0);
        // Ending for lack of progress is not a stop: the run's deletion step still follows with
        // the user's flag.
        EXPECT_EQ(fakes.events().back(), "deletion:true");
        EXPECT_EQ(store.row(id)->status, c.stagedCopy ? "STAGED" : "DISCOVERED");
        EXPECT_EQ(logged(kNoProgressLine) - lines, 1);
        EXPECT_FALSE(runState.isRunning());
        // Out of the way of the next case.
        db.updateStatus(id, std::string(kProviderGooglePhotos), std::string(kAccountPendingOAuth), SyncStatus::excluded,
                        std::nullopt, std::nullopt, std::nullopt);
    }
}

TEST_F(SyncCoordinatorTest, SignedOutAccountStopsTheRunAndLeavesTheRecordsPending) {
    // Odd records are staged and even ones discovered, so both kinds of pending record must
    // survive the stop unchanged.
    for (int i = 0; i < 6; ++i) addRecord("O" + std::to_string(i), i, i % 2 ? SyncStatus::staged : SyncStatus::discovered);
    std::vector<std::optional<Row>> before;
    for (int i = 0; i < 6; ++i) before.push_back(store.row("O" + std::to_string(i)));
    fakes.setSignedOut(true);
    const std::string stopLine = "[Sync] 🛑 Google hesabında oturum açık değil; eşitleme durduruldu, bekleyen medyalar "
                                 "yeniden giriş yapıldığında yüklenecek.";
    const long lines = logged(stopLine);

    // Deletion is enabled here, so the absence of deletion events below is due to the stop and not
    // to the flag.
    syncAdvancingTime(true);

    EXPECT_TRUE(clock.requestedSleeps().empty());  // no back-off
    EXPECT_LE(fakes.count("upload:"), 2);          // at most the records already in work
    // Equal rows also mean that no retry was counted and no error stored, even for records that
    // were already in work.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(store.row("O" + std::to_string(i)), before[i]) << i;
    EXPECT_EQ(fakes.count("flush"), 1);
    EXPECT_EQ(fakes.count("deletion:"), 0);
    // Two workers may meet the signed-out account at the same time, yet the line is logged once.
    EXPECT_EQ(logged(stopLine) - lines, 1);
    // The cancelled state outlasts the run, which tells this ending from a normal one.
    EXPECT_TRUE(runState.isCancelled());
    EXPECT_FALSE(runState.isRunning());
    EXPECT_TRUE(tracker.getSnapshot().transfers.empty());
}

TEST_F(SyncCoordinatorTest, NothingPendingStillRunsTheDeletionStepAndReportsZero) {
    engine.syncOnce(true, recordProgress());

    // No flush is listed, so with nothing pending no pass is made at all.
    EXPECT_EQ(fakes.events(), std::vector<std::string>{"deletion:true"});
    const auto calls = progressCalls();
    // The report at the start and the one at the end; without a pass there is none in between.
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.completed, 0);
        EXPECT_EQ(call.total, 0);
    }
}

} // namespace
} // namespace tarnwell::test
