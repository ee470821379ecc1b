/*
 * Keeps the uploads in flight in a map and turns their byte totals into a speed. Uploads report
 * through beginTransfer, updateProgress and endTransfer, but no speed is measured until
 * getSnapshot runs, so sampling follows the pace of its callers. The last sample, the current
 * speed and the peak belong to the tracker and are shared by everyone who takes snapshots from it.
 */
#include "core/TransferActivityTracker.h"

#include "platform/Random.h"

#include <algorithm>
#include <charconv>

namespace tarnwell {
namespace {

constexpr double kSampleWindowSeconds = 0.25;

// One decimal place with a "." separator: std::to_chars ignores the C and C++ locales.
std::string oneDecimal(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

} // namespace

// The clock is held by reference and must outlive the tracker.
TransferActivityTracker::TransferActivityTracker(Clock& clock, RandomInt random)
    : clock_(clock), random_(random ? std::move(random) : RandomInt(randomInt)), lastSpeedCheckTime_(clock.now()) {}

TransferActivityTracker& TransferActivityTracker::shared() {
    static TransferActivityTracker tracker;
    return tracker;
}

void TransferActivityTracker::beginTransfer(const std::string& id, const std::string& fileName, bool isVideo,
                                            std::int64_t totalBytes) {
    std::lock_guard lock(mutex_);
    activeTransfers_[id] = ActiveTransferItem{id, fileName, isVideo, totalBytes, 0, 0, clock_.now()};
}

void TransferActivityTracker::endTransfer(const std::string& id) {
    std::lock_guard lock(mutex_);
    activeTransfers_.erase(id);
}

void TransferActivityTracker::updateProgress(const std::string& id, std::int64_t bytesSent, std::int64_t) {
    std::lock_guard lock(mutex_);
    auto it = activeTransfers_.find(id);
    if (it != activeTransfers_.end()) it->second.bytesTransferred = bytesSent;
}

TransferSnapshot TransferActivityTracker::getSnapshot() {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint now = clock_.now();
    const double elapsed = std::chrono::duration<double>(now - lastSpeedCheckTime_).count();

    std::int64_t sum = 0;
    for (const auto& [id, item] : activeTransfers_) sum += item.bytesTransferred;

    // An earlier call leaves speed, byte baseline and time untouched, so the next sample covers
    // the whole span. The test also keeps the divisor below above zero.
    if (elapsed >= kSampleWindowSeconds) {
        // The sum falls when an upload leaves the map or restarts, and such a drop counts as 0.
        // Otherwise 512,000 more bytes in 0.5 s give 1,024,000 bytes per second.
        const std::int64_t difference = std::max<std::int64_t>(sum - lastBytesCount_, 0);
        currentSpeed_ = static_cast<double>(difference) / elapsed;
        peakSpeed_ = std::max(peakSpeed_, currentSpeed_);
        lastBytesCount_ = sum;
        lastSpeedCheckTime_ = now;
    }

    TransferSnapshot snapshot;
    for (const auto& [id, item] : activeTransfers_) snapshot.transfers.push_back(item);
    // The map yields items in id order, and the stable sort keeps that order for equal start
    // times.
    std::stable_sort(snapshot.transfers.begin(), snapshot.transfers.end(),
                     [](const ActiveTransferItem& a, const ActiveTransferItem& b) { return a.startedAt < b.startedAt; });
    snapshot.latencyMs = activeTransfers_.empty() ? 32 : 25 + random_(0, 20);
    snapshot.speedString = formatSpeed(currentSpeed_);
    snapshot.peakSpeedString = formatSpeed(peakSpeed_);
    snapshot.rawSpeed = currentSpeed_;
    return snapshot;
}

std::string TransferActivityTracker::formatSpeed(double bytesPerSecond) {
    // The switch is at a decimal million while the divisors are binary: 999,999 gives "976.6 KB/s"
    // and 1,000,000 gives "1.0 MB/s".
    if (bytesPerSecond < 1'000'000) return oneDecimal(bytesPerSecond / 1024) + " KB/s";
    return oneDecimal(bytesPerSecond / 1'048'576) + " MB/s";
}

} // namespace tarnwell
