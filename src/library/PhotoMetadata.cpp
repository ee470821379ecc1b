#include "library/PhotoMetadata.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include "library/ExiftoolProcess.h"
#include "platform/DateFormat.h"

namespace tarnwell {
namespace fs = std::filesystem;
namespace {

// Concurrent callers wait in call_once until the first has finished, so a return means the
// libraries are ready. Later calls cost next to nothing, which is why the entry points can call it
// each time.
void initialiseLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The XMP toolkit's set-up is not thread-safe; do it once before any thread opens a file.
        Exiv2::XmpParser::initialize();
        // The log level is global to the process; without this exiv2 prints its warnings about odd
        // metadata to standard error.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        heif_init(nullptr);
    });
}

// Reads the whole file; none when it cannot be opened or read.
std::optional<std::string> readFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // A directory also opens read-only, and st_size is a dependable byte count just for regular
    // files, so other kinds are turned away before the buffer is sized.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // A read may deliver less than asked, so the loop continues from `got`. An interrupted call is
    // repeated; an error or an early end of file leaves the loop with `got` short.
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file that shrank after fstat would otherwise come back padded with zero bytes. An empty
    // regular file passes and gives an empty string.
    if (got != data.size()) return std::nullopt;
    return data;
}

// The AVIF brands count as HEIF here, so AVIF files take the same libheif and exiftool route as
// HEIC.
bool isHeifBrand(std::string_view brand) {
    static constexpr std::string_view brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis",
                                                  "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    for (auto b : brands)
        if (brand == b) return true;
    return false;
}

std::optional<PhotoFormat> formatOfHeader(std::string_view head) {
    // substr clamps its length, so a head shorter than the magic compares unequal instead of
    // failing. A start beyond the end would throw, hence the size checks before the tests that
    // look at bytes 4 and 8.
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("\xFF\xD8\xFF")) return PhotoFormat::jpeg;
    if (starts("\x89PNG\r\n\x1A\n")) return PhotoFormat::png;
    // The length is given because these signatures contain a zero byte: built from a plain
    // literal, the views would end there and \"MM\" alone would match.
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) return PhotoFormat::tiff;
    if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return PhotoFormat::webp;
    if (head.size() >= 12 && head.substr(4, 4) == "ftyp") {
        // The major brand, then the compatible brands that fit in the bytes read.
        const std::uint32_t boxSize = (std::uint8_t(head[0]) << 24) | (std::uint8_t(head[1]) << 16) |
                                      (std::uint8_t(head[2]) << 8) | std::uint8_t(head[3]);
        if (isHeifBrand(head.substr(8, 4))) return PhotoFormat::heif;
        // Bytes 12 to 15 hold the minor version, so the compatible brands start at 16. A box size
        // of 24 gives brands at 16 and 20; the smaller of box size and bytes read stops the scan
        // before it leaves the box or the buffer.
        for (std::size_t at = 16; at + 4 <= std::min<std::size_t>(boxSize, head.size()); at += 4)
            if (isHeifBrand(head.substr(at, 4))) return PhotoFormat::heif;
    }
    return std::nullopt;
}

// A tag stored with another type counts as absent, so numbers or raw bytes are not passed on as
// date text or as a hemisphere letter.
std::optional<std::string> asciiValue(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->typeId() != Exiv2::asciiString) return std::nullopt;
    return it->toString();
}

// Adds up to three components as degrees, minutes and seconds, dividing by 1, 60 and 3600: 51, 30,
// 36 gives 51 + 0.5 + 0.01 = 51.51. Fewer components are accepted, and one that is not finite
// drops the whole coordinate.
std::optional<double> degrees(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0) return std::nullopt;
    double value = 0, scale = 1;
    for (long i = 0; i < std::min<long>(it->count(), 3); ++i, scale *= 60) {
        const float part = it->toFloat(i);
        if (!std::isfinite(part)) return std::nullopt;
        value += part / scale;
    }
    return value;
}

