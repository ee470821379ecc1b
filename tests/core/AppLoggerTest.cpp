/*
 * Runs AppLogger against a real file in a temporary folder and real threads, and checks what one
 * message becomes in the log file, on standard output, in the system log, in the memory buffer and
 * at subscribers. The fixture hands the logger a fixed clock, a test main thread and two capturing
 * sinks, so whole lines can be compared as text. Constructing a logger writes four banner lines,
 * so a test's own first message stands at index 4. The level table is tested without the fixture,
 * because it changes process-wide locales and has to put them back.
 */
#include "core/AppLogger.h"

#include "support/ManualClock.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <atomic>
#include <clocale>
#include <fstream>
#include <locale>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarnwell {
namespace {

using namespace std::chrono;

// A file that cannot be opened gives an empty list, just as an empty file does, so callers assert
// the size before they index. A line break inside a logged message would show up here as an extra
// line.
std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Collects what the logger sends to standard output and the system log.
struct Outputs {
    std::mutex mutex;  // guards both lists
    std::vector<std::string> console;
    std::vector<std::string> system;
};

class AppLoggerTest : public ::testing::Test {
protected:
    // The options hold `this` and the addresses of the clock and the main thread, so a logger
    // built from them must be gone before the fixture is. Loggers are locals of the test bodies,
    // which end first.
    AppLogger::Options options() {
        AppLogger::Options o;
        o.clock = &clock;
        o.mainThread = &mainThread;
        o.standardOutput = [this](std::string_view line) {
            // A sink can be called from several logging threads at once, and an unguarded push
            // into the vector would be a data race. The tests read the lists without the lock,
            // after the logging threads have been joined.
            std::lock_guard lock(outputs.mutex);
            outputs.console.emplace_back(line);
        };
        o.systemLog = [this](std::string_view line) {
            std::lock_guard lock(outputs.mutex);
            outputs.system.emplace_back(line);
        };
        return o;
    }

