#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwell {

// Carries a sign-in callback URL from the instance the desktop starts for the callback's URL
// scheme (the .desktop scheme handler) to the running instance, over a per-user local socket:
// "signin.sock" in a folder of mode 0700 (by default xdg::runtimeDir()/tarnwell), the socket
// itself 0600. The listener accepts a message only from a peer of the same user id (SO_PEERCRED).
// One message per connection: the URL's bytes, then the end of the stream. All members are safe
// from any thread.
class SignInCallbackChannel {
public:
    using Handler = std::function<void(const std::string& url)>;

    // Longest URL carried; longer messages, and messages with control characters, are dropped.
    static constexpr std::size_t maxUrlBytes = 16 * 1024;
    // Whether the channel carries `url`: not empty, at most maxUrlBytes, no control characters.
    static bool isAcceptableUrl(const std::string& url);

    // A channel whose socket lives in `directory` (created 0700 when missing).
    explicit SignInCallbackChannel(std::filesystem::path directory = defaultDirectory());
    ~SignInCallbackChannel();  // stops listening
    SignInCallbackChannel(const SignInCallbackChannel&) = delete;
    SignInCallbackChannel& operator=(const SignInCallbackChannel&) = delete;

    // The process's channel in defaultDirectory().
    static SignInCallbackChannel& shared();
    static std::filesystem::path defaultDirectory();  // xdg::runtimeDir()/tarnwell

    // Starts listening on a thread of its own; each URL received is passed to `handler` on that
    // thread, one at a time. False when already listening, when another instance listens on the
    // socket, or when the folder is unsafe (not ours, a symlink, open to others) or the socket
    // cannot be made. A stale socket left by an instance that ended is replaced.
    bool listen(Handler handler);
    // Stops listening and removes the socket; returns when the handler no longer runs. The
    // handler must not call it.
    void stop();
    bool isListening() const;

    // Hands `url` to the instance listening on this channel. False when none listens, the
    // folder is unsafe, the URL is too long, or the message could not be written whole.
    bool send(const std::string& url) const;

    std::filesystem::path socketPath() const;

private:
    struct Listener;
    const std::filesystem::path directory_;
    mutable std::mutex mutex_;            // guards listener_
    std::unique_ptr<Listener> listener_;  // the running listener, none when not listening
};

} // namespace tarnwell
