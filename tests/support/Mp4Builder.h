#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwell::test {

// MP4/QuickTime files built box by box for the tests: well-formed movies with version-0 and
// version-1 header boxes, several tracks and metadata items, and the broken shapes a reader must
// survive (sizes 0, 1 and below 8, sizes past the end, truncation, non-ASCII types).

using Bytes = std::vector<std::uint8_t>;

// Where one header box's creation and modification times sit in a built file.
struct TimeField {
    std::string boxType;    // "mvhd", "tkhd", "mdhd"
    std::uint64_t offset;   // first byte of the creation time
    int width;              // 4 or 8 bytes per time
};

struct Mp4Box {
    enum class SizeForm { normal, large, zero };

    std::string type;  // four bytes; "\xA9day" for user-data texts
    Bytes payload;     // bytes before the children
    std::vector<Mp4Box> children;
    SizeForm sizeForm = SizeForm::normal;
    // Written instead of the real size (32-bit field, or the large size under SizeForm::large).
    std::optional<std::uint64_t> declaredSize;
    int timeWidth = 0;  // 4 or 8 for header boxes: their time fields are reported
};

Mp4Box leafBox(std::string type, Bytes payload);
Mp4Box containerBox(std::string type, std::vector<Mp4Box> children);

// mvhd, tkhd or mdhd with the full field layout of its version (0: 32-bit times, 1: 64-bit;
// other versions get the version-1 layout). Times in seconds since 1904.
Mp4Box headerBox(const std::string& type, int version, std::uint64_t creation, std::uint64_t modification);

// trak holding tkhd and mdia/mdhd (plus hdlr), versions given.
Mp4Box trackBox(int tkhdVersion, int mdhdVersion, std::uint64_t time);

// "ftyp" of an ISO MP4 ("isom") or a QuickTime movie ("qt  ").
Mp4Box fileTypeBox(bool quickTime = false);
// "mdat" of `size` payload bytes of a repeating pattern.
Mp4Box mediaDataBox(std::size_t size);

// Metadata items.
// A "data" atom of well-known type `type` (1 = UTF-8, 2 = UTF-16 BE, 21 = integer...).
Mp4Box dataAtom(std::uint32_t type, const Bytes& value);
Mp4Box utf8DataAtom(const std::string& text);
// moov/meta with handler "mdta": keys and ilst, one item per (key, UTF-8 value).
Mp4Box quickTimeMetadata(const std::vector<std::pair<std::string, std::string>>& items);
// A user-data text box (moov/udta child) with one or more (language code, text) entries.
Mp4Box userDataText(const std::string& fourCC, const std::vector<std::pair<std::uint16_t, Bytes>>& entries);
// udta/meta (a full box) with handler "mdir" and an ilst of (fourCC, UTF-8 value) items.
Mp4Box iTunesMetadata(const std::vector<std::pair<std::string, std::string>>& items);

Bytes toBytes(const std::string& text);

// The serialized boxes; `fields` (when given) receives every header box's time fields.
Bytes serialize(const std::vector<Mp4Box>& boxes, std::vector<TimeField>* fields = nullptr);

// A typical camera file: ftyp, mdat of `mediaBytes` (before moov when `moovLast`), then moov
// with mvhd and one trak per entry of `tracks` (tkhd version, mdhd version).
struct MovieShape {
    int mvhdVersion = 0;
    std::vector<std::pair<int, int>> tracks = {{0, 0}};
    std::uint64_t time = 3'600'000'000;  // seconds since 1904 (2018-01-29)
    std::size_t mediaBytes = 1024;
    bool moovLast = true;
};
std::vector<Mp4Box> movie(const MovieShape& shape);

void writeFile(const std::filesystem::path& file, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& file);

// The big-endian unsigned integer of `width` bytes at `offset`.
std::uint64_t readBigEndian(const Bytes& bytes, std::uint64_t offset, int width);

// Seconds since 1904-01-01 00:00:00 UTC of a UTC calendar date and time.
std::uint64_t since1904(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The instant of a UTC calendar date and time.
std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour = 0, int minute = 0,
                                              int second = 0);

// A one-second test-pattern movie made by ffmpeg (lavfi testsrc, mpeg4) at `file`, the container
// chosen by its extension, with `extraArguments` before the output name (for example
// {"-metadata", "creation_time=2019-08-23T19:15:30Z"}). Throws when ffmpeg fails.
void makeFfmpegMovie(const std::filesystem::path& file, const std::vector<std::string>& extraArguments = {});

} // namespace tarnwell::test
