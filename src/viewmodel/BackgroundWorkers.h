#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarnwell {

// The worker threads of the view model's commands. Each worker is a std::jthread that gets a
// stop token; finished workers are joined when the next one starts.
//
// Destruction (or stopAndWait()) requests every worker to stop, waits for the ones started with
// `wait` set and detaches the others: a sync run may take long and calls back to the main thread
// through runAndWait, so the main thread must never join it. A detached worker may only touch
// objects that outlive it. Owner's thread only, except running().
class BackgroundWorkers {
public:
    BackgroundWorkers();
    ~BackgroundWorkers();
    BackgroundWorkers(const BackgroundWorkers&) = delete;
    BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;

    void start(std::function<void(std::stop_token)> work, bool wait = true);
    // Workers whose work has not returned yet.
    int running() const;
    void stopAndWait();

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
        bool wait = true;
    };
    void reapFinished();

    std::shared_ptr<std::atomic<int>> running_;
    std::list<Worker> workers_;
};

} // namespace tarnwell
