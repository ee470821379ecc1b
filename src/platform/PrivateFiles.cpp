/*
 * Creates folders and database files without group or other access, and narrows the permissions of
 * existing ones. Folders go through prepareOwnerOnlyFolder, whose typed problem
 * ensureOwnerOnlyFolder reduces to its text; restrictToOwner runs closeToOthers on a database file
 * and its SQLite companions. An empty optional means success throughout.
 */
#include "platform/PrivateFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace {

std::string problem(const std::filesystem::path& file, const char* what, int error) {
    return file.string() + ": " + what + " (" + std::strerror(error) + ")";
}

// Takes group and other access away from an existing regular file; a missing file is no problem.
std::optional<std::string> closeToOthers(const std::filesystem::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which then
    // fails the regular-file test below.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) return file.string() + ": is a symbolic link";
        return problem(file, "cannot be opened", errno);
    }
    // The checks and the change go through the open descriptor, so they concern the same file;
    // masking with 0700 only removes bits, turning 0644 into 0600.
    std::optional<std::string> result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result = problem(file, "cannot be read", errno);
    } else if (!S_ISREG(st.st_mode)) {
        result = file.string() + ": is not a regular file";
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
        result = problem(file, "permissions cannot be narrowed", errno);
    }
    ::close(fd);
    return result;
}

} // namespace

std::optional<FolderProblem> prepareOwnerOnlyFolder(const std::filesystem::path& folder) {
    using Kind = FolderProblem::Kind;
    auto failed = [&folder](Kind kind, const char* what, int error) {
        return FolderProblem{kind, error, problem(folder, what, error)};
    };
    // Only the last path component is created. EEXIST does not tell what is there, so the open and
    // the checks below decide.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return failed(Kind::cannotCreate, "cannot be created", errno);
    // Checked and narrowed through one descriptor, so a folder swapped in between is not changed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return FolderProblem{Kind::symbolicLink, 0, folder.string() + ": is a symbolic link"};
        if (errno == ENOTDIR) return FolderProblem{Kind::notFolder, 0, folder.string() + ": is not a folder"};
        return failed(Kind::cannotOpen, "cannot be opened", errno);
    }
    // Ownership is tested before the mode, so another user's folder is reported, not changed.
    std::optional<FolderProblem> result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        result = failed(Kind::cannotRead, "cannot be read", errno);
    } else if (st.st_uid != ::getuid()) {
        result = FolderProblem{Kind::otherOwner, 0,
                               folder.string() + ": belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
        result = failed(Kind::cannotNarrow, "permissions cannot be narrowed", errno);
    }
    ::close(fd);
    return result;
}

std::optional<std::string> ensureOwnerOnlyFolder(const std::filesystem::path& folder) {
    std::optional<FolderProblem> refused = prepareOwnerOnlyFolder(folder);
    if (!refused) return std::nullopt;
    return std::move(refused->text);
}

std::optional<std::string> restrictToOwner(const std::filesystem::path& databaseFile) {
    // With O_EXCL and mode 0600 a new file starts without group or other access; an existing one
    // gives EEXIST and is left to the loop.
    const int fd = ::open(databaseFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
    } else if (errno != EEXIST) {
        return problem(databaseFile, "cannot be created", errno);
    }
    std::optional<std::string> first;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::filesystem::path file = databaseFile;
        file += suffix;
        std::optional<std::string> result = closeToOthers(file);
        // A failure does not end the loop: the remaining files are still narrowed, and the first
        // problem is the one returned.
        if (result && !first) first = std::move(result);
    }
    return first;
}

} // namespace tarnwell
