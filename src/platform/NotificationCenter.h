#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// Posted on the main thread, without an object, when Google reports the target album full and
// neither album-limit setting is on. The view model observes it for its whole life.
inline constexpr std::string_view googlePhotosAlbumLimitReached = "googlePhotosAlbumLimitReached";

// An in-process notification center: named notifications without an object or payload, and
// observers registered under a name. Safe from any thread; post() delivers on the thread that
// calls it, so a poster that wants main-thread delivery posts from the main thread.
class NotificationCenter {
public:
    using ObserverToken = std::uint64_t;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's notification center.
    static NotificationCenter& shared();

    // Calls `observer` for every later post of `name` until the token is removed.
    ObserverToken addObserver(std::string_view name, std::function<void()> observer);
    // The observer is not called by posts that start after this returns. Unknown tokens are
    // ignored.
    void removeObserver(ObserverToken token);

    // Calls every observer of `name`, in the order they were added, on the calling thread, and
    // returns when all have returned. Observers may add or remove observers.
    void post(std::string_view name);

private:
    struct Entry {
        ObserverToken token;
        std::string name;
        std::function<void()> observer;
    };

    std::mutex mutex_;  // guards entries_ and nextToken_
    std::vector<Entry> entries_;
    ObserverToken nextToken_ = 1;
};

} // namespace tarnwell
