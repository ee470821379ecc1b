/*
 * Runs posted tasks in order on one thread, which sleeps on wake_ until there is work or a stop
 * request. The mutex guards the queue and the stop flag, and destruction joins the thread after
 * the queue empties.
 */
#include "support/TestMainThread.h"

#include <future>

namespace tarnwell::test {

TestMainThread::TestMainThread() : thread_([this] { loop(); }) {}

TestMainThread::~TestMainThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TestMainThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void TestMainThread::runAndWait(std::function<void()> task) {
    // Queuing here would deadlock, as the loop thread would wait for a task only it can run.
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    post([&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    // Blocking here keeps the captured references alive, and get() rethrows what the task threw.
    finished.get();
}

bool TestMainThread::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void TestMainThread::drain() { runAndWait([] {}); }

void TestMainThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;  // stopping, nothing left
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Runs the task unlocked so that it can post further tasks.
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace tarnwell::test
