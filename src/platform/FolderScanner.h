#pragma once

#include "platform/PhotoLibrary.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// What identifies a file's present content for the library: while all five stay, the file is
// taken to hold the same bytes. The change time also moves when only the file's name, mode or
// links change, and it is the one time a tool cannot set back after an edit; when it alone moved,
// the library decides by the content (see FolderPhotoLibrary).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch
    std::int64_t changedNs = 0;   // change time (st_ctime), nanoseconds; 0: not known
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// True when the two stamps agree on everything but the change time.
bool sameWrite(const FileStamp& a, const FileStamp& b);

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
// Any path length (see openFolder).
FolderListing listFolder(const std::string& folder, bool withStamps, bool followLink = false);

// Opens a folder whatever the length of its path. A path that PATH_MAX allows is opened at once;
// a longer one from its longest ancestor that fits, then one component at a time, each relative to
// its parent's handle and without following links, so that depth is no limit and no more than two
// handles are open at a time. `followLink` applies to the last component; `forListing` opens it
// for reading (else as a path handle, which needs no read permission). -1 with errno on failure.
int openFolder(const std::string& folder, bool followLink, bool forListing = true);
// Opens a regular file's bytes for reading at any path length, never through a link at its last
// component. -1 with errno on failure.
int openFileForReading(const std::string& path);
// True when `path` is too long for calls that take a whole path (PATH_MAX).
bool isBeyondPathLimit(const std::string& path);
// Why a folder could not be read, in the application's language.
std::string folderErrorReason(int error);

// The stamp of a regular file (links not followed), at any path length; none when it is missing
// or no regular file.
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
