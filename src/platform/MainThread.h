#pragma once

#include <functional>

namespace tarnwell {

// The application's main thread, where everything described as running on the main thread goes
// (the OAuth manager, the progress callback of a sync run, notifications). The Qt application
// implements it with its event loop; tests use TestMainThread from tests/support.
// post() and runAndWait() may be called from any thread.
class MainThread {
public:
    MainThread() = default;
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;
    virtual ~MainThread() = default;

    // Queues `task` to run on the main thread and returns at once.
    virtual void post(std::function<void()> task) = 0;

    // Runs `task` on the main thread and returns when it has returned. When called on the main
    // thread itself the task runs at once, inline.
    virtual void runAndWait(std::function<void()> task) = 0;

    // True when the calling thread is the main thread.
    virtual bool isCurrent() const = 0;

    // The process's main thread. Until the application installs its own, tasks run inline on the
    // calling thread (a process without an event loop has nothing else to run them).
    static MainThread& shared();
    // Installs the process's main thread; it must outlive every later use.
    static void install(MainThread& mainThread);
};

} // namespace tarnwell