std::optional<PhotoLocation> locationFrom(const Exiv2::ExifData& exif) {
    auto latitude = degrees(exif, "Exif.GPSInfo.GPSLatitude");
    auto longitude = degrees(exif, "Exif.GPSInfo.GPSLongitude");
    // A position needs both coordinates. The altitude below is optional, and an unusable one
    // leaves the field as PhotoLocation initialises it.
    if (!latitude || !longitude) return std::nullopt;
    PhotoLocation location;
    // The stored degrees carry no sign; the reference letter does. A missing reference compares
    // unequal to \"S\", so the value stays positive, and the same holds for \"W\" below.
    location.latitude = asciiValue(exif, "Exif.GPSInfo.GPSLatitudeRef") == "S" ? -*latitude : *latitude;
    location.longitude = asciiValue(exif, "Exif.GPSInfo.GPSLongitudeRef") == "W" ? -*longitude : *longitude;
    auto altitude = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitude"));
    if (altitude != exif.end() && altitude->count() > 0 && std::isfinite(altitude->toFloat(0))) {
        location.altitude = altitude->toFloat(0);
        auto ref = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"));
        // The altitude is stored without a sign too; a reference of 1 marks it as below sea level,
        // so 12 with reference 1 becomes -12.
        if (ref != exif.end() && ref->count() > 0 && ref->toLong(0) == 1) location.altitude = -location.altitude;
    }
    return location;
}

// Shared by the exiv2 and HEIF readers, so both yield the same fields. The dates stay as the text
// found in the tags and are not parsed here.
PhotoProperties propertiesFrom(const Exiv2::ExifData& exif) {
    PhotoProperties properties;
    properties.dateTimeOriginal = asciiValue(exif, "Exif.Photo.DateTimeOriginal");
    properties.dateTimeDigitized = asciiValue(exif, "Exif.Photo.DateTimeDigitized");
    properties.tiffDateTime = asciiValue(exif, "Exif.Image.DateTime");
    properties.location = locationFrom(exif);
    return properties;
}

