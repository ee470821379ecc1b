/*
 * Lists folders and identifies files on disk for the photo library, keeping only regular files
 * with a known photo or video extension. A listing opens its folder by descriptor, reads the
 * entries, classifies them by name and type, and can add a stamp built from the same stat data
 * that single-file lookups use. Paths too long for one system call are walked component by
 * component with openat, and the file helpers reach such paths through their parent folder.
 * Failures come back as errno values, empty optionals or an unreadable listing, never as
 * exceptions thrown here. No state is kept between calls.
 */
#include "platform/FolderScanner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace {

// Entries are lower case and carry no dot, because they are compared with the lowered text after
// the last dot. Adding one also means raising the array size: too small a size does not compile,
// too large a size leaves empty entries.
constexpr std::array<std::string_view, 37> kPhotoExtensions = {
    "jpg", "jpeg", "jpe", "jfif", "heic", "heif", "hif", "avif", "png", "tif", "tiff", "webp", "gif",
    "bmp", "jxl", "dng", "raw", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "orf", "rw2",
    "raf", "pef", "srw", "x3f", "3fr", "erf", "kdc", "mrw", "mos", "iiq"};
constexpr std::array<std::string_view, 13> kVideoExtensions = {
    "mov", "mp4", "m4v", "avi", "3gp", "3g2", "mkv", "mts", "m2ts", "mpg", "mpeg", "wmv", "webm"};

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are no valid sequence.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    // The cast matters where char is signed: a lead byte such as 0xC3 would otherwise be negative
    // and pass the ASCII test below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    std::uint32_t code = 0;
    // The high bits of the lead byte give the length, and its low bits start the code point. For
    // C3 A9 the length is 2 and the code becomes (0x03 << 6) | 0x29 = 0xE9. A stray continuation
    // byte matches no branch and gives 0.
    if ((lead & 0xE0) == 0xC0) { length = 2; minimum = 0x80; code = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; minimum = 0x800; code = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; code = lead & 0x07; }
    else return 0;
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past the Unicode range and surrogates. C0 AF, for example,
    // decodes to 0x2F, which is below the two-byte minimum of 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::optional<PhotoMediaType> mediaTypeForFileName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // The extension must follow a dot that is neither first nor last: ".jpg" and "photo." have no
    // type, while "a.b.JPG" is an image.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    const std::string extension = lowerAscii(name.substr(dot + 1));
    if (std::find(kPhotoExtensions.begin(), kPhotoExtensions.end(), extension) != kPhotoExtensions.end())
        return PhotoMediaType::image;
    if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), extension) != kVideoExtensions.end())
        return PhotoMediaType::video;
    return std::nullopt;
}

