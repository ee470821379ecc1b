/*
 * Virtual time for tests: sleepFor() blocks on a condition variable that advance() signals.
 */
#include "support/ManualClock.h"

namespace tarnwell::test {

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleepFor(Duration duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    requested_.push_back(duration);
    // The deadline counts from the time of the call, so a test should use waitForSleepers() before
    // advance(); a sleep begun afterwards needs a further advance.
    const TimePoint deadline = now_ + std::chrono::duration_cast<TimePoint::duration>(duration);
    ++sleepers_;
    changed_.notify_all();
    // A zero duration returns true without blocking; a stop request before the deadline gives
    // false.
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(Duration by) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(by);
    changed_.notify_all();
}

int ManualClock::sleepers() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool ManualClock::waitForSleepers(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

std::vector<Clock::Duration> ManualClock::requestedSleeps() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

} // namespace tarnwell::test