// The Exif block of the primary image of a HEIF file; an empty block when it has none; none when
// the file does not open as HEIF.
std::optional<std::vector<std::uint8_t>> heifExifBlock(const fs::path& file) {
    // The smart pointers free the libheif objects on each return path. The context is declared
    // before the handle, so the handle is released first.
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) return std::nullopt;
    if (heif_context_read_from_file(context.get(), file.c_str(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw, heif_image_handle_release);

    std::vector<std::uint8_t> block;
    heif_item_id id = 0;
    // Asks for at most one ID of type \"Exif\". The empty block returned without one still tells
    // callers that the image opened, which write relies on when it checks a file before starting
    // exiftool.
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return block;
    block.resize(heif_image_handle_get_metadata_size(handle.get(), id));
    // The comma expression empties the buffer and then returns it, so an Exif item that cannot be
    // fetched is treated like an image without Exif.
    if (heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok) return block.clear(), block;
    return block;
}

// Returns none just when the image does not open. Missing, short or undecodable Exif gives
// properties with no values, as the picture itself is still readable.
std::optional<PhotoProperties> readHeifProperties(const fs::path& file) {
    auto block = heifExifBlock(file);
    if (!block) return std::nullopt;
    PhotoProperties none;
    // The block starts with the big-endian offset from its fifth byte to the TIFF header.
    if (block->size() < 4) return none;
    // For example, bytes 0, 0, 0, 6 give offset 6, which skips six bytes after this field and puts
    // the TIFF header at index 10.
    const std::uint64_t offset = (std::uint64_t((*block)[0]) << 24) | ((*block)[1] << 16) | ((*block)[2] << 8) | (*block)[3];
    // The subtraction cannot wrap because blocks under four bytes have already returned. With a
    // block of 100 bytes and offset 6, decoding gets the 90 bytes from index 10 on.
    if (offset > block->size() - 4) return none;
    const auto* tiff = block->data() + 4 + offset;
    const auto size = block->size() - 4 - offset;
    Exiv2::ExifData exif;
    try {
        Exiv2::ExifParser::decode(exif, tiff, static_cast<std::uint32_t>(size));
    } catch (const std::exception&) {
        return none;
    }
    return propertiesFrom(exif);
}

// --- writing ---------------------------------------------------------------------------------

using Failure = PhotoMetadataWriter::Failure;
using Outcome = PhotoMetadataWriter::Outcome;

// The detail comes before the description here, the reverse of their order in Outcome, since most
// failures have a detail alone. Mind the order when passing both.
Outcome fail(Failure failure, std::string detail = {}, std::string description = {}) {
    return {false, failure, std::move(description), std::move(detail)};
}

// Degrees as degrees, minutes and seconds rationals.
Exiv2::URationalValue degreesValue(double value) {
    Exiv2::URationalValue v;
    const double whole = std::floor(value);
    const double minutes = std::floor((value - whole) * 60);
    const double seconds = ((value - whole) * 60 - minutes) * 60;
    v.value_.push_back({static_cast<std::uint32_t>(whole), 1});
    v.value_.push_back({static_cast<std::uint32_t>(minutes), 1});
    // Seconds keep four decimals, which is about three millimetres on the ground.
    v.value_.push_back({static_cast<std::uint32_t>(std::lround(seconds * 10000)), 10000});
    return v;
}

void putGps(Exiv2::ExifData& exif, const GpsDictionary& gps) {
    // Removes the whole old GPS group first, so no stale entry such as a direction or speed
    // survives beside the new position. erase returns the next iterator, so the loop steps forward
    // itself just for entries it keeps.
    for (auto it = exif.begin(); it != exif.end();)
        it = it->groupName() == "GPSInfo" ? exif.erase(it) : std::next(it);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = gps.latitudeRef;
    const auto latitude = degreesValue(gps.latitude);
    // add copies the value but does not look for an existing key; the clearing above is what
    // prevents duplicates.
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
    exif["Exif.GPSInfo.GPSLongitudeRef"] = gps.longitudeRef;
    const auto longitude = degreesValue(gps.longitude);
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), &longitude);
    // This tag is a byte, not text, so it needs a typed value; read parses the decimal text \"0\"
    // or \"1\" into it.
    Exiv2::DataValue ref(Exiv2::unsignedByte);
    ref.read(std::to_string(gps.altitudeRef));
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitudeRef"), &ref);
    Exiv2::URationalValue altitude;
    // Stored in millimetres over 1000, so 123.456 becomes 123456/1000. The cap of 4,000,000 metres
    // keeps the numerator at 4,000,000,000, below the 32-bit limit of 4,294,967,295.
    altitude.value_.push_back({static_cast<std::uint32_t>(std::lround(std::min(gps.altitude, 4e6) * 1000)), 1000});
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSAltitude"), &altitude);
    int h = 0, m = 0, s = 0;
    // \"08:05:09\" yields 8, 5 and 9, written below as three rationals over 1. Parts that do not
    // parse keep their zero.
    std::sscanf(gps.timeStamp.c_str(), "%d:%d:%d", &h, &m, &s);
    Exiv2::URationalValue time;
    for (int part : {h, m, s}) time.value_.push_back({static_cast<std::uint32_t>(part), 1});
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSTimeStamp"), &time);
    exif["Exif.GPSInfo.GPSDateStamp"] = gps.dateStamp;
}

