/*
 * Implements the timer interface on QTimer and hands out one shared instance.
 */
#include "viewmodel/MainLoopTimers.h"

#include <QTimer>

namespace tarnwell {
namespace {

class QtTimers final : public MainLoopTimers {
public:
    void singleShot(std::chrono::milliseconds delay, QObject* context, std::function<void()> task) override {
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(task));
    }
    void repeat(std::chrono::milliseconds interval, QObject* context, std::function<void()> tick) override {
        // The context becomes the timer's parent and so its owner: destroying the context deletes
        // the timer and ends the ticks.
        auto* timer = new QTimer(context);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(interval);
        QObject::connect(timer, &QTimer::timeout, context, std::move(tick));
        timer->start();
    }
};

} // namespace

MainLoopTimers& MainLoopTimers::qt() {
    // Built on the first call and kept until the process exits.
    static QtTimers timers;
    return timers;
}

} // namespace tarnwell
