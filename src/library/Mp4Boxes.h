#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// MP4/QuickTime (ISO base media) files: the box walker, the movie header's creation date and the
// in-place patch of the header dates (mvhd, tkhd, mdhd of the first moov).
//
// Nothing here keeps state; every call opens, uses and closes its own file and may run on any
// thread, for different files at once. Only box headers and header fields are read: a video of
// many gigabytes costs a few dozen small reads. Nothing is ever written outside the time fields
// of a header box, and never past the end of a box or of the file.

using Mp4TimePoint = std::chrono::system_clock::time_point;

// The error domain and codes of the patcher.
inline constexpr std::string_view kMediaMetadataErrorDomain = "MediaMetadataService";
inline constexpr int kMp4ErrorFileTooSmall = 1;  // "Geçersiz dosya boyutu: <size>"
inline constexpr int kMp4ErrorDateBefore1904 = 2;  // "Hedef tarih 1904 öncesi olamaz"
inline constexpr int kMp4ErrorNoHeaderBox = 3;  // "moov/mvhd atomu bulunamadı veya yamalanamadı: <name>"

// An error of the capture-date service: domain, code and description text (what()).
class MediaMetadataError : public std::runtime_error {
public:
    MediaMetadataError(int code, const std::string& description)
        : std::runtime_error(description), code_(code) {}
    std::string_view domain() const { return kMediaMetadataErrorDomain; }
    int code() const { return code_; }

private:
    int code_;
};

// A date in this year counts as a video's own date only when the file's name contains the
// year's digits: such dates are too often a device's clock or an editor's export time.
inline constexpr int kNameGatedYear = 2026;

// The Gregorian year of `date` in the device's time zone (ICU's default zone).
int deviceGregorianYear(Mp4TimePoint date);

// False exactly when `date` falls in kNameGatedYear (device time zone) and `fileName` (the last
// path component) does not contain that year's four digits.
bool passesNameGatedYearRule(Mp4TimePoint date, std::string_view fileName);

// Phones without a clock time write the Unix epoch, 1970-01-01T00:00:00Z, into the movie header
// and the creation-date items. Every video date reader takes that instant as no date.
bool isEpochPlaceholderDate(Mp4TimePoint date);

// The movie header's creation time of the first moov as written, without the name-gated year
// rule. None for anything that is not such a file: unreadable, not a regular file, under 16
// bytes, malformed or truncated boxes, no moov or mvhd, a zero time, the epoch placeholder, a
// time before 1970. Never throws.
std::optional<Mp4TimePoint> readMovieHeaderDate(const std::filesystem::path& file);

// readMovieHeaderDate with the name-gated year rule applied. Never throws.
std::optional<Mp4TimePoint> readMP4CreationDate(const std::filesystem::path& file);

// Writes `targetDate` as creation and modification time into every mvhd, tkhd and mdhd of the
// first moov, in place (version-0 boxes get the seconds capped at 32 bits, version-1 boxes the
// full 64-bit value, other versions nothing), syncs the file to the disk, and sets the file's
// access and modification times to `targetDate`. All boxes are found before any byte is written.
// Throws MediaMetadataError (codes above) or std::system_error for an open, seek, read, write or
// sync failure (a FIFO, device or folder fails at once as not a regular file).
void patchMP4CreationDate(const std::filesystem::path& file, Mp4TimePoint targetDate);

// ---- Box walking, shared with the metadata-item reader ----

// A file opened for box reading (O_NONBLOCK, so a FIFO never blocks). Move-only; closes itself.
class Mp4File {
public:
    // Opens `file` read-only, or read-write in place. Throws std::system_error when it cannot be
    // opened or is not a regular file.
    explicit Mp4File(const std::filesystem::path& file, bool writable = false);
    ~Mp4File();
    Mp4File(Mp4File&& other) noexcept;
    Mp4File& operator=(Mp4File&&) = delete;
    Mp4File(const Mp4File&) = delete;
    Mp4File& operator=(const Mp4File&) = delete;

    // The size in bytes (seek to the end). Throws std::system_error.
    std::uint64_t size() const;
    // Up to `count` bytes at `offset`; fewer (or none) at the end of the file. Throws
    // std::system_error on a read error.
    std::vector<std::uint8_t> readAt(std::uint64_t offset, std::size_t count) const;
    // Writes all of `bytes` at `offset`. Throws std::system_error.
    void writeAt(std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) const;
    // fsync. Throws std::system_error when it fails: the bytes may not be on the disk.
    void flush() const;
    // Sets the access and modification times; false when it failed.
    bool setTimes(std::chrono::system_clock::time_point time) const;

private:
    int fd_ = -1;
};

struct Mp4BoxHeader {
    std::uint64_t start = 0;       // offset of the box's first byte
    std::uint64_t length = 0;      // whole box, header included (as declared)
    std::uint32_t headerLength = 8;  // 8, or 16 with a large size
    std::array<char, 4> type{};

    std::uint64_t payloadStart() const { return start + headerLength; }
    bool is(std::string_view fourCC) const {
        return fourCC.size() == 4 && std::string_view(type.data(), 4) == fourCC;
    }
};

// Called for each box of a walk, in file order; return false to end the walk.
using Mp4BoxVisitor = std::function<bool(const Mp4BoxHeader& box, std::uint64_t childEnd)>;

// Which box types a walk accepts: the header hierarchy's types are ASCII, while the children of
// metadata containers have types such as "\xA9day" or big-endian key indices.
enum class Mp4BoxTypes { asciiOnly, any };

// Walks the boxes in [start, end) of `file` and calls `visit` for each with the end of its child
// range (the smaller of the box's end and `end`). A malformed or truncated header (size 2 to 7,
// a large size under 16, a type byte above 0x7F under asciiOnly, a header past `end`) ends the
// walk quietly, as does an absurd number of boxes. File-layer errors propagate as
// std::system_error.
void walkMp4Boxes(const Mp4File& file, std::uint64_t start, std::uint64_t end,
                  const Mp4BoxVisitor& visit, Mp4BoxTypes types = Mp4BoxTypes::asciiOnly);

// Big-endian integers from bytes; `bytes` must hold enough.
std::uint32_t readBigEndian32(const std::uint8_t* bytes);
std::uint64_t readBigEndian64(const std::uint8_t* bytes);

} // namespace tarnwell
