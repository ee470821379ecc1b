/*
 * Keeps one primary instance per directory with a file lock, and lets a later start ask that
 * instance to show its window over a Unix socket. acquire() comes first and decides the role; only
 * the lock's holder can listen, and a secondary calls requestShow(). The exchange is one line each
 * way: "show" is answered with "ok" after the callback has run.
 */
#include "SingleInstance.h"

#include "platform/LocalSocket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwell {
namespace fs = std::filesystem;
using localsocket::peerIsSameUser;
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kAnswer[] = "ok\n";
// The request is read inside the notifier's callback, so a client that connects and stays silent
// holds up that event loop for this long.
constexpr int kRequestReadTimeoutMs = 1000;

// Waits up to `timeoutMs` for `fd` to become readable and reads what is there.
std::string readWithin(int fd, int timeoutMs) {
    std::string text;
    char buffer[64];
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        // On a timeout or an error the text read so far is returned; the callers compare it with
        // the whole expected line, so a partial one counts as no message.
        if (ready <= 0) return text;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find('\n') != std::string::npos || text.size() > 64) return text;
    }
}

} // namespace

// The listening socket with its notifier and path. The notifier goes before the descriptor is
// closed, so it does not watch a closed or reused number. Early returns in listenForShowRequests
// rely on this destructor to clean up.
struct SingleInstance::Server {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    fs::path path;
    ~Server() {
        notifier.reset();
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
    }
};

SingleInstance::SingleInstance(fs::path directory) : directory_(std::move(directory)) {}

SingleInstance::~SingleInstance() {
    // The socket file is removed while the lock is still held; after the lock is released, the
    // path may belong to a new primary.
    server_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
}

SingleInstance::Role SingleInstance::acquire() {
    if (!localsocket::preparePrivateDirectory(directory_)) return Role::unavailable;
    const fs::path lockPath = directory_ / "instance.lock";
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) return Role::unavailable;
    // The kernel drops the lock when its holder ends, even by a crash, so a lock file left behind
    // does not block the next start.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return Role::primary;
    // Saved first because close may change errno, which tells a lock held elsewhere (EWOULDBLOCK)
    // from a real failure.
    const int error = errno;
    ::close(lockFd_);
    lockFd_ = -1;
    return error == EWOULDBLOCK ? Role::secondary : Role::unavailable;
}

bool SingleInstance::listenForShowRequests(std::function<void()> onShow) {
    if (lockFd_ < 0 || server_) return false;
    auto server = std::make_unique<Server>();
    server->path = socketPath();
    sockaddr_un address {};
    if (!localsocket::address(server->path, address)) return false;
    ::unlink(server->path.c_str());  // we hold the lock: a socket left here is stale
    server->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (server->fd < 0) return false;
    if (::bind(server->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    if (::chmod(server->path.c_str(), 0600) != 0 || ::listen(server->fd, 8) != 0) return false;
    server->notifier = std::make_unique<QSocketNotifier>(server->fd, QSocketNotifier::Read);
    const int listenFd = server->fd;
    QObject::connect(server->notifier.get(), &QSocketNotifier::activated, server->notifier.get(), [listenFd, onShow] {
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        const bool show = peerIsSameUser(connection) && readWithin(connection, kRequestReadTimeoutMs) == kShowRequest;
        if (show) {
            // Runs before the answer, so "ok" tells the other start that the request was carried
            // out.
            onShow();
            [[maybe_unused]] auto sent = ::send(connection, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        }
        ::close(connection);
    });
    server_ = std::move(server);
    return true;
}

bool SingleInstance::requestShow(std::chrono::milliseconds timeout) const {
    const int fd = localsocket::connectTo(socketPath());
    if (fd < 0) return false;
    bool answered = false;
    if (peerIsSameUser(fd) &&
        ::send(fd, kShowRequest, sizeof kShowRequest - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kShowRequest - 1)) {
        // No answer in time, or a different one, leaves `answered` false.
        answered = readWithin(fd, static_cast<int>(timeout.count())) == kAnswer;
    }
    ::close(fd);
    return answered;
}

} // namespace tarnwell
