/*
 * Prepares and checks the folder a per-user socket lives in, builds the socket's address, and
 * connects to it or identifies the peer. preparePrivateDirectory creates what is missing, then
 * applies the same checks that isPrivateDirectory offers on its own. Failures come back as false
 * or -1, without a reason.
 */
#include "platform/LocalSocket.h"

#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwell::localsocket {
namespace fs = std::filesystem;

bool isSafeParent(const fs::path& parent) {
    struct stat st {};
    return lstat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 022) == 0;
}

bool isPrivateDirectory(const fs::path& directory) {
    struct stat st {};
    if (!isSafeParent(directory.parent_path()) || lstat(directory.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool preparePrivateDirectory(const fs::path& directory) {
    const fs::path parent = directory.parent_path();
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // ensureOwnerOnlyFolder returns a problem text, so a value here means failure; the parent is
    // checked before the folder is created inside it.
    if (!isSafeParent(parent) || ensureOwnerOnlyFolder(directory)) return false;
    return isPrivateDirectory(directory);
}

bool address(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
    // and one of 108 is refused.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peerIsSameUser(int fd) {
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == getuid();
}

int connectTo(const fs::path& path) {
    sockaddr_un socketAddress {};
    if (!address(path, socketAddress)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace tarnwell::localsocket