// Bytes of an open file to append after the in-memory part.
struct Tail {
    // Borrowed: the caller opens it, keeps it open during the copy and closes it.
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

bool copyTail(int out, const Tail& tail) {
    // copy_file_range advances this offset itself, so the fallback loop resumes exactly where the
    // kernel copy stopped, even after a partial copy. The output continues at its own file
    // position.
    loff_t offset = static_cast<loff_t>(tail.offset);
    std::uint64_t left = tail.length;
    // In the kernel where it can; by reads and writes where the file system refuses.
    while (left > 0) {
        const ssize_t n = ::copy_file_range(tail.fd, &offset, out, nullptr, left, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
    }
    std::vector<char> buffer(left > 0 ? 1 << 20 : 0);
    while (left > 0) {
        const ssize_t n = ::pread(tail.fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), left), offset);
        if (n < 0 && errno == EINTR) continue;
        // Reaching the end of the source with bytes still owed means it is shorter than promised,
        // which has to fail rather than produce a cut-off image.
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        offset += n;
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

// fsync, again after an interruption; false (errno set) when it failed.
bool syncDescriptor(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Syncs the file at `path` to the disk; the error text when it fails.
std::optional<std::string> syncFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::strerror(errno);
    const bool ok = syncDescriptor(fd);
    const int error = errno;
    ::close(fd);
    if (!ok) return std::strerror(error);
    return std::nullopt;
}

// Syncs a folder so that a rename inside it survives a power cut; errors are ignored (the new
// content itself is on the disk already).
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    syncDescriptor(fd);
    ::close(fd);
}

// Writes `data`, then the tail, to a new file at `path` with `mode` and syncs it; nothing stays
// behind when it fails after creating the file.
Outcome writeNewFile(const fs::path& path, const std::string& data, mode_t mode, const Tail& tail = {}) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return fail(Failure::cannotCreateOutput, std::strerror(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == data.size() && (tail.length == 0 || copyTail(fd, tail));
    // On the disk before it is renamed over the photo: after a power cut the photo is then either
    // the old one or the whole new one, never an empty file.
    ok = ok && syncDescriptor(fd);
    const int error = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return fail(Failure::writeFailed, std::strerror(error ? error : EIO));
    }
    return {true, Failure::writeFailed, {}, {}};
}

// The image in `data` with the update applied by exiv2, or the failure.
std::variant<std::string, Outcome> rewriteWithExiv2(const char* data, std::size_t size,
                                                     const PhotoMetadataUpdate& update) {
    Exiv2::Image::AutoPtr image;
    try {
        image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data), static_cast<long>(size));
        image->readMetadata();
    } catch (const std::exception& error) {
        return fail(Failure::cannotOpen, error.what());
    }
    // A second try block separates the failures: before this point the image did not open, from
    // here on the rewrite went wrong.
    try {
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Photo.DateTimeOriginal"] = update.dateText;
        exif["Exif.Photo.DateTimeDigitized"] = update.dateText;
        exif["Exif.Image.DateTime"] = update.dateText;
        // Without a GPS dictionary in the update, the photo's existing GPS entries stay as they
        // are.
        if (update.gps) putGps(exif, *update.gps);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // writeMetadata has put the new image into exiv2's own memory stream, so the result is
        // read back from there, starting at the beginning.
        if (io.open() != 0) return fail(Failure::writeFailed, "exiv2 output unavailable");
        std::string written(static_cast<std::size_t>(io.size()), '\0');
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = io.read(reinterpret_cast<Exiv2::byte*>(written.data()), static_cast<long>(written.size()));
        io.close();
        if (got != static_cast<long>(written.size())) return fail(Failure::writeFailed, "exiv2 output short");
        return written;
    } catch (const std::exception& error) {
        return fail(Failure::writeFailed, error.what());
    }
}

// exiv2 on the whole file in memory (WebP, and JPEGs whose header is not plain).
Outcome writeWholeWithExiv2(const fs::path& file, const fs::path& tmp, const PhotoMetadataUpdate& update,
                            mode_t mode) {
    const auto original = readFile(file);
    if (!original) return fail(Failure::cannotOpen, "the file cannot be read");
    auto rewritten = rewriteWithExiv2(original->data(), original->size(), update);
    // At this point nothing has been written to disk, so a failure needs no clean-up.
    if (auto* failed = std::get_if<Outcome>(&rewritten)) return *failed;
    return writeNewFile(tmp, std::get<std::string>(rewritten), mode);
}

