#pragma once

#include "platform/MainThread.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwell::test {

// A main thread for tests: one loop thread that runs posted tasks in order. Construct it in a
// test (or fixture) and, where code uses MainThread::shared(), install() it.
class TestMainThread final : public MainThread {
public:
    TestMainThread();
    ~TestMainThread() override;  // runs what is queued, then stops the loop

    void post(std::function<void()> task) override;
    void runAndWait(std::function<void()> task) override;
    bool isCurrent() const override;

    // Waits until every task posted so far has run.
    void drain();

private:
    void loop();

    std::mutex mutex_;  // guards tasks_ and stopping_
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace tarnwell::test
