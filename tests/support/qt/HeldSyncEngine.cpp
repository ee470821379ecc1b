/*
 * Blocks a run inside syncOnce() until release() or the destructor sets released_, with running_
 * as the single slot that runs and runWithoutSyncRun() compete for, and inside_ counting the calls
 * the destructor must outlast.
 */
#include "support/qt/HeldSyncEngine.h"

namespace tarnwell::test {

HeldSyncEngine::~HeldSyncEngine() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    released_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return inside_ == 0; });
}

void HeldSyncEngine::syncOnce(bool deletionEnabled, ProgressHandler progress) {
    std::unique_lock lock(mutex_);
    if (running_) return;
    ++inside_;
    running_ = true;
    // Forgets a release made before this run, so a test calls waitForRun() first. Once the
    // destructor has begun this is true, and a late run cannot block it.
    released_ = closing_;
    ++runs_;
    lastDeletion_ = deletionEnabled;
    progress_ = std::move(progress);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    std::function<void()> beforeEnd = std::move(beforeEnd_);
    beforeEnd_ = nullptr;
    // beforeEnd may call the getters, which take this same non-recursive mutex. running_ stays
    // true meanwhile, so other runs are still refused.
    lock.unlock();
    if (beforeEnd) beforeEnd();
    lock.lock();
    running_ = false;
    progress_ = nullptr;
    --inside_;
    changed_.notify_all();
}

void HeldSyncEngine::stopSync() {
    std::lock_guard lock(mutex_);
    ++stops_;
}

void HeldSyncEngine::runWithoutSyncRun(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    ++inside_;
    if (running_) ++stops_;
    changed_.wait(lock, [&] { return !running_; });
    running_ = true;
    lock.unlock();
    work();
    lock.lock();
    running_ = false;
    --inside_;
    changed_.notify_all();
}

bool HeldSyncEngine::waitForRun(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The handler test leaves out runWithoutSyncRun(), which also sets running_ but stores no
    // handler; a run given an empty handler is not seen either.
    return changed_.wait_for(lock, timeout, [&] { return running_ && progress_ != nullptr; });
}

void HeldSyncEngine::release(std::function<void()> beforeEnd) {
    std::lock_guard lock(mutex_);
    beforeEnd_ = std::move(beforeEnd);
    released_ = true;
    changed_.notify_all();
}

SyncEnginePort::ProgressHandler HeldSyncEngine::progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
}

bool HeldSyncEngine::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int HeldSyncEngine::runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
}

int HeldSyncEngine::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

bool HeldSyncEngine::lastDeletionFlag() const {
    std::lock_guard lock(mutex_);
    return lastDeletion_;
}

} // namespace tarnwell::test
