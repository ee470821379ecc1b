/*
 * Makes small test photos by running ffmpeg, heif-enc and exiftool, or by assembling TIFF and Exif
 * bytes by hand, and reads files back to compare their pixels and tags. Every external program
 * goes through runTool, whose exit status the makers hand to check so that a failure becomes an
 * exception. The camera JPEG starts as a plain generated JPEG into which a hand-built Exif segment
 * is spliced. On the reading side, the first bytes of a file, not its extension, select the
 * parser. Nothing is kept between calls except the files themselves.
 */
#include "support/ImageFixtures.h"

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

// POSIX leaves this declaration to the program. The spawned tools get the same environment as the
// test process.
extern char** environ;

namespace tarnwell::test {
namespace fs = std::filesystem;
namespace {

// Each byte goes through uint8_t first because char may be signed: a byte 0xFF would otherwise
// widen to 0xFFFFFFFF and spoil the higher bytes.
std::uint32_t be32(const std::string& s, std::size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint8_t(s[at + 3]);
}
std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint8_t(s[at]) | (std::uint32_t(std::uint8_t(s[at + 1])) << 8) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 16) | (std::uint32_t(std::uint8_t(s[at + 3])) << 24);
}

// Turns any nonzero status, including runTool's -1, into an exception carrying the tool's output.
// `output` is a reference, so a call such as check(runTool(argv, &out), "ffmpeg", out) sees the
// text runTool has just stored, whatever the order in which the arguments are evaluated.
void check(int status, const std::string& what, const std::string& output) {
    if (status != 0) throw std::runtime_error(what + " failed: " + output);
}

// Walks the segments after the two-byte start marker and keeps the non-metadata ones whole, marker
// and length included. The compressed bytes are compared, not decoded pixels, so re-encoding the
// same picture gives a different result.
std::string jpegData(const std::string& s) {
    if (s.size() < 4 || std::uint8_t(s[0]) != 0xFF || std::uint8_t(s[1]) != 0xD8) throw std::runtime_error("not JPEG");
    std::string out;
    std::size_t at = 2;
    while (at + 4 <= s.size()) {
        if (std::uint8_t(s[at]) != 0xFF) throw std::runtime_error("bad JPEG marker");
        const std::uint8_t marker = std::uint8_t(s[at + 1]);
        // The length counts its own two bytes but not the marker, so a segment takes 2 + length
        // bytes: length 2422 moves `at` on by 2424.
        const std::size_t length = (std::uint8_t(s[at + 2]) << 8) | std::uint8_t(s[at + 3]);
        // Scan data has no length to step over, so the walk ends here and the rest of the file is
        // taken as it is.
        if (marker == 0xDA) return out + s.substr(at);  // scan data to the end
        const bool metadata = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (!metadata) out += s.substr(at, 2 + length);
        at += 2 + length;
    }
    throw std::runtime_error("JPEG without scan");
}

// Starts after the 8-byte signature. A chunk is length (4), type (4), data and checksum (4), hence
// the step of 12 + length: a 13-byte IHDR takes 25. The type is added for each kept chunk, so
// splitting the same IDAT stream differently changes the result.
std::string pngData(const std::string& s) {
    std::string out;
    std::size_t at = 8;
    while (at + 12 <= s.size()) {
        const std::uint32_t length = be32(s, at);
        const std::string type = s.substr(at + 4, 4);
        if (type == "IHDR" || type == "PLTE" || type == "IDAT") out += type + s.substr(at + 8, length);
        at += 12 + length;
    }
    return out;
}

