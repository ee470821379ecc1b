#pragma once

#include <chrono>
#include <stop_token>

namespace tarnwell {

// The source of time for every timestamp, wait and timer of the services, so that tests can run
// long waits (back-off, batch timer) in virtual time. Implementations are safe to use from any
// number of threads at once.
class Clock {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Duration = std::chrono::nanoseconds;

    Clock() = default;
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;
    virtual ~Clock() = default;

    // Wall-clock time now.
    virtual TimePoint now() const = 0;

    // Blocks the calling thread for `duration` of this clock's time. Returns true when the whole
    // duration passed, false as soon as `stop` is requested (an empty token never stops).
    virtual bool sleepFor(Duration duration, std::stop_token stop = {}) = 0;

    // The real clock (system_clock for now(), steady waits).
    static Clock& system();
};

} // namespace tarnwell
