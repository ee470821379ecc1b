#pragma once

#include "viewmodel/MainLoopTimers.h"

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarnwell::test {

// Main-loop timers in virtual time: nothing fires until the test advances the time, and then
// every timer due fires in the order of its deadline, on the calling (main) thread.
class ManualTimers final : public MainLoopTimers {
public:
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) override;
    void repeat(std::chrono::milliseconds interval, QObject* context, std::function<void()> tick) override;

    void advance(std::chrono::milliseconds by);
    // Timers whose context still exists.
    std::size_t pending() const;

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;  // 0: once
        QPointer<QObject> context;
        std::function<void()> task;
        std::uint64_t order;
    };

    std::chrono::milliseconds now_{0};
    std::uint64_t nextOrder_ = 0;
    std::vector<Timer> timers_;
};

} // namespace tarnwell::test
