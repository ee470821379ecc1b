/*
 * Provides the process-wide Clock: wall-clock time for timestamps, and a sleep that a stop token
 * can cut short.
 */
#include "platform/Clock.h"

#include <condition_variable>
#include <mutex>

namespace tarnwell {
namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }

    bool sleepFor(Duration duration, std::stop_token stop) override {
        // The deadline is on the steady clock, so setting the system time neither shortens nor
        // stretches the sleep.
        const auto deadline = std::chrono::steady_clock::now() + duration;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // wait_until with a stop token returns early when stop is requested.
        wake.wait_until(lock, stop, deadline, [] { return false; });
        return !stop.stop_requested();
    }
};

} // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

} // namespace tarnwell
