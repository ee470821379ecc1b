/*
 * Finds a capture date for a media file and writes it into that file. Resolution walks a fixed
 * list of sources and stops at the first that gives a date; the extension then picks the photo
 * writer or the in-place MP4 patch, and each outcome comes back as a MetadataResult. The
 * embedded-date readers serve both the resolution and the plain question whether a file already
 * has a date. The one thing kept between calls is the location of the Photos database, looked up
 * once per object.
 */
#include "library/MediaMetadataService.h"

#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

#include "core/AppLogger.h"
#include "library/ExiftoolProcess.h"
#include "library/FileNameDates.h"
#include "library/Mp4Boxes.h"
#include "library/Mp4MetadataItems.h"
#include "library/PhotoMetadata.h"
#include "library/PhotosDatabase.h"
#include "library/StagedIdentifier.h"
#include "platform/DateFormat.h"
#include "platform/UnicodeText.h"
#include "platform/UserDefaults.h"
#include "platform/XdgPaths.h"

namespace tarnwell {
namespace fs = std::filesystem;
using TimePoint = MediaMetadataService::TimePoint;

namespace {

// Used for both reading and writing, so a written date reads back to the second: 19:15:30 on 23
// August 2019 is "2019:08:23 19:15:30". The text holds neither zone nor fraction, so it means an
// instant only together with the device's zone.
constexpr std::string_view kPhotoDatePattern = "yyyy:MM:dd HH:mm:ss";

std::string fileName(const fs::path& file) { return file.filename().string(); }

// A date as the log shows it: "2019-08-23 19:15:30 +0000".
std::string logText(TimePoint date) { return dates::format(date, "yyyy-MM-dd HH:mm:ss Z", dates::Zone::utc); }

// The same date can be marked by its common key, by the QuickTime metadata key, or by the common
// key inside the common key space. A key is compared only together with its key space, since the
// key text alone does not say which scheme it belongs to.
bool isCreationDateItem(const Mp4MetadataItem& item) {
    if (item.commonKey == kMetadataCommonKeyCreationDate) return true;
    if (item.keySpace == kMetadataKeySpaceQuickTimeMetadata && item.key == kMetadataQuickTimeMetadataKeyCreationDate)
        return true;
    return item.keySpace == kMetadataKeySpaceCommon && item.key == kMetadataCommonKeyCreationDate;
}

void setFileTimes(const fs::path& file, TimePoint date) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    timespec t{};
    t.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Division truncates toward zero, so a date before 1970 can leave a negative remainder, which
    // utimensat does not accept. For -1.5 s the split is -1 s and -500,000,000 ns; borrowing one
    // second makes it -2 s and +500,000,000 ns, the same instant.
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    // Access and modification time both get the capture date.
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);  // errors ignored
}

// A failed write names its cause (a full disk, an exiftool error, a copy that would lose
// metadata), so the record shows it and a retry can be judged.
std::string withCause(std::string text, const std::string& detail) {
    if (!detail.empty()) text += ": " + detail;
    return text;
}

std::string photoFailureText(const PhotoMetadataWriter::Outcome& outcome) {
    using Failure = PhotoMetadataWriter::Failure;
    switch (outcome.failure) {
    case Failure::cannotOpen: return "CGImageSource oluşturulamadı";
    case Failure::unknownType: return "Görsel UTI tipi tespit edilemedi";
    case Failure::cannotCreateOutput: return withCause("CGImageDestination oluşturulamadı", outcome.detail);
    case Failure::writeFailed: return withCause("CGImageDestination finalize başarısız", outcome.detail);
    case Failure::swapFailed: return "Atomic swap hatası: " + outcome.description;
    }
    // Reached by a failure value without a case of its own; it is reported as a failed write.
    return withCause("CGImageDestination finalize başarısız", outcome.detail);
}

} // namespace

std::string_view rawValue(DateFallbackMode mode) {
    switch (mode) {
    case DateFallbackMode::strictNone: return "strictNone";
    case DateFallbackMode::fileSaveDate: return "fileSaveDate";
    case DateFallbackMode::today: return "today";
    }
    return "strictNone";
}

std::optional<DateFallbackMode> dateFallbackModeFromRawValue(std::string_view text) {
    for (auto mode : kAllDateFallbackModes)
        if (rawValue(mode) == text) return mode;
    return std::nullopt;
}

DateFallbackMode storedDateFallbackMode(const UserDefaults& defaults) {
    const auto text = defaults.string(std::string(kDateFallbackModeKey));
    return text ? dateFallbackModeFromRawValue(*text).value_or(DateFallbackMode::strictNone)
                : DateFallbackMode::strictNone;
}

MediaMetadataService::MediaMetadataService(PhotoLibrary& library, Clock& clock, ExiftoolProcess& exiftool,
                                           std::optional<fs::path> picturesDir)
    : library_(library), clock_(clock), exiftool_(exiftool), picturesDir_(std::move(picturesDir)) {}