bool isHiddenName(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool isExcludedFolderName(std::string_view name) {
    if (isHiddenName(name)) return true;  // also .Trash, .Trash-<uid>
    // This prefix is matched with its exact case; the names below are compared in lower case.
    if (startsWith(name, "TarnwellStaging")) return true;
    const std::string lower = lowerAscii(name);
    return endsWith(lower, ".photoslibrary") || lower == "$recycle.bin" || lower == "recycler";
}

// PATH_MAX counts the terminating null, so with a limit of 4096 a path of 4095 bytes still fits
// and one of 4096 does not.
bool isBeyondPathLimit(const std::string& path) { return path.size() >= PATH_MAX; }

// Returns a descriptor the caller must close, or -1 with errno set. Listing needs O_RDONLY and so
// read permission on the folder; an O_PATH handle does not, but serves only as a base for calls
// such as openat and fstatat.
int openFolder(const std::string& folder, bool followLink, bool forListing) {
    const int lastFlags = (forListing ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    if (!isBeyondPathLimit(folder)) return ::open(folder.c_str(), lastFlags);
    // The longest ancestor that fits is opened as any short path would be; below it, nothing is
    // followed through a link.
    const std::size_t cut = folder.rfind('/', PATH_MAX - 1);
    int fd = -1;
    std::size_t start = 0;
    if (cut == std::string::npos || cut == 0) {
        fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        start = 1;
    } else {
        fd = ::open(folder.substr(0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        start = cut + 1;
    }
    while (fd >= 0 && start < folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        if (end == start) {  // a doubled slash
            ++start;
            continue;
        }
        const std::string component = folder.substr(start, end - start);
        // Trailing slashes do not count as a further component, so in "x/y//" the last one is y,
        // and it gets the caller's flags instead of the plain path-handle flags.
        const bool last = folder.find_first_not_of('/', end) == std::string::npos;
        const int next = ::openat(fd, component.c_str(), last ? lastFlags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, so the result of openat is saved around it; callers read
        // errno when -1 is returned.
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
        start = end + 1;
    }
    return fd;
}

namespace {

// Opens the folder holding `path` as a path handle and gives the last component in `leaf`.
int openParentFolder(const std::string& path, std::string& leaf) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        leaf = path;
        return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    leaf = path.substr(slash + 1);
    // For a file directly under the root, such as "/a.jpg", the text before the slash is empty, so
    // "/" is passed instead.
    return openFolder(slash == 0 ? std::string("/") : path.substr(0, slash), true, false);
}

} // namespace

int openFileForReading(const std::string& path) {
    // O_NOFOLLOW concerns the last component only: a link in place of the file fails to open,
    // while folders above it may be reached through links.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    if (!isBeyondPathLimit(path)) return ::open(path.c_str(), flags);
    std::string leaf;
    const int folder = openParentFolder(path, leaf);
    if (folder < 0) return -1;
    const int fd = ::openat(folder, leaf.c_str(), flags);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

// The listed codes have fixed Turkish wording; other codes fall back to the system's own text.
std::string folderErrorReason(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return "erişim izni yok";
    case ENAMETOOLONG: return "yol çok uzun";
    case ELOOP: return "sembolik bağlantı döngüsü";
    case EIO: return "okuma hatası";
    case EMFILE:
    case ENFILE: return "açık dosya sınırına ulaşıldı";
    case ENOMEM: return "bellek yetersiz";
    case ESTALE: return "bağlantı koptu";
    default: return std::strerror(error);
    }
}

FolderListing listFolder(const std::string& folder, bool withStamps, bool followLink) {
    FolderListing listing;
    const int fd = openFolder(folder, followLink);
    if (fd < 0) {
        listing.error = errno;
        return listing;
    }
    // On success the stream owns fd, and closedir closes it; fd stays usable for fstatat until
    // then. Only when fdopendir fails must it be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        listing.error = errno;
        ::close(fd);
        return listing;
    }
    for (;;) {
        // readdir returns null both at the end and on an error, and leaves errno alone at the end,
        // so errno must be cleared before each call to tell them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            // A listing cut short by an error would make the files after it look deleted.
            if (errno != 0) {
                listing.error = errno;
                ::closedir(dir);
                listing.files.clear();
                listing.folders.clear();
                return listing;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || isHiddenName(name)) continue;
        unsigned char type = entry->d_type;
        struct stat st {};
        bool haveStat = false;
        // Some file systems do not report the entry type. The stat made here is kept and reused
        // for the stamp, so such a file is not queried twice.
        if (type == DT_UNKNOWN) {
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            haveStat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            if (!isExcludedFolderName(name)) listing.folders.emplace_back(name);
            continue;
        }
        if (type != DT_REG) continue;  // links, devices, sockets...
        const std::optional<PhotoMediaType> mediaType = mediaTypeForFileName(name);
        if (!mediaType) continue;
        ScannedFile file;
        file.name = name;
        file.mediaType = *mediaType;
        if (withStamps) {
            if (!haveStat && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
            // The entry may have been replaced since readdir reported its type, so the type is
            // tested again on the data that makes the stamp.
            if (!S_ISREG(st.st_mode)) continue;
            file.stamp = stampFrom(st);
        }
        listing.files.push_back(std::move(file));
    }
    ::closedir(dir);
    // Set only after the whole folder was read, so an empty folder (readable, no entries) differs
    // from a failed listing.
    listing.readable = true;
    // readdir promises no order; sorting by bytes makes the result repeatable.
    std::sort(listing.files.begin(), listing.files.end(),
              [](const ScannedFile& a, const ScannedFile& b) { return a.name < b.name; });
    std::sort(listing.folders.begin(), listing.folders.end());
    return listing;
}

FileStamp stampFrom(const struct stat& st) {
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    // Widened to 64 bits before multiplying. 2 s and 5 ns give 2000000005.
    stamp.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    stamp.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return stamp;
}

// The change time is left out, so a rename or chmod still compares equal. Equality does not prove
// equal bytes, since a modification time can be set back.
bool sameWrite(const FileStamp& a, const FileStamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs;
}

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (!isBeyondPathLimit(path)) {
        // lstat describes a link itself, so a link gives no stamp even when it points to a regular
        // file.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
        return stampFrom(st);
    }
    std::string leaf;
    const int folder = openParentFolder(path, leaf);
    if (folder < 0) return std::nullopt;
    const bool ok = ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    ::close(folder);
    if (!ok) return std::nullopt;
    return stampFrom(st);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Compares text only and expects `folder` without a trailing slash, except "/" itself. The slash
// test keeps "/a/bc" from counting as below "/a/b".
bool isSameOrBelow(const std::string& path, const std::string& folder) {
    if (path == folder) return true;
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Checks on disk that `folder` can be reached from the root through real, non-excluded folders.
// The root may itself be a link, and is accepted without a look at the disk when it is the folder
// asked about.
bool isLibraryFolder(const std::string& root, const std::string& folder) {
    if (folder == root) return true;
    if (!isSameOrBelow(folder, root)) return false;
    int fd = openFolder(root, true, false);
    std::size_t start = root == "/" ? 1 : root.size() + 1;
    // The bound includes folder.size() so that a trailing slash yields an empty component and is
    // refused, as a doubled slash is.
    while (fd >= 0 && start <= folder.size()) {
        std::size_t end = folder.find('/', start);
        if (end == std::string::npos) end = folder.size();
        const std::string component = folder.substr(start, end - start);
        if (component.empty() || isExcludedFolderName(component)) break;
        // A path handle: a link or a non-folder fails to open, and no read permission is needed.
        const int next = ::openat(fd, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        start = end + 1;
    }
    // After the last component, start is one past the size. An early break leaves it lower with fd
    // still open, so the handle is closed in both cases.
    const bool reached = fd >= 0 && start > folder.size();
    if (fd >= 0) ::close(fd);
    return reached;
}

// Gives valid UTF-8 for display, not for opening files: different names can yield the same text.
std::string displayName(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Skips a single byte so that decoding resumes at the next one: "a", FF, "b" keeps
            // both letters around one replacement character.
            ++i;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (length == 1 && (c < 0x20 || c == 0x7F)) text += '?';
        else text.append(bytes.substr(i, length));
        i += length;
    }
    return text;
}

} // namespace tarnwell
