/*
 * Moves one file into a trash folder on its own file system and writes the matching information
 * file, so the move is a rename and no bytes are copied. moveToTrash first picks the folder: the
 * home trash when it shares the file's device, otherwise one at the mount point. It then tries
 * candidate names in turn. For each it reserves the information file, fills and flushes it, and
 * only then renames the file. A failure after the reservation removes the information file again.
 */
#include "platform/FreedesktopTrash.h"

#include "platform/FolderScanner.h"
#include "platform/PrivateFiles.h"
#include "platform/XdgPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwell {
namespace fs = std::filesystem;
namespace {

// Leaves room for the information file's longer name: 255 bytes less the 10 of ".trashinfo" gives
// 245.
constexpr std::size_t kMaxTrashName = 255 - std::char_traits<char>::length(".trashinfo");
constexpr int kMaxAttempts = 10000;

std::string failure(const fs::path& file, const std::string& reason) {
    return "Cannot move '" + displayName(file.filename().string()) + "' to the trash: " + reason;
}

// Climbs towards the root until a path exists, so a trash folder not yet created is judged by the
// file system it would be created on. None when not even the last ancestor can be read.
std::optional<dev_t> deviceOfNearestFolder(fs::path path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) return st.st_dev;
        if (!path.has_relative_path()) return std::nullopt;
        path = path.parent_path();
    }
}

// The top folder of the file system holding `folder` (its mount point).
fs::path topOfFileSystem(fs::path folder, dev_t device) {
    // Stops at the last folder whose parent is still on `device`: for a disk mounted at
    // /media/disk, /media/disk/a/b climbs to /media/disk, because /media has another device. A
    // parent that cannot be examined also ends the climb.
    while (folder.has_relative_path()) {
        const fs::path parent = folder.parent_path();
        struct stat st {};
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
        folder = parent;
    }
    return folder;
}

// Makes or accepts a trash folder with its files/ and info/: each must be a real folder of ours,
// closed to others, or another user could read or remove what we put there. Returns the problem.
std::optional<std::string> ensureTrashFolders(const fs::path& trash, bool createParents) {
    if (createParents) {
        std::error_code ignored;
        fs::create_directories(trash.parent_path(), ignored);
    }
    // The trash folder comes first because the other two lie inside it; the first problem ends the
    // check.
    for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
        if (auto problem = ensureOwnerOnlyFolder(folder)) return problem;
    }
    return std::nullopt;
}

// Cuts `text` to at most `size` bytes without splitting a UTF-8 sequence.
std::string cutBytes(const std::string& text, std::size_t size) {
    if (text.size() <= size) return text;
    // text[end] is the first byte dropped. If it continues a sequence, the cut moves back to that
    // sequence's start: "aé" (61 C3 A9) cut to 2 bytes becomes "a", not "a" with half a letter.
    std::size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The attempt-th name tried for `name` in the trash: the name itself, then "stem.N.ext".
std::string candidateName(const std::string& name, int attempt) {
    const std::size_t dot = name.rfind('.');
    // A dot in first place does not start an extension: ".profile" becomes ".profile.2" on the
    // second attempt, while "photo.jpg" becomes "photo.2.jpg".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    std::string suffix;
    if (attempt != 1) suffix.append(".").append(std::to_string(attempt));
    // An extension this long leaves no room for a stem, and the unsigned subtraction below would
    // wrap round. The whole name is then cut and the suffix goes at the end.
    if (extension.size() + suffix.size() >= kMaxTrashName) return cutBytes(name, kMaxTrashName - suffix.size()) + suffix;
    return cutBytes(stem, kMaxTrashName - suffix.size() - extension.size()) + suffix + extension;
}

std::string deletionDate(Clock& clock) {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Writes until all bytes are taken, since one write may accept only part of them. An interrupted
// call is repeated.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Flushes the folder's entries so that a finished rename survives a crash. Failures are ignored:
// the file has already moved by then.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean that the flag or the call is not supported; others, EEXIST among
    // them, go to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: the name was checked free just before.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        // Reports a taken name just as renameat2 does, so that moveToTrash goes on to the next
        // candidate.
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

} // namespace

FreedesktopTrash::FreedesktopTrash(Clock& clock, fs::path homeTrash) : clock_(clock), homeTrash_(std::move(homeTrash)) {}

std::string FreedesktopTrash::encodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        // Unsigned, so that bytes from 0x80 up give valid indexes into `hex`: "é" (C3 A9) becomes
        // "%C3%A9", and a space "%20".
        const unsigned char b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           b == '-' || b == '_' || b == '.' || b == '~' || b == '/';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[b >> 4];
            encoded += hex[b & 0x0F];
        }
    }
    return encoded;
}

