#pragma once

#include <filesystem>

struct sockaddr_un;

namespace tarnwell::localsocket {

// Pieces shared by the per-user local sockets (the sign-in callback channel, the single-instance
// socket): their private folder, their address and the check of the peer.

// The folder holding a socket's folder: a real directory, not a symbolic link (the fallback
// lives in /tmp, where another user could plant one), owned by us and not writable by others, so
// that nobody can swap the socket's folder.
bool isSafeParent(const std::filesystem::path& parent);
// A folder that is ours alone: a real directory (not a symlink) owned by this user with no
// access for group or others, in a safe parent.
bool isPrivateDirectory(const std::filesystem::path& directory);
// Creates the folder 0700 (and its parent, when missing, 0700 too) and checks both.
bool preparePrivateDirectory(const std::filesystem::path& directory);

// The AF_UNIX address of `path`; false when the path does not fit.
bool address(const std::filesystem::path& path, sockaddr_un& address);
// Whether the process at the other end of the connected socket `fd` runs as this user (SO_PEERCRED).
bool peerIsSameUser(int fd);
// A connected stream socket to `path` (close-on-exec), or -1.
int connectTo(const std::filesystem::path& path);

} // namespace tarnwell::localsocket
