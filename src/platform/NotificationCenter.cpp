/*
 * Keeps observers in one vector in registration order, and posts from a copy of the matching
 * callbacks.
 */
#include "platform/NotificationCenter.h"

namespace tarnwell {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string_view name,
                                                                  std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    // Tokens count up from 1 and are not handed out again, so a stale token cannot remove a later
    // observer.
    const ObserverToken token = nextToken_++;
    entries_.push_back({token, std::string(name), std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& entry) { return entry.token == token; });
}

// An observer removed while a post is under way may still be called by it; one added meanwhile
// waits for the next post.
void NotificationCenter::post(std::string_view name) {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.name == name) observers.push_back(entry.observer);
    }
    // Called without the lock so that an observer can register or remove observers.
    for (const auto& observer : observers) observer();
}

} // namespace tarnwell
