#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PhotoLibrary.h"

namespace tarnwell {

class ExiftoolProcess;

// Photo container formats, told by the file's first bytes (never by its extension).
enum class PhotoFormat { jpeg, png, tiff, webp, heif };

// The format of the file's content; none when it is unreadable or none of these.
std::optional<PhotoFormat> detectPhotoFormat(const std::filesystem::path& file);

// The capture-date properties of a photo's first (primary) image. A date is present only when
// its tag holds text.
struct PhotoProperties {
    std::optional<std::string> dateTimeOriginal;   // EXIF DateTimeOriginal
    std::optional<std::string> dateTimeDigitized;  // EXIF DateTimeDigitized
    std::optional<std::string> tiffDateTime;       // TIFF (IFD0) DateTime
    std::optional<PhotoLocation> location;         // from the GPS latitude, longitude, altitude
};

// Reads the properties through exiv2 (JPEG, PNG, TIFF, WebP) or libheif and exiv2's Exif parser
// (HEIF). None when the file is not a readable image. Blocking; safe from any thread.
std::optional<PhotoProperties> readPhotoProperties(const std::filesystem::path& file);

// The GPS entries written in place of a photo's whole GPS dictionary.
struct GpsDictionary {
    std::string latitudeRef;   // "N" or "S"
    double latitude = 0;       // absolute decimal degrees
    std::string longitudeRef;  // "E" or "W"
    double longitude = 0;
    int altitudeRef = 0;       // 1 below sea level, else 0
    double altitude = 0;       // absolute metres
    std::string timeStamp;     // UTC "HH:mm:ss"
    std::string dateStamp;     // UTC "yyyy:MM:dd"
};

// The GPS dictionary for `location` at `date`: references from the signs, absolute values, and
// the date's UTC time and day stamps.
GpsDictionary createGPSDictionary(const PhotoLocation& location, std::chrono::system_clock::time_point date);

// What a rewrite puts into the photo: the date text into DateTimeOriginal, DateTimeDigitized and
// the TIFF DateTime, and, when given, the GPS dictionary. Everything else is kept.
struct PhotoMetadataUpdate {
    std::string dateText;  // "yyyy:MM:dd HH:mm:ss"
    std::optional<GpsDictionary> gps;
};

// Every temporary file the photo writer creates in a photo's folder starts with this prefix:
// ".tarnwell-rewrite-<name>.tmp", the new content before it is renamed over the photo, and
// ".tarnwell-rewrite-<name>.src.<ext>", a link that shows exiftool a misnamed photo under a fitting
// extension. <name> is the photo's file name, or 16 hexadecimal digits of its FNV-1a hash when the
// whole would not fit in a file name. A file with this prefix that is left in a staging folder is
// the remains of an interrupted rewrite and can be removed whenever no rewrite is running.
inline constexpr std::string_view kRewriteTemporaryPrefix = ".tarnwell-rewrite-";

// Rewrites a photo's metadata without touching its image data: exiv2 in process for JPEG and
// WebP; exiftool (stay-open) for HEIF, PNG and TIFF, which exiv2 cannot write in their standard
// containers or without dropping pages.
//
// - A photo that already carries the update (the three date tags hold the date text, and the
//   position matches when a GPS dictionary is given) is not rewritten at all.
// - The new content is written to the temporary sibling (kRewriteTemporaryPrefix), synced to the
//   disk, and checked before it is renamed over the original (the folder is synced after the
//   rename): exiftool and our own reader must read the three dates back, and exiftool must find
//   a maker note at least as large as the original's. An exiv2 copy that fails the check is
//   dropped and exiftool writes the photo instead; a copy that still fails it is dropped and the
//   write fails. So the original is either replaced whole by a copy that keeps its metadata, or
//   left exactly as it was, and a failed write leaves no temporary file.
// Safe from any thread, for different files.
class PhotoMetadataWriter {
public:
    enum class Failure { cannotOpen, unknownType, cannotCreateOutput, writeFailed, swapFailed };
    struct Outcome {
        bool ok = false;
        Failure failure = Failure::cannotOpen;
        std::string description;  // swapFailed: the file layer's text
        std::string detail;       // what failed, as the file layer, the library or exiftool said it
        bool unchanged = false;   // ok: the photo already carried the update; nothing was written
    };

    explicit PhotoMetadataWriter(ExiftoolProcess& exiftool);

    Outcome write(const std::filesystem::path& file, const PhotoMetadataUpdate& update);

    // kRewriteTemporaryPrefix + name + ".tmp" in the file's folder.
    static std::filesystem::path temporarySibling(const std::filesystem::path& file);

private:
    ExiftoolProcess& exiftool_;
};

} // namespace tarnwell
