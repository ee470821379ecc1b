#pragma once

#include <QObject>

#include <chrono>
#include <functional>

namespace tarnwell {

// The timers of the view model on the main loop (the return to idle after a run, the refresh
// after a source change, the transfer poll), behind a seam so tests run them in virtual time.
// Called on the main thread; callbacks run there. A timer ends with its context object.
class MainLoopTimers {
public:
    MainLoopTimers() = default;
    MainLoopTimers(const MainLoopTimers&) = delete;
    MainLoopTimers& operator=(const MainLoopTimers&) = delete;
    virtual ~MainLoopTimers() = default;

    // Calls `task` once, `delay` from now, unless `context` is destroyed first.
    virtual void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) = 0;
    // Calls `tick` every `interval` from now on until `context` is destroyed.
    virtual void repeat(std::chrono::milliseconds interval, QObject* context, std::function<void()> tick) = 0;

    // QTimer on the main loop, precise, no tolerance.
    static MainLoopTimers& qt();
};

} // namespace tarnwell