std::string webpData(const std::string& s) {
    std::string out;
    std::size_t at = 12;
    while (at + 8 <= s.size()) {
        const std::string type = s.substr(at, 4);
        const std::uint32_t length = le32(s, at + 4);
        // VP8X is left out with the metadata because its flags say whether EXIF or XMP chunks are
        // present, so it changes when metadata is added although the picture does not.
        if (type != "VP8X" && type != "EXIF" && type != "XMP ") out += type + s.substr(at + 8, length);
        // RIFF pads chunks of odd length with one byte that the length does not count: length 5
        // moves on by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    return out;
}

// Reads a TIFF held in memory, in either byte order. It only refers to the string, which must
// outlive the reader.
struct TiffReader {
    const std::string& s;
    bool little;
    std::uint32_t u16(std::size_t at) const {
        return little ? (std::uint8_t(s.at(at)) | (std::uint8_t(s.at(at + 1)) << 8))
                      : ((std::uint8_t(s.at(at)) << 8) | std::uint8_t(s.at(at + 1)));
    }
    std::uint32_t u32(std::size_t at) const { return little ? le32(s, at) : be32(s, at); }
    // The values of an entry of type SHORT or LONG.
    std::vector<std::uint32_t> values(std::size_t entry) const {
        const std::uint32_t type = u16(entry + 2), count = u32(entry + 4);
        const std::size_t width = type == 3 ? 2 : 4;
        // Values that fit in four bytes sit in the entry itself; otherwise the field holds their
        // offset. One SHORT (2 bytes) is read at entry + 8, three SHORTs (6 bytes) where the field
        // points.
        std::size_t at = count * width <= 4 ? entry + 8 : u32(entry + 8);
        std::vector<std::uint32_t> v;
        for (std::uint32_t i = 0; i < count; ++i) v.push_back(width == 2 ? u16(at + i * 2) : u32(at + i * 4));
        return v;
    }
    std::vector<std::size_t> ifds() const {
        std::vector<std::size_t> list;
        // The offset of the next directory follows the 12-byte entries: a directory at 264 with 9
        // entries has it at 264 + 2 + 108 = 374. Zero ends the chain, and the limit of 1000 ends
        // one that loops back on itself.
        for (std::size_t at = u32(4); at != 0 && list.size() < 1000; at = u32(at + 2 + u16(at) * 12)) list.push_back(at);
        return list;
    }
};

std::string tiffData(const std::string& s) {
    TiffReader tiff{s, s[0] == 'I'};
    std::string out;
    for (std::size_t ifd : tiff.ifds()) {
        // Declared inside the loop so that a page without strips or tiles does not take over those
        // of the page before.
        std::vector<std::uint32_t> offsets, counts;
        for (std::uint32_t i = 0; i < tiff.u16(ifd); ++i) {
            const std::size_t entry = ifd + 2 + i * 12;
            const std::uint32_t tag = tiff.u16(entry);
            if (tag == 273 || tag == 324) offsets = tiff.values(entry);
            if (tag == 279 || tag == 325) counts = tiff.values(entry);
        }
        for (std::size_t i = 0; i < offsets.size() && i < counts.size(); ++i) out += s.substr(offsets[i], counts[i]);
        // Marks the page boundary, so moving a strip from one page to another changes the result
        // even if the joined bytes stay the same.
        out += "|page|";
    }
    return out;
}

struct HeifContext {
    // This member is complete before the constructor body runs, so the context is freed even when
    // reading the file throws.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context{heif_context_alloc(), heif_context_free};
    explicit HeifContext(const fs::path& file) {
        if (heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
            throw std::runtime_error("libheif cannot read " + file.string());
    }
};

// Compares decoded RGB pixels rather than compressed bytes, one image after another in the order
// libheif lists them.
std::string heifData(const fs::path& file) {
    HeifContext heif(file);
    const int count = heif_context_get_number_of_top_level_images(heif.context.get());
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_context_get_list_of_top_level_image_IDs(heif.context.get(), ids.data(), count);
    std::string out;
    for (heif_item_id id : ids) {
        heif_image_handle* handle = nullptr;
        heif_context_get_image_handle(heif.context.get(), id, &handle);
        heif_image* image = nullptr;
        const auto error = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        heif_image_handle_release(handle);
        if (error.code != heif_error_Ok) throw std::runtime_error("libheif cannot decode");
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        const int width = heif_image_get_width(image, heif_channel_interleaved);
        const int height = heif_image_get_height(image, heif_channel_interleaved);
        // Copies row by row because the stride may be larger than width * 3; the padding bytes are
        // not part of the picture.
        for (int y = 0; y < height; ++y)
            out.append(reinterpret_cast<const char*>(plane + y * stride), static_cast<std::size_t>(width) * 3);
        heif_image_release(image);
        out += "|image|";
    }
    return out;
}

} // namespace

const char* extensionOf(ImageKind kind) {
    switch (kind) {
    case ImageKind::jpeg: return "jpg";
    case ImageKind::png: return "png";
    case ImageKind::heic: return "heic";
    case ImageKind::tiff: return "tiff";
    case ImageKind::webp: return "webp";
    }
    return "";
}

// The status is -1 also when a signal ended the program. `argv` must hold at least the program
// name, which is looked up in PATH.
int runTool(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty standard input a tool that reads it, as ffmpeg does, gets end of file instead
    // of waiting or taking the test's own input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    // The pointers lead into `args`, so it must stay unchanged until the spawn call returns.
    for (auto& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The pipe is read to its end before waitpid: a child with more output than the pipe holds
    // would otherwise block while the parent waits for it. The read ends only because the parent
    // has closed its own write end.
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (rc == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    if (output) *output = text;
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ffmpeg picks the output format from the file name, so the extension of `file` has to agree with
// `kind`. HEIC takes a detour through a temporary PNG beside the target, which heif-enc then
// converts.
void makeImage(ImageKind kind, const fs::path& file, const std::optional<std::string>& exifDate, int width,
               int height) {
    std::string out;
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::vector<std::string> source = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                                             "-f", "lavfi", "-i", "testsrc2=size=" + size, "-frames:v", "1"};
    if (kind == ImageKind::heic) {
        const fs::path png = file.parent_path() / (".fixture-" + file.filename().string() + ".png");
        auto argv = source;
        argv.push_back(png.string());
        check(runTool(argv, &out), "ffmpeg", out);
        check(runTool({"heif-enc", "-q", "60", png.string(), "-o", file.string()}, &out), "heif-enc", out);
        fs::remove(png);
    } else {
        auto argv = source;
        if (kind == ImageKind::webp) argv.insert(argv.end(), {"-c:v", "libwebp"});
        argv.push_back(file.string());
        check(runTool(argv, &out), "ffmpeg", out);
    }
    if (!exifDate) return;
    if (kind == ImageKind::webp) {
        setExifTags(file, {{"Exif.Photo.DateTimeOriginal", *exifDate},
                           {"Exif.Photo.DateTimeDigitized", *exifDate},
                           {"Exif.Image.DateTime", *exifDate}});
        return;
    }
    // exiftool's CreateDate and ModifyDate are the tags DateTimeDigitized and DateTime. Without
    // -overwrite_original it would leave a backup copy beside the file.
    check(runTool({"exiftool", "-q", "-overwrite_original", "-EXIF:DateTimeOriginal=" + *exifDate,
                   "-EXIF:CreateDate=" + *exifDate, "-EXIF:ModifyDate=" + *exifDate, file.string()},
                  &out),
          "exiftool", out);
}

void setExifTags(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& tags) {
    auto image = Exiv2::ImageFactory::open(file.string());
    // Existing metadata is loaded first because writeMetadata writes the whole set; tags not named
    // in `tags` are thus kept.
    image->readMetadata();
    for (const auto& [key, value] : tags) image->exifData()[key] = value;
    image->writeMetadata();
}

// Lays out the header, then the pixels of all pages, then all directories. With two pages of 128
// bytes the directories start at 8 + 256 = 264 and 264 + 114 = 378.
void makeMultiPageTiff(const fs::path& file, int pages) {
    constexpr std::uint32_t width = 16, height = 8, pixels = width * height;
    auto le16 = [](std::string& s, std::uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); };
    auto le32w = [&](std::string& s, std::uint32_t v) { le16(s, v & 0xFFFF), le16(s, v >> 16); };
    std::string out = "II*";
    out += '\0';
    const std::uint32_t firstIfd = 8 + pixels * static_cast<std::uint32_t>(pages);
    le32w(out, firstIfd);
    for (int page = 0; page < pages; ++page)
        for (std::uint32_t i = 0; i < pixels; ++i) out += char((i * 7 + static_cast<std::uint32_t>(page) * 31) & 0xFF);
    constexpr std::uint32_t ifdSize = 2 + 9 * 12 + 4;
    for (int page = 0; page < pages; ++page) {
        const std::uint32_t strip = 8 + pixels * static_cast<std::uint32_t>(page);
        const std::uint32_t entries[9][3] = {{256, 3, width}, {257, 3, height}, {258, 3, 8},   {259, 3, 1},
                                             {262, 3, 1},     {273, 4, strip},  {277, 3, 1},   {278, 3, height},
                                             {279, 4, pixels}};
        le16(out, 9);
        for (const auto& e : entries) {
            le16(out, e[0]), le16(out, e[1]), le32w(out, 1);
            // A SHORT fills the first two bytes of the four-byte value field, and zeros fill the
            // rest.
            if (e[1] == 3) le16(out, e[2]), le16(out, 0);
            else le32w(out, e[2]);
        }
        le32w(out, page + 1 < pages ? firstIfd + ifdSize * static_cast<std::uint32_t>(page + 1) : 0);
    }
    writeBytes(file, out);
}

namespace {

// One TIFF directory entry; `value` holds the value's bytes, little-endian.
struct TiffEntry {
    // `count` is the number of values, not bytes, and must agree with `value`: 16 SHORTs need 32
    // bytes. Nothing checks this.
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string value;
};

void putLe16(std::string& s, std::uint32_t v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); }
void putLe32(std::string& s, std::uint32_t v) { putLe16(s, v & 0xFFFF), putLe16(s, v >> 16); }

// The directory at absolute offset `at`, its values of more than four bytes after it, in order.
std::string tiffDirectory(const std::vector<TiffEntry>& entries, std::uint32_t at) {
    std::string head, data;
    putLe16(head, static_cast<std::uint32_t>(entries.size()));
    // The value area starts after the count, the entries and the next-directory offset. Four
    // entries at offset 8 give 8 + 2 + 48 + 4 = 62; values of 6, 13 and 20 bytes then land at 62,
    // 68 and 82.
    const std::uint32_t dataAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    for (const auto& e : entries) {
        putLe16(head, e.tag), putLe16(head, e.type), putLe32(head, e.count);
        if (e.value.size() <= 4) {
            std::string inline4 = e.value;
            inline4.resize(4, '\0');
            head += inline4;
        } else {
            putLe32(head, dataAt + static_cast<std::uint32_t>(data.size()));
            data += e.value;
            // Keeps value offsets even, as TIFF asks; the 13-byte value above takes 14 bytes.
            if (data.size() % 2) data += '\0';
        }
    }
    putLe32(head, 0);
    return head + data;
}

// TIFF counts the closing NUL of a text, so "Canon" has count 6.
std::string ascii(const std::string& text) { return text + '\0'; }
std::string le32Value(std::uint32_t v) {
    std::string s;
    putLe32(s, v);
    return s;
}

} // namespace

void makeCameraJpeg(const fs::path& file, const CameraExif& exif) {
    std::vector<TiffEntry> ifd0 = {{0x010F, 2, 6, ascii("Canon")}, {0x0110, 2, 13, ascii("Canon EOS 5D")}};
    if (!exif.dateTime.empty()) ifd0.push_back({0x0132, 2, 20, ascii(exif.dateTime)});
    ifd0.push_back({0x8769, 4, 1, le32Value(0)});  // the Exif IFD's offset, set below
    if (exif.junkIfd0Entry) ifd0.push_back({0x0000, 0x1234, 1, le32Value(0)});

    // The directories' sizes do not depend on the offsets, so lay out once to measure.
    const std::uint32_t exifAt = 8 + static_cast<std::uint32_t>(tiffDirectory(ifd0, 8).size());
    // Looked up by tag because its position depends on whether DateTime was added. The new value
    // is four bytes like the old one, so the measured size still holds.
    for (auto& e : ifd0)
        if (e.tag == 0x8769) e.value = le32Value(exifAt);
    const std::string ifd0Bytes = tiffDirectory(ifd0, 8);

    std::vector<TiffEntry> exifIfd;
    if (!exif.dateTimeOriginal.empty()) exifIfd.push_back({0x9003, 2, 20, ascii(exif.dateTimeOriginal)});
    if (!exif.dateTimeDigitized.empty()) exifIfd.push_back({0x9004, 2, 20, ascii(exif.dateTimeDigitized)});
    constexpr std::uint32_t kNoteSize = 2230;
    // The note has to be the last entry, so that its value ends the directory's bytes: the offset
    // below and the later replacement both count back from the end.
    exifIfd.push_back({0x927C, 7, kNoteSize, std::string(kNoteSize, '\0')});
    const std::string exifBytes = tiffDirectory(exifIfd, exifAt);
    // With the default dates the first directory ends at 102 and the note starts at 102 + 42 + 40
    // = 184.
    const std::uint32_t noteAt = exifAt + static_cast<std::uint32_t>(exifBytes.size()) - kNoteSize;

    // Canon notes carry no header; their value offsets count from the TIFF header.
    std::vector<TiffEntry> note;
    for (std::uint16_t tag = 1; tag <= 20; ++tag) {
        std::string value;
        for (int i = 0; i < 16; ++i) putLe16(value, tag);
        note.push_back({tag, 3, 16, value});
    }
    std::string noteBytes = tiffDirectory(note, noteAt);
    // Overwrites only the entry count, after the layout, so the entries and their values stay in
    // place.
    if (exif.damagedMakerNote) noteBytes[0] = noteBytes[1] = '\xFF';
    // The 20 entries and their values take 246 + 640 = 886 bytes; zeros fill the rest up to the
    // size the Exif entry declares.
    noteBytes.resize(kNoteSize, '\0');

    std::string tiff = "II*";
    tiff += '\0';
    putLe32(tiff, 8);
    tiff += ifd0Bytes + exifBytes.substr(0, exifBytes.size() - kNoteSize) + noteBytes;

    const fs::path plain = file.parent_path() / (".fixture-" + file.filename().string());
    makeImage(ImageKind::jpeg, plain, std::nullopt, 64, 48);
    const std::string jpeg = readBytes(plain);
    fs::remove(plain);
    // The explicit length keeps the two NUL bytes, at which a plain literal would end.
    const std::string app1 = std::string("Exif\0\0", 6) + tiff;
    std::string segment = "\xFF\xE1";
    // The segment length is big-endian and counts itself: the default block of 2420 bytes gives
    // 2422, written as 0x09 0x76.
    segment += char((app1.size() + 2) >> 8), segment += char((app1.size() + 2) & 0xFF);
    writeBytes(file, jpeg.substr(0, 2) + segment + app1 + jpeg.substr(2));
}

// Parses the size out of exiftool's placeholder for binary values; 13 is the length of the
// searched text, and stoull stops at the first character after the digits.
std::uint64_t makerNoteBytes(const fs::path& file) {
    std::string out;
    runTool({"exiftool", "-S", "-MakerNotes", file.string()}, &out);
    const auto at = out.find("(Binary data ");
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 13));
}

