#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace tarnwell {

// One running instance per user. The first start holds a lock file ("instance.lock") and
// answers "show" requests on a local socket ("instance.sock"), both in the sign-in channel's
// private folder (0700); the answer is sent from the main loop, so a second start can tell a
// running instance from one that hangs. Only peers of the same user are served.
class SingleInstance {
public:
    enum class Role { primary, secondary, unavailable };

    explicit SingleInstance(std::filesystem::path directory);
    ~SingleInstance();  // releases the lock, removes the socket
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock: primary when we got it, secondary when another instance holds it,
    // unavailable when the folder is unsafe or the lock cannot be made.
    Role acquire();

    // Primary only: calls `onShow` on the main loop for every show request. Needs a Qt event loop.
    bool listenForShowRequests(std::function<void()> onShow);

    // Secondary: asks the running instance to show its window; true when it answered within
    // `timeout`.
    bool requestShow(std::chrono::milliseconds timeout) const;

    std::filesystem::path socketPath() const { return directory_ / "instance.sock"; }

private:
    struct Server;
    const std::filesystem::path directory_;
    int lockFd_ = -1;
    std::unique_ptr<Server> server_;
};

} // namespace tarnwell