// The offsets of the first scan's SOS segment (its marker and its end) in a JPEG read through
// `fd`, with the bytes before its end in `head`; none when the markers before it do not parse.
std::optional<std::pair<std::size_t, std::size_t>> readJpegHeader(int fd, std::string& head) {
    // Extends `head` in blocks of up to 64 KiB until it holds at least `bytes`, and reports false
    // at the end of the file or on an error. It may read further than asked.
    auto need = [&](std::size_t bytes) {
        while (head.size() < bytes) {
            char buffer[65536];
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(head.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    // Skips the two-byte start-of-image marker, which format detection has already matched.
    std::size_t at = 2;
    while (need(at + 4)) {
        if (std::uint8_t(head[at]) != 0xFF) return std::nullopt;
        const std::uint8_t marker = std::uint8_t(head[at + 1]);
        // Only segments with a length may stand before the first scan.
        if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return std::nullopt;
        // The segment length counts its own two bytes but not the marker. With `at` 2 and length
        // 16, the segment ends at 2 + 2 + 16 = 20, where the next marker must stand.
        const std::size_t end = at + 2 + ((std::uint8_t(head[at + 2]) << 8) | std::uint8_t(head[at + 3]));
        // A length below 2 would end inside its own field, so the header is rejected.
        if (end < at + 4 || !need(end)) return std::nullopt;
        if (marker == 0xDA) {
            // Drops image data read beyond the scan header, so that `head` stops exactly where the
            // copied tail begins.
            head.resize(end);
            return std::make_pair(at, end);
        }
        at = end;
    }
    return std::nullopt;
}

// JPEG: exiv2 rewrites only the segments before the first scan; the compressed image data after
// them is copied unchanged, file to file.
Outcome writeJpeg(const fs::path& file, const fs::path& tmp, const PhotoMetadataUpdate& update, mode_t mode,
                  std::uint64_t fileSize) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Failure::cannotOpen, std::strerror(errno));
    std::string head;
    const auto sos = readJpegHeader(fd, head);
    if (sos) {
        // exiv2 sees a JPEG that stops right after its scan header, so the compressed data never
        // passes through it or through memory as a whole.
        auto rewritten = rewriteWithExiv2(head.data(), head.size(), update);
        if (auto* failed = std::get_if<Outcome>(&rewritten)) {
            ::close(fd);
            return *failed;
        }
        const auto& newHead = std::get<std::string>(rewritten);
        const std::string_view scanHeader = std::string_view(head).substr(sos->first);
        // exiv2 must have ended its output with the scan header it was given.
        if (newHead.size() >= scanHeader.size() &&
            std::string_view(newHead).substr(newHead.size() - scanHeader.size()) == scanHeader) {
            // The tail runs from the end of the scan header to the end of the file: with that end
            // at 20,000 in a file of 5,000,000 bytes, 4,980,000 bytes are copied. The descriptor
            // must stay open until this returns.
            const auto outcome = writeNewFile(tmp, newHead, mode, Tail{fd, sos->second, fileSize - sos->second});
            ::close(fd);
            return outcome;
        }
    }
    ::close(fd);
    // Reached when the header did not parse or exiv2's output did not end as expected. The
    // temporary file has not been created yet, so the slower route can start afresh.
    return writeWholeWithExiv2(file, tmp, update, mode);
}

// kRewriteTemporaryPrefix + the file's name (or its hash when too long) + `suffix`.
std::string rewriteTemporaryName(const fs::path& file, std::string_view suffix) {
    constexpr std::size_t kNameMax = 255;
    const std::string base = file.filename().string();
    std::string name(kRewriteTemporaryPrefix);
    if (name.size() + base.size() + suffix.size() <= kNameMax) {
        name += base;
    } else {
        std::uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : base) hash = (hash ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        name += hex;
    }
    name += suffix;
    return name;
}

std::string naturalExtension(PhotoFormat format) {
    switch (format) {
    case PhotoFormat::jpeg: return "jpg";
    case PhotoFormat::png: return "png";
    case PhotoFormat::tiff: return "tif";
    case PhotoFormat::webp: return "webp";
    case PhotoFormat::heif: return "heic";
    }
    return "";
}

// Compares without regard to case, so \"IMG_1.HEIC\" fits a HEIF file, while HEIF content named
// \"photo.jpg\" does not and has to be read through a link.
bool extensionFits(const fs::path& file, PhotoFormat format) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    switch (format) {
    case PhotoFormat::jpeg: return ext == ".jpg" || ext == ".jpeg";
    case PhotoFormat::png: return ext == ".png";
    case PhotoFormat::tiff: return ext == ".tif" || ext == ".tiff";
    case PhotoFormat::webp: return ext == ".webp";
    case PhotoFormat::heif: return ext == ".heic" || ext == ".heif" || ext == ".hif" || ext == ".avif";
    }
    return false;
}

// exiftool's error lines without the file names it appends (" - /path"), joined; else what it
// (or ExiftoolProcess) said, trimmed; `otherwise` when that is empty.
std::string exiftoolErrorText(const std::string& output, std::string_view otherwise) {
    std::string text;
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string_view line = std::string_view(output).substr(at, end - at);
        at = end + 1;
        if (line.substr(0, 7) != "Error: ") continue;
        line.remove_prefix(7);
        if (const auto dash = line.rfind(" - /"); dash != std::string_view::npos) line = line.substr(0, dash);
        if (!text.empty()) text += "; ";
        text += line;
    }
    if (!text.empty()) return text;
    text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text.empty() ? std::string(otherwise) : text;
}

