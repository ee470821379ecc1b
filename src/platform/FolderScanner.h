#pragma once

#include "platform/PhotoLibrary.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// What identifies a file's present content for the library: while these four stay, the file is
// taken to hold the same bytes.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// One media file found in a folder.
struct ScannedFile {
    std::string name;  // bytes as on disk
    FileStamp stamp;
    PhotoMediaType mediaType = PhotoMediaType::unknown;
};

// One folder as listed: its media files and sub-folders, in byte order of their names. Hidden
// entries, symbolic links, other files and excluded folders are left out.
struct FolderListing {
    bool readable = false;
    int error = 0;  // errno when not readable
    std::vector<ScannedFile> files;
    std::vector<std::string> folders;
};

// Photo or video by the name's extension (any letter case); none for other files.
std::optional<PhotoMediaType> mediaTypeForFileName(std::string_view name);
// Entries that are never part of the library: hidden ones.
bool isHiddenName(std::string_view name);
// Folders that are never part of the library: hidden ones, the staging folders, photo library
// packages and trash folders.
bool isExcludedFolderName(std::string_view name);

// Lists `folder` without following a symbolic link at its last component (except when
// `followLink`, for the root). With `withStamps` every media file is stat'ed; else stamps are 0.
FolderListing listFolder(const std::string& folder, bool withStamps, bool followLink = false);

// The stamp of a regular file (links not followed); none when it is missing or no regular file.
std::optional<FileStamp> stampOf(const std::string& path);
// The stamp held in a stat result.
FileStamp stampFrom(const struct stat& st);

// Path helpers over byte strings: "a" + "b" → "a/b" (the root "/" has no doubled slash).
std::string joinPath(const std::string& folder, const std::string& name);
// True when `path` is `folder` or lies below it.
bool isSameOrBelow(const std::string& path, const std::string& folder);
// True when `folder` lies below `root` through real, non-excluded folders only (each component
// checked without following links). The root itself counts.
bool isLibraryFolder(const std::string& root, const std::string& folder);

// A name made fit for messages and titles: invalid UTF-8 becomes U+FFFD, control characters
// become "?".
std::string displayName(std::string_view bytes);

} // namespace tarnwell
