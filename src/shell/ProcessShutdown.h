#pragma once

#include "platform/Clock.h"

#include <chrono>
#include <functional>

namespace tarnwell {

// The end of the application's process once its event loop has returned. Background work (the
// library observer's scan and staging, a sync run, an upload) runs on threads that use the
// process's shared services; those are function-local statics, and destroying them under a
// thread that still works crashes the process. So the work is asked to stop, given a bounded
// time to end, and the process then leaves without running static destructors. What it cut
// short is what a crash leaves, which the next start repairs (an UPLOADING row goes back to
// STAGED, partial staging files are swept).

// How long the end waits for background work.
inline constexpr std::chrono::seconds kBackgroundWorkGrace{3};

// Calls `stillWorking` until it returns false or `limit` of `clock` time has passed; between
// two calls it runs `serveMainThread` (the workers may wait for the main thread) and sleeps
// `step` on `clock`. True when the work ended in time. Main thread only.
bool waitForBackgroundWork(Clock& clock, Clock::Duration limit, Clock::Duration step,
                           const std::function<bool()>& stillWorking, const std::function<void()>& serveMainThread);

// Flushes standard output and standard error and ends the process with `code` at once: no
// static destructor and no atexit handler runs. The log file needs no flush (every line is
// written whole as it is logged).
[[noreturn]] void leaveProcess(int code);

} // namespace tarnwell
