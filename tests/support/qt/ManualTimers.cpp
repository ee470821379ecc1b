/*
 * Fires timers from an unsorted vector: advance() repeatedly picks the earliest deadline, moves
 * now_ to it and runs the task, with nextOrder_ settling ties.
 */
#include "support/qt/ManualTimers.h"

#include <algorithm>

namespace tarnwell::test {

void ManualTimers::singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) {
    timers_.push_back({now_ + delay, std::chrono::milliseconds(0), context, std::move(task), nextOrder_++});
}

void ManualTimers::repeat(std::chrono::milliseconds interval, QObject* context, std::function<void()> tick) {
    timers_.push_back({now_ + interval, interval, context, std::move(tick), nextOrder_++});
}

void ManualTimers::advance(std::chrono::milliseconds by) {
    const std::chrono::milliseconds target = now_ + by;
    for (;;) {
        // Repeated on each pass, since a task may delete the context of another timer.
        std::erase_if(timers_, [](const Timer& timer) { return timer.context.isNull(); });
        auto next = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == timers_.end() || next->due > target) break;
        now_ = next->due;
        // A copy, because the erase below, or a task that adds timers, can invalidate next and the
        // function it points to.
        std::function<void()> task = next->task;
        if (next->interval.count() > 0) {
            // With a 100 ms interval, advance(250) from 0 ticks at 100 and 200 and leaves due at
            // 300.
            next->due += next->interval;
            next->order = nextOrder_++;
        } else {
            timers_.erase(next);
        }
        task();  // may add timers
    }
    now_ = target;
}

std::size_t ManualTimers::pending() const {
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(),
                                                  [](const Timer& timer) { return !timer.context.isNull(); }));
}

} // namespace tarnwell::test