Outcome writeWithExiftool(ExiftoolProcess& exiftool, const fs::path& file, PhotoFormat format, const fs::path& tmp,
                          const PhotoMetadataUpdate& update, mode_t mode) {
    std::vector<std::string> args = {"-n",
                                     "-EXIF:DateTimeOriginal=" + update.dateText,
                                     "-EXIF:CreateDate=" + update.dateText,
                                     "-EXIF:ModifyDate=" + update.dateText};
    if (update.gps) {
        const auto& gps = *update.gps;
        char number[64];
        auto text = [&](double value) {
            std::snprintf(number, sizeof number, "%.10g", value);
            return std::string(number);
        };
        args.insert(args.end(), {"-GPS:all=",
                                 "-GPS:GPSLatitudeRef=" + gps.latitudeRef,
                                 "-GPS:GPSLatitude=" + text(gps.latitude),
                                 "-GPS:GPSLongitudeRef=" + gps.longitudeRef,
                                 "-GPS:GPSLongitude=" + text(gps.longitude),
                                 "-GPS:GPSAltitudeRef=" + std::to_string(gps.altitudeRef),
                                 "-GPS:GPSAltitude=" + text(gps.altitude),
                                 "-GPS:GPSTimeStamp=" + gps.timeStamp,
                                 "-GPS:GPSDateStamp=" + gps.dateStamp});
    }
    // exiftool refuses a file whose name says another format: it then reads the file through a
    // link whose name says the right one.
    fs::path source = file;
    if (!extensionFits(file, format)) {
        source = file.parent_path() / rewriteTemporaryName(file, ".src." + naturalExtension(format));
        ::unlink(source.c_str());
        if (::symlink(file.filename().c_str(), source.c_str()) != 0)
            return fail(Failure::cannotCreateOutput, std::strerror(errno));
    }
    // Absolute paths, so no name can read as an option.
    args.insert(args.end(), {"-o", fs::absolute(tmp).string(), fs::absolute(source).string()});

    const auto reply = exiftool.run(args);
    if (source != file) ::unlink(source.c_str());
    std::error_code ec;
    const bool created = fs::is_regular_file(fs::symlink_status(tmp, ec));
    if (!reply.ok || !created || reply.output.find("1 image files created") == std::string::npos) {
        if (created) ::unlink(tmp.c_str());
        return fail(Failure::writeFailed, exiftoolErrorText(reply.output, "exiftool wrote nothing"));
    }
    // The new file takes the original's permissions, and is on the disk before it is renamed.
    std::optional<std::string> error;
    if (::chmod(tmp.c_str(), mode) != 0) error = std::strerror(errno);
    if (!error) error = syncFile(tmp);
    if (error) {
        ::unlink(tmp.c_str());
        return fail(Failure::writeFailed, *error);
    }
    return {true, Failure::writeFailed, {}, {}};
}

// What exiftool read from a photo: the three date tags and the size of its maker note.
struct ExiftoolReading {
    std::optional<std::string> dateTimeOriginal, createDate, modifyDate;
    std::uint64_t makerNoteBytes = 0;
};

