#include "core/AppLogger.h"

#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"
#include "platform/Random.h"
#include "platform/SystemLog.h"
#include "platform/UnicodeText.h"
#include "platform/XdgPaths.h"

#include <algorithm>
#include <condition_variable>
#include <random>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace tarnwell {
namespace fs = std::filesystem;

// One subscriber. `active` and `inFlight` let the end of a subscription wait for deliveries
// still running on other threads.
struct AppLogger::Subscription::Slot {
    std::function<void(const LogEntry&)> handler;
    std::mutex mutex;  // guards active and inFlight
    std::condition_variable idle;
    bool active = true;
    // Counts deliveries on all threads, nested ones included: a handler that logs is entered again
    // and raises it to 2.
    int inFlight = 0;
};

namespace {

const std::string kBannerRule(42, '=');

// The slots whose handler the current thread is running, so that ending a subscription from
// inside its own handler does not wait for itself.
std::vector<const void*>& deliveringSlots() {
    // Per thread, so it needs no lock. The same slot is listed once for each nested delivery.
    thread_local std::vector<const void*> slots;
    return slots;
}

std::string newUUID() {
    unsigned char bytes[16];
    try {
        randomBytes(bytes, sizeof bytes);
    } catch (const std::exception&) {
        // Logging never fails: fall back to the C++ library's source.
        std::random_device device;
        for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
    }
    // The masks keep the random low bits and set the fixed high ones: 0xB7 becomes 0x47 here, and
    // 0xE5 becomes 0xA5 on the next line.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

} // namespace

LogLevel inferLogLevel(std::string_view message) {
    const std::string lower = lowerCased(message);
    // The first match decides, so the order of the tests matters: "[Upload] başarısız" is an error
    // although it also carries a network tag, and "[Sync] tamamlandı" is a success.
    if (contains(lower, "hata") || contains(message, "❌") || contains(lower, "engellendi") ||
        contains(lower, "başarısız"))
        return LogLevel::error;
    if (contains(lower, "başarılı") || contains(lower, "başarıyla") || contains(lower, "tamamlandı"))
        return LogLevel::success;
    if (contains(message, "[Sync]") || contains(message, "[Network]") || contains(message, "[Upload]"))
        return LogLevel::network;
    if (contains(lower, "uyarı") || contains(message, "⚠️")) return LogLevel::warning;
    return LogLevel::info;
}

AppLogger::Subscription& AppLogger::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Ends the subscription held so far, waiting for its deliveries, before the new slot
        // replaces it. The self-assignment test keeps an object from ending its own subscription.
        reset();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

AppLogger::Subscription::~Subscription() { reset(); }

void AppLogger::Subscription::reset() {
    if (!slot_) return;
    const auto& mine = deliveringSlots();
    // Deliveries further up this thread's stack cannot finish before reset() returns, so they are
    // left out of the wait. With inFlight at 3 and the slot listed twice here, the wait ends once
    // the count has dropped to 2.
    const int ownDeliveries = static_cast<int>(std::count(mine.begin(), mine.end(), slot_.get()));
    std::unique_lock lock(slot_->mutex);
    // publish() tests this flag and raises inFlight under the same mutex, so a delivery is either
    // already counted or never starts.
    slot_->active = false;
    slot_->idle.wait(lock, [&] { return slot_->inFlight <= ownDeliveries; });
    // Unlocked first because dropping the last reference destroys the slot together with this
    // mutex.
    lock.unlock();
    slot_.reset();
}

AppLogger& AppLogger::shared() {
    // Never destroyed: threads may still log while the process exits.
    static AppLogger* logger = new AppLogger(xdg::appLogDir() / "tarnwell.log");
    return *logger;
}

AppLogger::AppLogger(fs::path logFile) : AppLogger(std::move(logFile), Options{}) {}

AppLogger::AppLogger(fs::path logFile, Options options) : logFileURL_(std::move(logFile)), options_(std::move(options)) {
    // The defaults must be in place before the banner below, since write() uses them without
    // testing for empty ones.
    if (!options_.clock) options_.clock = &Clock::system();
    if (!options_.systemLog) options_.systemLog = writeSystemLog;
    if (!options_.standardOutput) options_.standardOutput = printLine;

    std::error_code error;
    fs::create_directories(logFileURL_.parent_path(), error);
    if (error) options_.standardOutput("[AppLogger] ❌ Dizin oluşturulamadı: " + error.message());

    // Created owner-only: the log names the user's files and albums.
    fileDescriptor_ = ::open(logFileURL_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    // The banner takes the normal path, so it fills the first four places of the buffer. No
    // subscriber can exist yet to receive it.
    log(kBannerRule);
    log("🚀 Tarnwell Başlatıldı (PID: " + std::to_string(::getpid()) + ")");
    log("📁 Log Dosyası: " + logFileURL_.string());
    log(kBannerRule);
}

AppLogger::~AppLogger() {
    if (fileDescriptor_ >= 0) ::close(fileDescriptor_);
}

void AppLogger::log(std::string_view message) {
    try {
        write(message);
    } catch (...) {
        // Logging never fails towards its caller (out of memory is the only way here).
    }
}

void AppLogger::write(std::string_view message) {
    const Clock::TimePoint now = options_.clock->now();
    const MainThread& mainThread = options_.mainThread ? *options_.mainThread : MainThread::shared();
    const std::string thread = mainThread.isCurrent() ? "Main" : "Bg";
    const std::string time = dates::format(now, "yyyy-MM-dd'T'HH:mm:ss'Z'", dates::Zone::utc);
    // The line-oriented destinations get the message with its control characters escaped: a
    // line break in a file name must not forge lines. The entry keeps the message as given.
    const std::string escaped = escapeControlCharacters(message);
    const std::string fileLine = "[" + time + "] [" + thread + "] " + escaped + "\n";

    options_.systemLog(escaped);
    options_.standardOutput("[" + thread + "] " + escaped);

    LogEntry entry{newUUID(), now, std::string(message), inferLogLevel(message)};
    {
        std::lock_guard lock(mutex_);
        if (fileDescriptor_ >= 0) {
            // A failed or short write (full disk) is dropped: the other destinations still get it.
            [[maybe_unused]] ssize_t written = ::write(fileDescriptor_, fileLine.data(), fileLine.size());
        }
        memoryBuffer_.push_back(entry);
        if (memoryBuffer_.size() > kBufferCapacity) memoryBuffer_.pop_front();
    }
    publish(entry);
}

std::vector<LogEntry> AppLogger::bufferedEntries() const {
    std::lock_guard lock(mutex_);
    return {memoryBuffer_.begin(), memoryBuffer_.end()};
}

AppLogger::Subscription AppLogger::subscribe(std::function<void(const LogEntry&)> handler) {
    auto slot = std::make_shared<Subscription::Slot>();
    slot->handler = std::move(handler);
    std::lock_guard lock(subscribersMutex_);
    // The list keeps only a weak reference. The Subscription owns the slot, and publish() drops
    // the entry once it has expired.
    subscribers_.push_back(slot);
    return Subscription(std::move(slot));
}

void AppLogger::publish(const LogEntry& entry) {
    // Strong references taken under the lock keep each slot alive during its delivery, even if the
    // handler ends its own subscription. Handlers may also subscribe meanwhile; a newcomer does
    // not get this entry.
    std::vector<std::shared_ptr<Subscription::Slot>> targets;
    {
        std::lock_guard lock(subscribersMutex_);
        std::erase_if(subscribers_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : subscribers_)
            if (auto slot = weak.lock()) targets.push_back(std::move(slot));
    }
    for (const auto& slot : targets) {
        {
            std::lock_guard lock(slot->mutex);
            // The subscription may have ended after the list was copied.
            if (!slot->active) continue;
            ++slot->inFlight;
        }
        // Listed before the handler runs, so that a reset() made inside it recognises its own
        // delivery.
        deliveringSlots().push_back(slot.get());
        try {
            slot->handler(entry);
        } catch (...) {
            // A subscriber's failure must not reach the code that logged.
        }
        deliveringSlots().pop_back();
        std::lock_guard lock(slot->mutex);
        // Reached after a throwing handler too; a missed decrement would leave reset() waiting
        // forever.
        --slot->inFlight;
        slot->idle.notify_all();
    }
}

} // namespace tarnwell
