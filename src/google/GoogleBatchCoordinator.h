#pragma once

#include "core/SyncRecord.h"
#include "platform/Endpoints.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {

class AccessTokenProvider;
class Clock;
class DatabaseManager;
class GoogleAlbumManager;
class HttpClient;
class MainThread;
class NotificationCenter;
class SyncRunState;

// Turns upload tokens into media items with mediaItems:batchCreate: one request per batch of up
// to 25 items, sent when 25 items wait, 30 seconds after the first waiting item arrived, and at
// the end of every pass. Each item's result makes its record VERIFIED (with the media id) or
// FAILED; when the target album is full the album-limit settings choose between a new part
// album, a stop with the items kept STAGED, and a stop with the items FAILED and the
// googlePhotosAlbumLimitReached notification.
//
// Every member is safe from any thread. A flush takes its batch out of the buffer before it
// waits on anything, so several batch creations can be in flight at once, each with its own
// items; whoever runs a flush waits for the whole of it. The coordinator never fails towards its
// callers and writes its diagnostics to standard output only.
class GoogleBatchCoordinator {
public:
    struct Collaborators {
        DatabaseManager& db;
        HttpClient& http;
        AccessTokenProvider& tokens;
        GoogleAlbumManager& albums;
        SyncRunState& runState;  // the engine's run state, stopped when the album is full
        MainThread& mainThread;  // where the notification is posted
        NotificationCenter& notifications;
        Clock& clock;  // the flush timer
        Endpoints endpoints;
    };

    static constexpr int batchSize = 25;
    static constexpr std::chrono::seconds flushInterval{30};

    explicit GoogleBatchCoordinator(Collaborators collaborators);
    // Stops a flush timer that is still waiting (it flushes nothing) and waits for timer threads.
    ~GoogleBatchCoordinator();
    GoogleBatchCoordinator(const GoogleBatchCoordinator&) = delete;
    GoogleBatchCoordinator& operator=(const GoogleBatchCoordinator&) = delete;

    // The process's coordinator on the real collaborators and the engine's run state (defined
    // where the application is wired together).
    static GoogleBatchCoordinator& shared();

    // Adds an uploaded item. The call that brings the buffer to 25 items runs that batch's
    // creation, album-limit handling included, before it returns; otherwise the first item of a
    // batch arms the 30-second timer and the call returns at once.
    void enqueue(const std::string& token, const SyncRecord& record, const std::optional<std::string>& fileName);

    // The end-of-pass flush: sends what waits, then also waits for the batch creations that were
    // already in flight when it was called (a timer's flush, say), so that no item of the pass is
    // still STAGED on the way to becoming a media item when the pass ends.
    void forceFlush();

private:
    struct Item {
        std::string token;
        SyncRecord record;
        std::optional<std::string> fileName;
    };
    struct SendResult {
        bool limitReached = false;
        std::vector<Item> failedItems;  // refused because the album is full, in batch order
    };

    void flush(std::optional<std::uint64_t> timer = std::nullopt);
    void runTurns(std::vector<Item> batch);
    SendResult sendBatch(const std::vector<Item>& batch, const std::string& accessToken,
                         std::vector<bool>& verified);
    SendResult processResults(const std::string& body, const std::vector<Item>& batch, std::vector<bool>& verified);
    void handleTurnError(const std::exception_ptr& error, const std::vector<Item>& batch,
                         const std::vector<bool>& verified);
    void writeStatus(const Item& item, SyncStatus status, const std::optional<std::string>& remoteMediaID,
                     const std::optional<std::string>& error);
    void writeStatusIgnoringErrors(const Item& item, SyncStatus status, const std::optional<std::string>& error);

    void armTimerLocked();                 // called with mutex_ held
    void timerFinished(std::uint64_t timer);  // on the timer's thread, when it is done

    Collaborators c_;
    const std::string batchEndpoint_;

    std::mutex mutex_;  // guards buffer_, the timer fields and the in-flight bookkeeping
    std::condition_variable flushesChanged_;
    std::vector<Item> buffer_;
    std::optional<std::uint64_t> armedTimer_;     // the timer whose flush is still to come
    std::map<std::uint64_t, std::jthread> timers_;  // timer threads not yet joined
    std::vector<std::uint64_t> finishedTimers_;  // timers whose thread has done its work
    std::uint64_t nextTimer_ = 1;
    std::set<std::uint64_t> flushesInFlight_;
    std::uint64_t nextFlush_ = 1;
};

} // namespace tarnwell