// "(Binary data 2230 bytes, use -b option to extract)" gives 2230.
std::uint64_t binaryDataBytes(std::string_view value) {
    constexpr std::string_view lead = "(Binary data ";
    if (value.substr(0, lead.size()) != lead) return value.size();
    std::uint64_t bytes = 0;
    for (char c : value.substr(lead.size())) {
        if (c < '0' || c > '9') break;
        bytes = bytes * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return bytes;
}

// Reads the photo with exiftool; none (with the reason in `error`) when exiftool did not answer
// or could not read it.
std::optional<ExiftoolReading> readWithExiftool(ExiftoolProcess& exiftool, const fs::path& file, std::string& error) {
    const auto reply = exiftool.run({"-S", "-MakerNotes", "-EXIF:DateTimeOriginal", "-EXIF:CreateDate",
                                     "-EXIF:ModifyDate", fs::absolute(file).string()});
    if (!reply.ok) {
        error = exiftoolErrorText(reply.output, "exiftool gave no answer");
        return std::nullopt;
    }
    ExiftoolReading reading;
    std::size_t at = 0;
    while (at < reply.output.size()) {
        std::size_t end = reply.output.find('\n', at);
        if (end == std::string::npos) end = reply.output.size();
        const std::string_view line = std::string_view(reply.output).substr(at, end - at);
        at = end + 1;
        const auto colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string value(line.substr(colon + 2));
        if (name == "Error") {
            error = "exiftool: " + exiftoolErrorText(reply.output, value);
            return std::nullopt;
        }
        if (name == "DateTimeOriginal") reading.dateTimeOriginal = value;
        else if (name == "CreateDate") reading.createDate = value;
        else if (name == "ModifyDate") reading.modifyDate = value;
        else if (name.substr(0, 9) == "MakerNote") reading.makerNoteBytes += binaryDataBytes(value);
    }
    return reading;
}

// Whether the copy `tmp` of `file` may take the original's place: exiftool and our own reader
// find the date text in all three tags, and the maker note has not shrunk. The reason otherwise.
std::optional<std::string> copyFault(ExiftoolProcess& exiftool, const fs::path& file, const fs::path& tmp,
                                     const std::string& dateText) {
    std::string error;
    const auto before = readWithExiftool(exiftool, file, error);
    if (!before) return error;
    const auto after = readWithExiftool(exiftool, tmp, error);
    if (!after) return error;
    if (after->dateTimeOriginal != dateText || after->createDate != dateText || after->modifyDate != dateText)
        return std::string("the rewritten dates do not read back");
    if (after->makerNoteBytes < before->makerNoteBytes)
        return "the maker note would shrink from " + std::to_string(before->makerNoteBytes) + " to " +
               std::to_string(after->makerNoteBytes) + " bytes";
    const auto ours = readPhotoProperties(tmp);
    if (!ours || ours->dateTimeOriginal != dateText || ours->dateTimeDigitized != dateText ||
        ours->tiffDateTime != dateText)
        return std::string("the rewritten dates do not read back");
    return std::nullopt;
}

// True when the photo already carries everything the update would write.
bool carriesUpdate(const PhotoProperties& properties, const PhotoMetadataUpdate& update) {
    const auto& text = update.dateText;
    if (properties.dateTimeOriginal != text || properties.dateTimeDigitized != text || properties.tiffDateTime != text)
        return false;
    if (!update.gps) return true;
    if (!properties.location) return false;
    const auto& gps = *update.gps;
    const double latitude = gps.latitudeRef == "S" ? -gps.latitude : gps.latitude;
    const double longitude = gps.longitudeRef == "W" ? -gps.longitude : gps.longitude;
    const double altitude = gps.altitudeRef == 1 ? -gps.altitude : gps.altitude;
    // Within what the degrees-minutes-seconds rationals keep.
    return std::fabs(properties.location->latitude - latitude) < 1e-6 &&
           std::fabs(properties.location->longitude - longitude) < 1e-6 &&
           std::fabs(properties.location->altitude - altitude) < 1e-2;
}

} // namespace

std::optional<PhotoFormat> detectPhotoFormat(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char head[64];
    // 64 bytes cover the fixed signatures and leave room for up to twelve compatible HEIF brands.
    // A shorter file is judged on the bytes it has.
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    return formatOfHeader(std::string_view(head, static_cast<std::size_t>(n)));
}

