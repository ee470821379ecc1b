#pragma once

#include "core/SyncCoordinator.h"
#include "support/ManualClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tarnwell::test {

// One sync run without deletion, with virtual time moved on whenever the engine waits (a
// back-off), bounded at 60 s of real time.
inline void syncInVirtualTime(SyncCoordinator& engine, ManualClock& clock) {
    using namespace std::chrono_literals;
    std::atomic<bool> done{false};
    std::jthread run([&] {
        engine.syncOnce(false, nullptr);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (clock.sleepers() > 0) clock.advance(1s);
        else std::this_thread::sleep_for(1ms);
    }
}

} // namespace tarnwell::test
