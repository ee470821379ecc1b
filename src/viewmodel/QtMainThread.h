#pragma once

#include "platform/MainThread.h"

#include <QObject>

#include <functional>

namespace tarnwell {

// The main thread on the Qt event loop: the thread that builds it (the GUI thread, with a
// QCoreApplication) runs the posted tasks in order from its event loop.
//
// post() is safe from any thread; a task posted after the object is gone is dropped.
// runAndWait() from another thread blocks until the loop has run the task (an exception it throws
// is rethrown in the caller); the loop must be running, or be run by the caller's peer, until
// then. On the main thread itself it runs the task inline. The object must outlive every caller
// that may still wait in runAndWait().
class QtMainThread final : public MainThread {
public:
    QtMainThread();
    ~QtMainThread() override;

    void post(std::function<void()> task) override;
    void runAndWait(std::function<void()> task) override;
    bool isCurrent() const override;

private:
    QObject* receiver_;  // lives on the main thread; the posted tasks are its events
};

} // namespace tarnwell
