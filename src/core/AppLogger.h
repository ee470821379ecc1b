#pragma once

#include "platform/Clock.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

class MainThread;

enum class LogLevel { info, network, success, warning, error };

// One logged message.
struct LogEntry {
    std::string id;  // a random UUID, lower-case with dashes
    Clock::TimePoint timestamp;
    std::string message;
    LogLevel level = LogLevel::info;
};

// The level a message gets from the words in it (bracketed tags and emoji as written, Turkish
// words on the locale-independent lower-cased text).
LogLevel inferLogLevel(std::string_view message);

// The process-wide logger. log() takes a finished message from any thread and sends it to the
// system log, standard output ("[Main] ..." / "[Bg] ..."), the log file, a buffer of the last 100
// entries and every subscriber. The system log, standard output and the file get the message with
// its control characters escaped (escapeControlCharacters), one line each; the buffer and the
// subscribers get it as given. It never fails towards its caller. It never calls the state store,
// so the store can log its own failures.
class AppLogger {
public:
    struct Options {
        Clock* clock = nullptr;              // Clock::system() when null
        MainThread* mainThread = nullptr;    // MainThread::shared() at each call when null
        std::function<void(std::string_view)> systemLog;       // writeSystemLog when empty
        std::function<void(std::string_view)> standardOutput;  // printLine when empty
    };

    // Receives entries; destroying (or reset()) it ends the subscription. After that returns no
    // delivery is running any more, except one on the calling thread itself.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();
        void reset();

    private:
        friend class AppLogger;
        struct Slot;
        explicit Subscription(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
        std::shared_ptr<Slot> slot_;
    };

    // The process's logger, writing xdg::appLogDir()/"tarnwell.log".
    static AppLogger& shared();

    // A logger appending to `logFile` (its folder is created, the file created with mode 0600).
    // Logs the start banner.
    explicit AppLogger(std::filesystem::path logFile);
    AppLogger(std::filesystem::path logFile, Options options);
    AppLogger(const AppLogger&) = delete;
    AppLogger& operator=(const AppLogger&) = delete;
    ~AppLogger();

    void log(std::string_view message);

    // A copy of the buffer, oldest first.
    std::vector<LogEntry> bufferedEntries() const;

    // `handler` receives every entry logged from now on, on the logging thread, after the
    // logger's lock is released. It may log itself. Ending the subscription waits for its
    // deliveries on other threads, so a handler must not wait for the thread that ends it (post
    // to the main thread rather than runAndWait).
    [[nodiscard]] Subscription subscribe(std::function<void(const LogEntry&)> handler);

    const std::filesystem::path& logFileURL() const { return logFileURL_; }

    static constexpr std::size_t kBufferCapacity = 100;

private:
    void write(std::string_view message);
    void publish(const LogEntry& entry);

    const std::filesystem::path logFileURL_;
    Options options_;
    int fileDescriptor_ = -1;  // the log file, kept open; -1 when it could not be opened

    mutable std::mutex mutex_;  // guards the file writes and memoryBuffer_
    std::deque<LogEntry> memoryBuffer_;

    std::mutex subscribersMutex_;  // guards subscribers_
    std::vector<std::weak_ptr<Subscription::Slot>> subscribers_;
};

} // namespace tarnwell