// With `numeric` exiftool prints the raw value, for example 6 instead of "Rotate 90 CW" for
// Orientation. A tag with an empty value reads as none, like a missing one.
std::optional<std::string> exiftoolTag(const fs::path& file, const std::string& tag, bool numeric) {
    std::vector<std::string> argv = {"exiftool", "-s3"};
    if (numeric) argv.push_back("-n");
    argv.insert(argv.end(), {"-" + tag, file.string()});
    std::string out;
    if (runTool(argv, &out) != 0) return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    if (out.empty()) return std::nullopt;
    return out;
}

std::string imageData(const fs::path& file) {
    const std::string bytes = readBytes(file);
    if (bytes.rfind("\xFF\xD8", 0) == 0) return jpegData(bytes);
    if (bytes.rfind("\x89PNG", 0) == 0) return pngData(bytes);
    if (bytes.rfind("RIFF", 0) == 0) return webpData(bytes);
    if (bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0) return tiffData(bytes);
    // HEIF is the fallback, so a file of an unknown format ends in libheif's read error and
    // throws.
    return heifData(file);
}

// TIFF pages are counted by following the directory chain, so the count stops at 1000.
int imageCount(const fs::path& file) {
    const std::string bytes = readBytes(file);
    if (bytes.rfind("II*", 0) == 0 || bytes.rfind("MM", 0) == 0)
        return static_cast<int>(TiffReader{bytes, bytes[0] == 'I'}.ifds().size());
    if (bytes.size() > 8 && bytes.substr(4, 4) == "ftyp") {
        HeifContext heif(file);
        return heif_context_get_number_of_top_level_images(heif.context.get());
    }
    return 1;
}

} // namespace tarnwell::test
