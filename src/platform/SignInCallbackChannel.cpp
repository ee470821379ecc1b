/*
 * Carries one URL from a sending process to a listening one over a Unix stream socket. listen()
 * binds the socket and starts a thread on which loop() takes one connection at a time, receive()
 * reads it to the end of the stream and the handler gets the text. send() is the other end: it
 * connects, writes the bytes and shuts down its write side to mark the end. stop() takes the
 * Listener out under the mutex and destroys it, which wakes and joins the thread.
 */
#include "platform/SignInCallbackChannel.h"

#include "platform/LocalSocket.h"
#include "platform/XdgPaths.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace tarnwell {
namespace fs = std::filesystem;
using localsocket::connectTo;
using localsocket::isPrivateDirectory;
using localsocket::peerIsSameUser;
using localsocket::preparePrivateDirectory;
namespace {

constexpr const char* socketFileName = "signin.sock";
// Longest single wait for bytes in receive(), counted anew at each poll. Connections are served
// one after another, so without it a silent peer would hold up the rest.
constexpr int peerReadTimeoutMs = 5000;

} // namespace

// Bytes are compared as unsigned, so those of 0x80 and above pass; as negative signed values they
// would count as below 0x20.
bool SignInCallbackChannel::isAcceptableUrl(const std::string& url) {
    if (url.empty() || url.size() > maxUrlBytes) return false;
    for (unsigned char ch : url) {
        if (ch < 0x20 || ch == 0x7F) return false;
    }
    return true;
}

// Also cleans up after a listen() that gives up half way: descriptors still at -1 are skipped, and
// while device and inode are 0 a socket belonging to another instance does not match and stays.
struct SignInCallbackChannel::Listener {
    int listenFd = -1;
    int wakeFd = -1;  // eventfd: signalled to end the loop
    fs::path path;
    dev_t device = 0;  // identity of the socket file we made, so stop() removes only that one
    ino_t inode = 0;
    Handler handler;
    std::thread thread;

    ~Listener() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            // Nothing reads the eventfd, so it stays readable and ends whichever poll the thread
            // is in, the one in loop() or the one in receive(). The join must come before the
            // closes below, as the thread uses both descriptors.
            [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
            thread.join();
        }
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) ::unlink(path.c_str());
        if (listenFd >= 0) ::close(listenFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void loop() {
        for (;;) {
            pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Tested before the listening socket, so a stop wins over a connection that is already
            // waiting.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            std::optional<std::string> url = receive(connection);
            ::close(connection);
            if (url) handler(*url);
        }
    }

    // The message of one connection, when it comes from this user and is a plausible URL.
    std::optional<std::string> receive(int connection) {
        if (!peerIsSameUser(connection)) return std::nullopt;
        std::string message;
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, peerReadTimeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || fds[1].revents != 0) return std::nullopt;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            // End of stream is the only sign that the message is whole; a timeout, an error or a
            // wake-up drops what has arrived.
            if (got == 0) break;
            message.append(buffer, static_cast<std::size_t>(got));
            // Checked after each chunk, so the text never grows past 16384 + 4096 = 20480 bytes.
            if (message.size() > maxUrlBytes) return std::nullopt;
        }
        if (!isAcceptableUrl(message)) return std::nullopt;
        return message;
    }
};

SignInCallbackChannel::SignInCallbackChannel(fs::path directory) : directory_(std::move(directory)) {}

SignInCallbackChannel::~SignInCallbackChannel() { stop(); }

SignInCallbackChannel& SignInCallbackChannel::shared() {
    static SignInCallbackChannel channel(defaultDirectory());
    return channel;
}

fs::path SignInCallbackChannel::defaultDirectory() { return xdg::runtimeDir() / "tarnwell"; }

fs::path SignInCallbackChannel::socketPath() const { return directory_ / socketFileName; }

bool SignInCallbackChannel::listen(Handler handler) {
    std::lock_guard lock(mutex_);
    // The mutex is held to the end of the call, so two concurrent calls cannot both get past this
    // test.
    if (listener_) return false;
    if (!preparePrivateDirectory(directory_)) return false;

    auto listener = std::make_unique<Listener>();
    listener->path = socketPath();
    listener->handler = std::move(handler);
    sockaddr_un address {};
    if (!localsocket::address(listener->path, address)) return false;
    listener->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener->listenFd < 0) return false;

    auto bindSocket = [&] {
        return ::bind(listener->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    // bind() fails with EADDRINUSE whenever the path exists, even with no process behind it, so
    // the connection attempt below tells a live listener from a leftover.
    if (!bindSocket()) {
        if (errno != EADDRINUSE) return false;
        // Another instance is listening, or one that ended left its socket behind.
        if (const int fd = connectTo(listener->path); fd >= 0) {
            ::close(fd);
            return false;
        }
        struct stat st {};
        // lstat() does not follow links: only a socket owned by this user is removed, and anything
        // else at the path makes the call fail.
        if (lstat(listener->path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return false;
        ::unlink(listener->path.c_str());
        if (!bindSocket()) return false;
    }
    struct stat st {};
    // Done before ::listen(), so no connection can be made until the mode is 0600.
    if (::chmod(listener->path.c_str(), 0600) != 0 || lstat(listener->path.c_str(), &st) != 0) return false;
    listener->device = st.st_dev;
    listener->inode = st.st_ino;
    if (::listen(listener->listenFd, 8) != 0) return false;
    listener->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (listener->wakeFd < 0) return false;

    // Started last, when every field the loop reads is set. The raw pointer stays valid because
    // moving the unique_ptr does not move the Listener.
    listener->thread = std::thread([raw = listener.get()] { raw->loop(); });
    listener_ = std::move(listener);
    return true;
}

void SignInCallbackChannel::stop() {
    std::unique_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
    }
    // Runs without the mutex, since the join may wait for a handler that is itself calling
    // isListening().
    listener.reset();  // ends the loop and removes the socket
}

bool SignInCallbackChannel::isListening() const {
    std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

bool SignInCallbackChannel::send(const std::string& url) const {
    if (!isAcceptableUrl(url) || !isPrivateDirectory(directory_)) return false;
    const int fd = connectTo(socketPath());
    if (fd < 0) return false;
    // The URL can carry an authorization code: hand it only to a listener of this user.
    bool sent = peerIsSameUser(fd);
    std::size_t offset = 0;
    while (sent && offset < url.size()) {
        // May take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a closed peer into
        // an error instead of a SIGPIPE that could end the process.
        const ssize_t n = ::send(fd, url.data() + offset, url.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sent = false;
            break;
        }
        offset += static_cast<std::size_t>(n);
    }
    // Gives the listener its end of stream. True means the bytes were handed to the socket, not
    // that the handler has run.
    if (sent) sent = ::shutdown(fd, SHUT_WR) == 0;
    ::close(fd);
    return sent;
}

} // namespace tarnwell
