#pragma once

#include "platform/Clock.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarnwell::test {

// A clock whose time moves only when the test advances it. Sleepers wake when the time passes
// their deadline or their stop token is requested.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000)));

    TimePoint now() const override;
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;

    // Moves the time forward and wakes every sleeper whose deadline has passed.
    void advance(Duration by);
    // Number of threads sleeping right now.
    int sleepers() const;
    // Blocks (in real time, up to `timeout`) until at least `count` threads sleep; true if so.
    bool waitForSleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Total virtual time all sleepers asked for so far, in order of their calls.
    std::vector<Duration> requestedSleeps() const;

private:
    mutable std::mutex mutex_;  // guards now_, sleepers_, requested_
    mutable std::condition_variable_any changed_;
    TimePoint now_;
    int sleepers_ = 0;
    std::vector<Duration> requested_;
};

} // namespace tarnwell::test
