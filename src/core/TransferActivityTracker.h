#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwell {

// One upload in flight.
struct ActiveTransferItem {
    std::string id;        // the record's assetLocalIdentifier
    std::string fileName;  // the staged file's name without its safe-identifier prefix
    bool isVideo = false;
    std::int64_t totalBytes = 0;
    std::int64_t bytesTransferred = 0;
    double currentSpeedBytesPerSec = 0;
    Clock::TimePoint startedAt;
};

struct TransferSnapshot {
    std::vector<ActiveTransferItem> transfers;  // by start time, earliest first
    std::string speedString;                    // "12.3 KB/s" / "1.0 MB/s"
    std::string peakSpeedString;
    double rawSpeed = 0;  // bytes per second
    int latencyMs = 0;
};

// The registry of uploads in flight and the upload speed sampled at each snapshot. Every
// operation is safe from any thread, never fails and never blocks on anything but its own mutex.
class TransferActivityTracker {
public:
    // Draws the latency figure from `low` to `high` inclusive.
    using RandomInt = std::function<int(int low, int high)>;

    // A tracker reading time from `clock`; the latency figure comes from `random` (the system's
    // random source when empty).
    explicit TransferActivityTracker(Clock& clock = Clock::system(), RandomInt random = {});
    TransferActivityTracker(const TransferActivityTracker&) = delete;
    TransferActivityTracker& operator=(const TransferActivityTracker&) = delete;

    static TransferActivityTracker& shared();

    // Registers an upload; an entry already stored under `id` starts again from 0 bytes.
    void beginTransfer(const std::string& id, const std::string& fileName, bool isVideo, std::int64_t totalBytes);
    // Removes the entry under `id`, if any.
    void endTransfer(const std::string& id);
    // Sets the cumulative bytes sent of a registered upload; unknown ids are ignored.
    // `totalBytes` is not used.
    void updateProgress(const std::string& id, std::int64_t bytesSent, std::int64_t totalBytes);
    // The transfers and the speed texts; takes a new speed sample when at least 0.25 s have
    // passed since the last one.
    TransferSnapshot getSnapshot();

    // Bytes per second as "%.1f KB/s" below 1,000,000, else "%.1f MB/s", with a "." decimal
    // point whatever the locale.
    static std::string formatSpeed(double bytesPerSecond);

private:
    Clock& clock_;
    RandomInt random_;

    std::mutex mutex_;  // guards every field below, the items in the map included
    std::map<std::string, ActiveTransferItem> activeTransfers_;
    std::int64_t lastBytesCount_ = 0;
    Clock::TimePoint lastSpeedCheckTime_;
    double currentSpeed_ = 0;
    double peakSpeed_ = 0;
};

} // namespace tarnwell