std::optional<PhotoProperties> readPhotoProperties(const fs::path& file) {
    initialiseLibraries();
    const auto format = detectPhotoFormat(file);
    if (!format) return std::nullopt;
    if (*format == PhotoFormat::heif) return readHeifProperties(file);
    try {
        // The false argument keeps exiv2 from using curl for the path.
        auto image = Exiv2::ImageFactory::open(file.string(), false);
        if (!image.get()) return std::nullopt;
        image->readMetadata();
        // An image without Exif gives properties with no values, not none; none is kept for files
        // that cannot be read.
        return propertiesFrom(image->exifData());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A position of -33.86, 151.21 at -5 metres becomes \"S\" 33.86, \"E\" 151.21 and reference 1 with
// 5. Zero counts as north, east and not below sea level.
GpsDictionary createGPSDictionary(const PhotoLocation& location, std::chrono::system_clock::time_point date) {
    GpsDictionary gps;
    gps.latitudeRef.assign(1, location.latitude < 0 ? 'S' : 'N');
    gps.latitude = std::fabs(location.latitude);
    gps.longitudeRef.assign(1, location.longitude < 0 ? 'W' : 'E');
    gps.longitude = std::fabs(location.longitude);
    gps.altitudeRef = location.altitude < 0 ? 1 : 0;
    gps.altitude = std::fabs(location.altitude);
    // Both stamps use UTC so that they name one instant: half past midnight on 2 May at two hours
    // ahead of UTC gives 22:30:00 and 1 May.
    gps.timeStamp = dates::format(date, "HH:mm:ss", dates::Zone::utc);
    gps.dateStamp = dates::format(date, "yyyy:MM:dd", dates::Zone::utc);
    return gps;
}

PhotoMetadataWriter::PhotoMetadataWriter(ExiftoolProcess& exiftool) : exiftool_(exiftool) {}

fs::path PhotoMetadataWriter::temporarySibling(const fs::path& file) {
    return file.parent_path() / rewriteTemporaryName(file, ".tmp");
}

PhotoMetadataWriter::Outcome PhotoMetadataWriter::write(const fs::path& file, const PhotoMetadataUpdate& update) {
    initialiseLibraries();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return fail(Failure::cannotOpen, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(Failure::cannotOpen, "not a regular file");
    const auto format = detectPhotoFormat(file);
    if (!format) return fail(Failure::cannotOpen, "not a JPEG, PNG, TIFF, WebP or HEIF image");
    // A file its owner made read-only is not replaced (root would pass any access check).
    if ((st.st_mode & S_IWUSR) == 0) return fail(Failure::swapFailed, "read-only file", std::strerror(EACCES));

    // A rewrite the photo does not need is a risk with nothing to gain: every writer re-lays the
    // Exif block, and camera files carry maker notes no writer understands fully.
    const auto properties = readPhotoProperties(file);
    if (properties && carriesUpdate(*properties, update)) {
        Outcome unchanged{true, Failure::writeFailed, {}, {}};
        unchanged.unchanged = true;
        return unchanged;
    }

    const auto tmp = temporarySibling(file);
    ::unlink(tmp.c_str());  // a leftover of an interrupted run
    const mode_t mode = st.st_mode & 07777;

    const bool byExiv2 = *format == PhotoFormat::jpeg || *format == PhotoFormat::webp;
    Outcome outcome;
    if (*format == PhotoFormat::jpeg) {
        outcome = writeJpeg(file, tmp, update, mode, static_cast<std::uint64_t>(st.st_size));
    } else if (*format == PhotoFormat::webp) {
        outcome = writeWholeWithExiv2(file, tmp, update, mode);
    } else {
        // exiftool opens the file itself: make sure it is a readable image of its kind first.
        if (*format == PhotoFormat::heif ? !heifExifBlock(file) : !properties)
            return fail(Failure::cannotOpen, "the image does not open");
        outcome = writeWithExiftool(exiftool_, file, *format, tmp, update, mode);
    }
    if (!outcome.ok) return outcome;

    auto fault = copyFault(exiftool_, file, tmp, update.dateText);
    if (fault && byExiv2) {
        // exiftool keeps maker notes and damaged Exif blocks that exiv2 re-lays badly.
        ::unlink(tmp.c_str());
        outcome = writeWithExiftool(exiftool_, file, *format, tmp, update, mode);
        if (!outcome.ok) {
            outcome.detail = *fault + "; exiftool: " + outcome.detail;
            return outcome;
        }
        fault = copyFault(exiftool_, file, tmp, update.dateText);
    }
    if (fault) {
        ::unlink(tmp.c_str());
        return fail(Failure::writeFailed, *fault);
    }

    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        return fail(Failure::swapFailed, std::strerror(error), std::strerror(error));
    }
    syncFolder(file.parent_path());
    return outcome;
}

} // namespace tarnwell