bool MediaMetadataService::isImageExtension(std::string_view ext) {
    for (auto e : kPhotoExtensions)
        if (e == ext) return true;
    return false;
}

bool MediaMetadataService::isVideoExtension(std::string_view ext) {
    for (auto e : kVideoExtensions)
        if (e == ext) return true;
    return false;
}

std::string MediaMetadataService::lowerCaseExtension(const fs::path& file) {
    const std::string ext = file.extension().string();
    // The extension from std::filesystem still has its dot, so "IMG_1.JPG" gives "jpg". A name
    // ending in a dot gives an empty text, and so does a dot file such as ".hidden", whose leading
    // dot starts no extension.
    return ext.empty() ? std::string() : lowerCased(std::string_view(ext).substr(1));
}

// ---- entry points ----

MetadataResult MediaMetadataService::ensureMetadata(const fs::path& file, const PhotoAsset* asset,
                                                    const std::optional<std::string>& assetLocalIdentifier,
                                                    DateFallbackMode fallbackMode) {
    try {
        const std::string ext = lowerCaseExtension(file);
        // The date comes before the check of the extension, so an unsupported file without a date
        // is unresolvedDate, and one with a date is failed. Callers that tell the two apart depend
        // on this order.
        const auto date = resolveDate(file, asset, assetLocalIdentifier, fallbackMode);
        if (!date) {
            AppLogger::shared().log("[Metadata] ⚠️ Tarih çözümlenemedi (UNRESOLVED_DATE): " + fileName(file));
            return MetadataResult::unresolvedDate();
        }
        if (isImageExtension(ext)) return enrichImageMetadata(file, *date, asset);
        if (isVideoExtension(ext)) return enrichVideoMetadata(file, *date);
        return MetadataResult::failed("Desteklenmeyen dosya uzantısı: " + ext);
    } catch (const std::exception& error) {
        // Only resource exhaustion gets here; the file has not been replaced.
        return MetadataResult::failed(error.what());
    }
}

bool MediaMetadataService::hasEmbeddedDate(const fs::path& file) {
    const std::string ext = lowerCaseExtension(file);
    try {
        // Uses the same readers as resolveDate, so a true answer means the file could supply a
        // date there itself. A reader that throws counts as no date.
        if (isImageExtension(ext)) return readExistingImageDate(file).has_value();
        if (isVideoExtension(ext)) return readExistingVideoDate(file).has_value();
    } catch (const std::exception&) {
    }
    return false;
}

// ---- resolution ----

