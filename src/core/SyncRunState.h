#pragma once

#include <mutex>

namespace tarnwell {

// The sync engine's two run flags and the two stop requests. A stop request only sets the stop
// flag; the run tests it at its fixed points. Safe from any thread: the mutex is held only while
// a flag is read or written.
class SyncRunState {
public:
    // Starts a run when none is going: sets isRunning and clears isCancelled in one step.
    // Returns false (and changes nothing) when a run is already in progress.
    bool beginRun();
    // Ends the run; the stop flag stays as it is.
    void endRun();

    bool isRunning() const;
    bool isCancelled() const;

    // The user's stop command: sets the stop flag and writes its line to standard output.
    void stopSync();
    // The batch coordinator's stop when the target album is full.
    void stopSyncDueToAlbumLimit();
    // The engine's stop when the Google account turns out to be signed out. True when this
    // call set the flag (it was not set already).
    bool stopSyncDueToSignOut();

private:
    mutable std::mutex mutex_;  // guards both flags
    bool running_ = false;
    bool cancelled_ = false;
};

} // namespace tarnwell