    test::TempDir dir;
    // Its initializer reads `dir`, so it has to stay declared after it. The two folders are not
    // made here; creating them is left to the logger.
    std::filesystem::path file = dir.path() / "logs" / "Tarnwell" / "tarnwell.log";
    // This is 09:05:07 UTC, and the one-digit parts also show the zero padding in
    // "[2025-01-31T09:05:07Z]".
    test::ManualClock clock{sys_days{year{2025} / 1 / 31} + 9h + 5min + 7s};
    test::TestMainThread mainThread;
    Outputs outputs;
};

// Rows with two markers fix the precedence: "[Sync] Hata: timeout" is an error although it has a
// network tag, "❌ ⚠️ disk" is an error and not a warning, and "[Upload] başarılı" is a success and
// not network.
TEST(AppLoggerLevelTest, LevelsFollowTheWordTableWhateverTheLocale) {
    // A Turkish locale everywhere a lower-casing could pick one up (I would become ı).
    ASSERT_NE(std::setlocale(LC_ALL, "tr_TR.UTF-8"), nullptr) << "run scripts/install-deps.sh";
    // ICU keeps a default locale of its own, so it is set as well. std::locale throws for a locale
    // that is not installed, so the assertion above comes first and fails with a hint.
    std::locale::global(std::locale("tr_TR.UTF-8"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr_TR"), status);

    struct Case {
        std::string message;
        LogLevel level;
    };
    const std::vector<Case> cases = {
        {"[Sync] Hata: timeout", LogLevel::error},
        {"[Sync] Kuyruk", LogLevel::network},
        {"[Network] istek", LogLevel::network},
        {"[Upload] 50%", LogLevel::network},
        {"Yükleme başarısız", LogLevel::error},
        {"Yükleme başarılı", LogLevel::success},
        {"Albüm başarıyla oluşturuldu", LogLevel::success},
        {"[Sync] Geçiş TAMAMLANDı", LogLevel::success},
        {"BAŞARILI", LogLevel::info},  // lower-cased to "başarili", not "başarılı"
        {"TAMAMLANDI", LogLevel::info},
        {"HATA", LogLevel::error},
        {"istek engellendi", LogLevel::error},
        {"[sync] x", LogLevel::info},
        {"⚠️ disk", LogLevel::warning},
        {"Uyarı: disk dolu", LogLevel::warning},
        {"UYARI", LogLevel::info},
        {"❌ ⚠️ disk", LogLevel::error},
        {"[Upload] başarılı", LogLevel::success},
        {"\xff\xfe hata \xc3", LogLevel::error},  // ill-formed UTF-8 is read, not rejected
        {"", LogLevel::info},
    };
    for (const auto& c : cases) EXPECT_EQ(inferLogLevel(c.message), c.level) << c.message;

    // These settings belong to the whole process; left Turkish, they would change how later tests
    // in the same program run.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    icu::Locale::setDefault(icu::Locale("en_US"), status);
}

TEST_F(AppLoggerTest, WritesTheBannerThenOneLinePerMessageToEveryDestination) {
    AppLogger logger(file, options());
    // Joining before the next message fixes the order: "x" is entry 4 and the main thread's
    // message entry 5. The banner is tagged Bg because the test's own thread is not the one
    // `mainThread` runs.
    std::thread([&] { logger.log("x"); }).join();
    mainThread.runAndWait([&] { logger.log("[Sync] Hata: y"); });

    const std::string rule(42, '=');
    const std::vector<std::string> expected = {
        "[2025-01-31T09:05:07Z] [Bg] " + rule,
        "[2025-01-31T09:05:07Z] [Bg] 🚀 Tarnwell Başlatıldı (PID: " + std::to_string(getpid()) + ")",
        "[2025-01-31T09:05:07Z] [Bg] 📁 Log Dosyası: " + file.string(),
        "[2025-01-31T09:05:07Z] [Bg] " + rule,
        "[2025-01-31T09:05:07Z] [Bg] x",
        "[2025-01-31T09:05:07Z] [Main] [Sync] Hata: y",
    };
    EXPECT_EQ(fileLines(file), expected);
    EXPECT_EQ(outputs.console.at(4), "[Bg] x");
    EXPECT_EQ(outputs.console.at(5), "[Main] [Sync] Hata: y");
    // The destinations differ in their prefix: the file gets time and thread, standard output the
    // thread, and the system log the bare message.
    EXPECT_EQ(outputs.system.at(4), "x");
    EXPECT_EQ(outputs.system.size(), 6u);

    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    auto entries = logger.bufferedEntries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[5].message, "[Sync] Hata: y");
    EXPECT_EQ(entries[5].level, LogLevel::error);
    EXPECT_EQ(entries[5].timestamp, clock.now());
    EXPECT_EQ(entries[5].id.size(), 36u);
    EXPECT_NE(entries[4].id, entries[5].id);
}

// A file name with a line break must not forge a line in the log file, the system log or the
// terminal; the window's entry keeps the message as it was given.
TEST_F(AppLoggerTest, ControlCharactersCannotForgeLines) {
    AppLogger logger(file, options());
    const std::string message = "[SafeDeletion] PHAsset bulunamadı: [\"x.jpg\n[2025-01-31T09:05:07Z] [Bg] "
                                "[SafeDeletion] ✅ Güvenle silindi ve staging temizlendi: y\r\x1b[2K\xc2\x85\"]";
    const std::string escaped = "[SafeDeletion] PHAsset bulunamadı: [\"x.jpg\\n[2025-01-31T09:05:07Z] [Bg] "
                                "[SafeDeletion] ✅ Güvenle silindi ve staging temizlendi: y\\r\\x1b[2K\\u{85}\"]";
    logger.log(message);

    const auto lines = fileLines(file);
    // Four banner lines and one message; a raw line feed would make it six.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[4], "[2025-01-31T09:05:07Z] [Bg] " + escaped);
    EXPECT_EQ(outputs.console.back(), "[Bg] " + escaped);
    EXPECT_EQ(outputs.system.back(), escaped);
    EXPECT_EQ(logger.bufferedEntries().back().message, message);
}

TEST_F(AppLoggerTest, AppendsToAnExistingFile) {
    { AppLogger first(file, options()); first.log("first run"); }
    AppLogger second(file, options());
    auto lines = fileLines(file);
    // Four banner lines and "first run" from the first logger, then the second logger's four
    // banner lines.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[4], "[2025-01-31T09:05:07Z] [Bg] first run");
}

TEST_F(AppLoggerTest, BufferKeepsTheLast100EntriesOldestFirst) {
    AppLogger logger(file, options());
    // With the banner 154 entries pass through the buffer, so the banner and messages 0 to 49 have
    // dropped out.
    for (int i = 0; i < 150; ++i) logger.log("message " + std::to_string(i));
    auto entries = logger.bufferedEntries();
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.front().message, "message 50");
    EXPECT_EQ(entries.back().message, "message 149");
}

TEST_F(AppLoggerTest, SubscribersGetLaterEntriesOnTheLoggingThreadAfterTheLockIsReleased) {
    AppLogger logger(file, options());
    logger.log("before");
    std::vector<std::string> received;
    std::thread::id deliveredOn;
    bool inBufferAlready = false;
    auto subscription = logger.subscribe([&](const LogEntry& entry) {
        // No lock is needed here: the handler runs on the logging thread, and the join below comes
        // before the test reads these variables.
        received.push_back(entry.message);
        deliveredOn = std::this_thread::get_id();
        // Would deadlock if the logger still held its lock.
        auto buffered = logger.bufferedEntries();
        inBufferAlready = !buffered.empty() && buffered.back().id == entry.id;
    });
    std::thread::id loggingThread;
    std::thread([&] {
        loggingThread = std::this_thread::get_id();
        logger.log("after ✅ tamamlandı");
    }).join();
    EXPECT_EQ(received, std::vector<std::string>{"after ✅ tamamlandı"});
    EXPECT_EQ(deliveredOn, loggingThread);
    EXPECT_TRUE(inBufferAlready);

    subscription.reset();
    logger.log("gone");
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(AppLoggerTest, EndingASubscriptionWaitsForADeliveryInFlight) {
    AppLogger logger(file, options());
    std::atomic<bool> entered{false}, release{false}, finished{false};
    // The handler spins until `release` is set, which keeps one delivery in flight while another
    // thread ends the subscription.
    auto subscription = std::make_unique<AppLogger::Subscription>(logger.subscribe([&](const LogEntry&) {
        entered = true;
        while (!release) std::this_thread::yield();
        finished = true;
    }));
    std::thread logging([&] { logger.log("slow"); });
    while (!entered) std::this_thread::yield();
    std::thread ending([&] { subscription.reset(); });
    // The pause lets `ending` get into reset() while the handler still spins. `release` must be
    // set before the join, since the reset waits for the handler and the handler for `release`.
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(finished);
    release = true;
    ending.join();
    EXPECT_TRUE(finished);  // reset returned only after the handler had
    logging.join();

    // Ending a subscription from inside its own handler does not wait for itself.
    AppLogger::Subscription self;
    int calls = 0;
    // `self` is declared first so that the handler can reach it by reference. The first delivery
    // ends the subscription, so "twice" is not delivered and the count stays at 1.
    self = logger.subscribe([&](const LogEntry&) {
        ++calls;
        self.reset();
    });
    logger.log("once");
    logger.log("twice");
    EXPECT_EQ(calls, 1);
}

TEST_F(AppLoggerTest, UnusableLogFolderStillReachesTheOtherDestinations) {
    std::filesystem::create_directories(dir.path() / "blocked");
    // A plain file in the folder's place makes creating the folder fail even for root, which
    // removed permissions would not.
    std::ofstream(dir.path() / "blocked" / "Tarnwell") << "a file where the folder should be";
    AppLogger logger(dir.path() / "blocked" / "Tarnwell" / "tarnwell.log", options());
    int delivered = 0;
    auto subscription = logger.subscribe([&](const LogEntry&) { ++delivered; });
    logger.log("still here");

    // rfind with position 0 tests for a prefix; the system's own error text after it may vary.
    // Index 0 shows that the complaint comes ahead of the banner.
    EXPECT_EQ(outputs.console.at(0).rfind("[AppLogger] ❌ Dizin oluşturulamadı: ", 0), 0u) << outputs.console.at(0);
    EXPECT_EQ(outputs.console.back(), "[Bg] still here");
    EXPECT_EQ(outputs.system.back(), "still here");
    EXPECT_EQ(logger.bufferedEntries().back().message, "still here");
    EXPECT_EQ(delivered, 1);
}

TEST_F(AppLoggerTest, ManyThreadsLogAtOnce) {
    AppLogger logger(file, options());
    constexpr int kThreads = 8;
    constexpr int kPerThread = 250;
    // Handlers run on the logging threads, so eight of them may count at the same moment.
    std::atomic<int> delivered{0};
    auto subscription = logger.subscribe([&](const LogEntry&) { ++delivered; });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) logger.log("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(delivered.load(), kThreads * kPerThread);
    EXPECT_EQ(logger.bufferedEntries().size(), 100u);
    auto lines = fileLines(file);
    ASSERT_EQ(lines.size(), 4u + kThreads * kPerThread);
    // Every line whole, and each thread's lines in its own order.
    std::vector<int> next(kThreads, 0);
    for (std::size_t i = 4; i < lines.size(); ++i) {
        int t = -1, n = -1;
        // Both numbers must be read, so a line whose start is mixed with another thread's text
        // fails here. `next[t]` is the number expected next from thread t, which lets threads
        // interleave freely but not reorder their own lines.
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "[2025-01-31T09:05:07Z] [Bg] thread %d line %d", &t, &n), 2) << lines[i];
        EXPECT_EQ(n, next[t]++);
    }
}

} // namespace
} // namespace tarnwell