std::optional<TimePoint> MediaMetadataService::resolveDate(const fs::path& file, const PhotoAsset* asset,
                                                           const std::optional<std::string>& assetLocalIdentifier,
                                                           DateFallbackMode fallbackMode) {
    // A date on the caller's asset ends the search before the library, the database or the file is
    // consulted.
    if (asset && asset->creationDate) return asset->creationDate;

    const std::string name = fileName(file);
    // The caller's identifier wins; otherwise the one carried in the staged name is used. Without
    // either, the library and the database are both skipped.
    const auto identifier = assetLocalIdentifier ? assetLocalIdentifier : localIdentifierFromStagedName(name);
    if (identifier) {
        const auto assets = library_.fetchAssets({*identifier});
        // An asset found without a date does not end the search; the database is asked next.
        if (!assets.empty() && assets.front().creationDate) return assets.front().creationDate;
        if (auto date = queryDateFromPhotosSQLite(*identifier)) {
            AppLogger::shared().log("[Metadata] 🗄️ Photos.sqlite kalıntı taramasından tarih bulundu: " + logText(*date) +
                                    " (ID: " + *identifier + ")");
            return date;
        }
    }

    const std::string ext = lowerCaseExtension(file);
    if (isImageExtension(ext)) {
        if (auto date = readExistingImageDate(file)) return date;
    } else if (isVideoExtension(ext)) {
        if (auto date = readExistingVideoDate(file)) return date;
    }

    // The stripped name goes first because digits in the identifier can look like a date: one
    // ending in "a1500000000b" holds a lone 10-digit number that reads as a Unix time. The full
    // name is tried only when the rest gives nothing, and for a name without a prefix it merely
    // repeats the first attempt.
    if (auto date = parseDateFromFilename(stripSafeIDPrefix(name))) return date;
    if (auto date = parseDateFromFilename(name)) return date;

    switch (fallbackMode) {
    case DateFallbackMode::fileSaveDate:
        if (auto date = readFileCreationDate(file)) {
            AppLogger::shared().log("[Metadata] 🕒 Dosya kayıt/oluşturulma tarihi kullanıldı: " + logText(*date));
            return date;
        }
        // An unreadable file time gives no date; it does not slide on to the current time.
        return std::nullopt;
    case DateFallbackMode::today: return clock_.now();
    case DateFallbackMode::strictNone: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TimePoint> MediaMetadataService::readExistingImageDate(const fs::path& file) const {
    const auto properties = readPhotoProperties(file);
    if (!properties) return std::nullopt;
    // The first key that holds text decides; a text that does not parse is not followed further.
    const auto& text = properties->dateTimeOriginal    ? properties->dateTimeOriginal
                       : properties->dateTimeDigitized ? properties->dateTimeDigitized
                                                       : properties->tiffDateTime;
    // None of the three keys holds text, which is the normal case for a photo without a capture
    // date.
    if (!text) return std::nullopt;
    return dates::parse(*text, kPhotoDatePattern, dates::Zone::device);
}

std::optional<TimePoint> MediaMetadataService::readExistingVideoDate(const fs::path& file) const {
    // The movie header wins; the metadata items are read only when it gives no date.
    if (auto date = readMP4CreationDate(file)) return date;
    const std::string name = fileName(file);
    for (const auto& item : readMp4MetadataItems(file)) {
        // An item that fails a check below is skipped, not final, so a later item can still supply
        // the date.
        if (!isCreationDateItem(item) || !item.stringValue) continue;
        const auto date = parseMetadataItemDate(*item.stringValue);
        if (!date) continue;
        // Years up to 1904 and placeholder dates stand for a clock that was never set. Returning
        // one would stop resolveDate before it reaches the file name and the fallback.
        if (deviceGregorianYear(*date) <= 1904 || isEpochPlaceholderDate(*date)) continue;
        // This check also depends on the file's name, so the same metadata may be accepted under
        // one name and refused under another.
        if (!passesNameGatedYearRule(*date, name)) continue;
        return date;
    }
    return std::nullopt;
}

std::optional<fs::path> MediaMetadataService::cachedPhotosDatabasePath() {
    // The search runs once per object even when several threads arrive together, and "not found"
    // is remembered too: a database that appears later is not noticed by this object. After
    // call_once nothing writes databasePath_, so it is read without a lock.
    std::call_once(databaseOnce_, [this] {
        databasePath_ = findPhotosDatabase(picturesDir_ ? *picturesDir_ : xdg::picturesDir());
    });
    return databasePath_;
}

std::optional<TimePoint> MediaMetadataService::queryDateFromPhotosSQLite(const std::string& localIdentifier) {
    const auto path = cachedPhotosDatabasePath();
    if (!path) return std::nullopt;
    return queryPhotosDatabaseDate(*path, localIdentifier);
}

std::optional<TimePoint> MediaMetadataService::readFileCreationDate(const fs::path& file) {
    struct statx sx {};
    if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
        // The mask tells which times the file system really supplied. A file system without birth
        // times still lets the call succeed, so the mask decides, not the return value.
        const statx_timestamp& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
        if ((sx.stx_mask & (STATX_BTIME | STATX_MTIME)) != 0)
            return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(t.tv_sec) +
                                                                             std::chrono::nanoseconds(t.tv_nsec)));
    }
    // Taken when statx fails or supplies neither time; stat offers only the modification time.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                     std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// ---- writing ----

MetadataResult MediaMetadataService::enrichImageMetadata(const fs::path& file, TimePoint targetDate,
                                                         const PhotoAsset* asset) {
    PhotoMetadataUpdate update;
    update.dateText = dates::format(targetDate, kPhotoDatePattern, dates::Zone::device);
    // The place comes only from the caller's asset. When resolveDate found the date through an
    // identifier, that asset's location is not passed here and the update has no GPS part.
    if (asset && asset->location) update.gps = createGPSDictionary(*asset->location, targetDate);

    // The writer is made for this call alone; concurrent calls share just exiftool_, which runs
    // its commands one at a time.
    PhotoMetadataWriter writer(exiftool_);
    const auto outcome = writer.write(file, update);
    if (!outcome.ok) {
        const std::string text = photoFailureText(outcome);
        // The engine keeps only the file's date; the reason is kept here.
        AppLogger::shared().log("[Metadata] ⚠️ Fotoğraf meta verisi yazılamadı: " + text + " (" + fileName(file) +
                                (outcome.detail.empty() ? ")" : "): " + outcome.detail));
        return MetadataResult::failed(text);
    }
    // Must follow the write, because replacing the file would give it fresh times. A failed write
    // returns earlier and leaves the times alone.
    setFileTimes(file, targetDate);
    return MetadataResult::success(targetDate);
}

MetadataResult MediaMetadataService::enrichVideoMetadata(const fs::path& file, TimePoint targetDate) {
    // The patch reports trouble by throwing. Catching it here, not in ensureMetadata, gets the
    // reason logged along with the file's name.
    try {
        patchMP4CreationDate(file, targetDate);
        return MetadataResult::success(targetDate);
    } catch (const std::exception& error) {
        const std::string description = error.what();
        AppLogger::shared().log("[Metadata] ⚠️ MP4 binary patch başarısız: " + description + " (" + fileName(file) + ")");
        return MetadataResult::failed(description);
    }
}

} // namespace tarnwell
