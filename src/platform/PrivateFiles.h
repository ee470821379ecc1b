#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell {

// Readies a SQLite database file so that it, and the "-wal", "-shm" and "-journal" files SQLite
// makes beside it, can be read by this user only. Call it right before opening the database:
// - a missing database file is created empty with mode 0600 (SQLite gives the files it makes
//   beside a database the database file's mode, so they come out 0600 too);
// - an existing database file and its existing companions lose every group and other permission
//   (0644 becomes 0600; the owner's bits stay, so a read-only file stays read-only).
// Links and anything that is not a regular file are left alone. Returns the first problem met
// (the file stays as it was), or none. Never throws.
std::optional<std::string> restrictToOwner(const std::filesystem::path& databaseFile);

// Why a folder cannot serve as one only its owner reaches.
struct FolderProblem {
    enum class Kind { cannotCreate, cannotOpen, cannotRead, symbolicLink, notFolder, otherOwner, cannotNarrow };
    Kind kind;
    int error = 0;     // the errno of the failing call, 0 when no call failed
    std::string text;  // a short English text naming the folder
};

// Creates `folder` with mode 0700 when missing (its parent must exist), or accepts an existing
// one only when it is a real folder (not a symbolic link) owned by this user; such a folder that
// group or others can reach into is closed to them (0700). Returns the problem, or none when the
// folder is usable. Never throws.
std::optional<FolderProblem> prepareOwnerOnlyFolder(const std::filesystem::path& folder);
// The same, with the problem as its text.
std::optional<std::string> ensureOwnerOnlyFolder(const std::filesystem::path& folder);

} // namespace tarnwell
