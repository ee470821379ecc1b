#pragma once

#include "core/SyncCoordinator.h"
#include "core/SyncRunState.h"
#include "platform/Clock.h"

#include <chrono>
#include <functional>

namespace tarnwell {

// The two calls of the sync engine that the view model makes, behind a port so tests can hold a
// run's timing. Safe from any thread.
class SyncEnginePort {
public:
    using ProgressHandler = SyncCoordinator::ProgressHandler;

    SyncEnginePort() = default;
    SyncEnginePort(const SyncEnginePort&) = delete;
    SyncEnginePort& operator=(const SyncEnginePort&) = delete;
    virtual ~SyncEnginePort() = default;

    // One run with progress reports on the main thread; blocks its (worker) caller until the run
    // ends, or returns at once when a run is already going.
    virtual void syncOnce(bool deletionEnabled, ProgressHandler progress) = 0;
    // Sets the engine's stop flag; returns at once.
    virtual void stopSync() = 0;
    // Stops a run in progress, waits until it has ended and runs `work` while no run can start
    // (the engine's run slot is held); blocks its (worker) caller meanwhile. For changes of the
    // pending records that must not happen under a run's feet.
    virtual void runWithoutSyncRun(const std::function<void()>& work) = 0;
};

// The port on the real engine and its run state.
class CoordinatorSyncEngine final : public SyncEnginePort {
public:
    CoordinatorSyncEngine(SyncCoordinator& engine, SyncRunState& runState, Clock& clock)
        : engine_(engine), runState_(runState), clock_(clock) {}

    void syncOnce(bool deletionEnabled, ProgressHandler progress) override {
        engine_.syncOnce(deletionEnabled, std::move(progress));
    }
    void stopSync() override { engine_.stopSync(); }

    void runWithoutSyncRun(const std::function<void()>& work) override {
        // The run state has no wait of its own: look again every 20 ms. A run started meanwhile
        // (by the library observer) is stopped too.
        while (!runState_.beginRun()) {
            if (!runState_.isCancelled()) engine_.stopSync();
            clock_.sleepFor(std::chrono::milliseconds(20));
        }
        struct EndRun {
            SyncRunState& state;
            ~EndRun() { state.endRun(); }
        } endRun{runState_};
        work();
    }

private:
    SyncCoordinator& engine_;
    SyncRunState& runState_;
    Clock& clock_;
};

} // namespace tarnwell
