/*
 * Waits for background work by polling it against a deadline, and ends the process without static
 * destruction.
 */
#include "ProcessShutdown.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace tarnwell {

bool waitForBackgroundWork(Clock& clock, Clock::Duration limit, Clock::Duration step,
                           const std::function<bool()>& stillWorking, const std::function<void()>& serveMainThread) {
    const Clock::TimePoint deadline = clock.now() + limit;
    while (stillWorking()) {
        // Checked only after stillWorking, so even a zero limit asks once and finished work counts
        // as ended.
        if (clock.now() >= deadline) return false;
        serveMainThread();
        clock.sleepFor(step);
    }
    return true;
}

void leaveProcess(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace tarnwell