FreedesktopTrash::Result FreedesktopTrash::moveToTrash(const fs::path& given) {
    Result result;
    std::error_code error;
    // The path is made absolute and "." and ".." are removed by text alone, without resolving
    // links. The mount point search and the recorded path both start from this form.
    const fs::path file = fs::absolute(given, error).lexically_normal();
    struct stat st {};
    if (error || ::lstat(file.c_str(), &st) != 0) {
        result.error = failure(given, error ? error.message() : std::strerror(errno));
        return result;
    }
    if (S_ISDIR(st.st_mode)) {
        result.error = failure(file, "it is a folder");
        return result;
    }

    // The trash on the file's own file system, so that the move is a rename.
    const fs::path home = homeTrash_.empty() ? xdg::dataHome() / "Trash" : homeTrash_;
    fs::path trash;
    std::string recordedPath = file.string();
    // An unknown device is an empty optional, which never equals st_dev, so that case also takes
    // the other branch.
    if (deviceOfNearestFolder(home) == st.st_dev) {
        if (auto problem = ensureTrashFolders(home, true)) {
            result.error = failure(file, "the trash folder cannot be used: " + displayName(*problem));
            return result;
        }
        trash = home;
    } else {
        const fs::path top = topOfFileSystem(file.parent_path(), st.st_dev);
        const std::string uid = std::to_string(::getuid());
        // "$topdir/.Trash/$uid" only inside an administrator's ".Trash": a real folder (not a link)
        // with the sticky bit, so nobody can rename our folder away; else "$topdir/.Trash-$uid".
        std::vector<std::string> problems;
        struct stat shared {};
        const fs::path sharedTrash = top / ".Trash";
        if (::lstat(sharedTrash.c_str(), &shared) == 0) {
            if (!S_ISDIR(shared.st_mode)) problems.push_back(sharedTrash.string() + ": is not a folder");
            else if (!(shared.st_mode & S_ISVTX)) problems.push_back(sharedTrash.string() + ": has no sticky bit");
            else if (auto problem = ensureTrashFolders(sharedTrash / uid, false)) problems.push_back(*problem);
            else trash = sharedTrash / uid;
        }
        // Reached with `trash` still empty when the shared folder is missing or was refused. Its
        // problem is kept and is reported only if this second choice fails too.
        if (trash.empty()) {
            if (auto problem = ensureTrashFolders(top / (".Trash-" + uid), false)) problems.push_back(*problem);
            else trash = top / (".Trash-" + uid);
        }
        if (trash.empty()) {
            std::string reasons;
            for (const std::string& problem : problems) reasons += (reasons.empty() ? "" : "; ") + displayName(problem);
            result.error = failure(file, "no trash folder of this user on its file system (" + reasons + ")");
            return result;
        }
        // Outside the home trash the path is recorded relative to the mount point, so it still
        // holds when the disk is mounted elsewhere: /media/disk/pics/a.jpg is recorded as
        // "pics/a.jpg".
        recordedPath = file.lexically_relative(top).string();
    }

    const std::string info = "[Trash Info]\nPath=" + encodePath(recordedPath) + "\nDeletionDate=" + deletionDate(clock_) + "\n";
    const std::string name = file.filename().string();
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        const std::string trashName = candidateName(name, attempt);
        const fs::path infoFile = trash / "info" / (trashName + ".trashinfo");
        const fs::path trashedFile = trash / "files" / trashName;
        // The .trashinfo is made first and exclusively: it reserves the name.
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // The name is already reserved or in use; other errors would not be cured by another
            // name.
            if (errno == EEXIST) continue;
            result.error = failure(file, std::string("its trash information cannot be written: ") + std::strerror(errno));
            return result;
        }
        struct stat taken {};
        if (::lstat(trashedFile.c_str(), &taken) == 0) {  // a file left in the trash without information
            ::close(fd);
            ::unlink(infoFile.c_str());
            // The reservation just made is given back, so no information file is left describing a
            // file it does not belong to.
            continue;
        }
        // The information is flushed before the file leaves its place, and errno is saved at once
        // because the calls below may change it.
        bool written = writeAll(fd, info) && ::fsync(fd) == 0;
        int writeError = written ? 0 : errno;
        // Closing can report a write error that was delayed until then. An earlier error is kept
        // in preference to this one.
        if (::close(fd) != 0 && written) {
            written = false;
            writeError = errno;
        }
        if (!written) {
            ::unlink(infoFile.c_str());
            result.error = failure(file, std::string("its trash information cannot be written: ") + std::strerror(writeError));
            return result;
        }
        if (!renameNoReplace(file, trashedFile)) {
            // Saved before the unlink, which can overwrite errno.
            const int moveError = errno;
            ::unlink(infoFile.c_str());
            if (moveError == EEXIST) continue;
            result.error = failure(file, std::strerror(moveError));
            return result;
        }
        // The rename changed two folders: one gained the entry and the other lost it, so both are
        // flushed.
        syncFolder(trash / "files");
        syncFolder(file.parent_path());
        result.ok = true;
        result.trashedFile = trashedFile;
        result.infoFile = infoFile;
        return result;
    }
    result.error = failure(file, "no free name in the trash");
    return result;
}

} // namespace tarnwell
