#pragma once

#include "viewmodel/SyncEnginePort.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarnwell::test {

// A sync engine whose runs last until the test releases them. syncOnce() returns at once while a
// run is going (as the engine does); runWithoutSyncRun() counts a stop when a run is going and
// waits for its end. Safe from any thread.
class HeldSyncEngine final : public SyncEnginePort {
public:
    ~HeldSyncEngine() override;  // releases every run and waits until no call is inside

    void syncOnce(bool deletionEnabled, ProgressHandler progress) override;
    void stopSync() override;
    void runWithoutSyncRun(const std::function<void()>& work) override;

    // Waits (real time) until a run is in progress; true if so.
    bool waitForRun(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Runs `beforeEnd` on the run's thread (say, to change records), then ends the run.
    void release(std::function<void()> beforeEnd = {});
    // The progress handler of the run in progress (call it on the main thread).
    ProgressHandler progress() const;

    bool running() const;
    int runs() const;
    int stops() const;
    bool lastDeletionFlag() const;

private:
    mutable std::mutex mutex_;  // guards every field below
    std::condition_variable changed_;
    bool running_ = false;
    bool released_ = false;
    bool closing_ = false;
    int inside_ = 0;
    int runs_ = 0;
    int stops_ = 0;
    bool lastDeletion_ = false;
    ProgressHandler progress_;
    std::function<void()> beforeEnd_;
};

} // namespace tarnwell::test
