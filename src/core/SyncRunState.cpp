#include "core/SyncRunState.h"

#include "platform/Console.h"

#include <utility>

namespace tarnwell {

bool SyncRunState::beginRun() {
    std::lock_guard lock(mutex_);
    if (running_) return false;
    running_ = true;
    // Without this, a stop request left from the previous run would cancel the new one at once.
    cancelled_ = false;
    return true;
}

void SyncRunState::endRun() {
    std::lock_guard lock(mutex_);
    running_ = false;
}

bool SyncRunState::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

bool SyncRunState::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SyncRunState::stopSync() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    printLine("[Sync] Eşitleme kullanıcı tarafından durduruldu");
}

void SyncRunState::stopSyncDueToAlbumLimit() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    printLine("[Sync] 🛑 Albüm sınırı nedeniyle eşitleme otomatik durduruldu");
}

bool SyncRunState::stopSyncDueToSignOut() {
    std::lock_guard lock(mutex_);
    return !std::exchange(cancelled_, true);
}

} // namespace tarnwell
