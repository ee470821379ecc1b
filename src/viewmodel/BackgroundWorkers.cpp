/*
 * Runs each job on a thread of its own, with a shared flag that tells when its work has returned
 * and a shared count of those still running. Starting a job first joins the finished threads.
 */
#include "viewmodel/BackgroundWorkers.h"

namespace tarnwell {

BackgroundWorkers::BackgroundWorkers() : running_(std::make_shared<std::atomic<int>>(0)) {}

BackgroundWorkers::~BackgroundWorkers() { stopAndWait(); }

void BackgroundWorkers::start(std::function<void(std::stop_token)> work, bool wait) {
    reapFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    running_->fetch_add(1);
    Worker worker;
    worker.done = done;
    worker.wait = wait;
    // The thread holds its own references to the flag and the counter, since a detached worker may
    // outlive this object.
    worker.thread = std::jthread([work = std::move(work), done, running = running_](std::stop_token stop) {
        work(stop);
        running->fetch_sub(1);
        done->store(true);
    });
    workers_.push_back(std::move(worker));
}

int BackgroundWorkers::running() const { return running_->load(); }

void BackgroundWorkers::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();  // its work has returned: the thread is ending
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void BackgroundWorkers::stopAndWait() {
    // All are asked to stop before the first join, so they wind down side by side.
    for (Worker& worker : workers_) worker.thread.request_stop();
    for (Worker& worker : workers_) {
        if (worker.wait) worker.thread.join();
        else worker.thread.detach();
    }
    workers_.clear();
}

} // namespace tarnwell
