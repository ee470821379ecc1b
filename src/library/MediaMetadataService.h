#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/PhotoLibrary.h"

namespace tarnwell {

class ExiftoolProcess;
class UserDefaults;

// What the date resolution may fall back to when no real source gives a capture date.
enum class DateFallbackMode { strictNone, fileSaveDate, today };

inline constexpr std::array<DateFallbackMode, 3> kAllDateFallbackModes = {
    DateFallbackMode::strictNone, DateFallbackMode::fileSaveDate, DateFallbackMode::today};

// "strictNone", "fileSaveDate", "today".
std::string_view rawValue(DateFallbackMode mode);
// Exact, case-sensitive match of a raw value; anything else is none.
std::optional<DateFallbackMode> dateFallbackModeFromRawValue(std::string_view text);

// The user default holding the chosen mode's raw value.
inline constexpr std::string_view kDateFallbackModeKey = "com.tarnwell.dateFallbackMode";
// The mode stored in `defaults`; strictNone when the value is missing or not a raw value.
DateFallbackMode storedDateFallbackMode(const UserDefaults& defaults);

// The outcome of MediaMetadataService::ensureMetadata.
struct MetadataResult {
    enum class Kind { success, failed, unresolvedDate };
    using TimePoint = std::chrono::system_clock::time_point;

    Kind kind = Kind::unresolvedDate;
    TimePoint date{};   // success: the date now written into the file
    std::string error;  // failed: the message text

    static MetadataResult success(TimePoint date) { return {Kind::success, date, {}}; }
    static MetadataResult failed(std::string error) { return {Kind::failed, {}, std::move(error)}; }
    static MetadataResult unresolvedDate() { return {Kind::unresolvedDate, {}, {}}; }

    bool isSuccess() const { return kind == Kind::success; }
    bool isFailed() const { return kind == Kind::failed; }
    bool isUnresolvedDate() const { return kind == Kind::unresolvedDate; }
    friend bool operator==(const MetadataResult&, const MetadataResult&) = default;
};

// Makes sure a staged copy carries its capture date: resolves the date from the asset, the photo
// library, the Photos library database, the file's own metadata, its name and last the fallback
// mode, and writes it into the file (photos rewritten losslessly through a hidden temporary
// sibling and a rename; MP4/QuickTime headers patched in place).
//
// Every operation is blocking, keeps no state between calls and is safe from any number of
// threads at once, for different files. Two calls on the same file at once are not guarded.
class MediaMetadataService {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Lower-case extensions, in this order.
    static constexpr std::array<std::string_view, 8> kPhotoExtensions = {
        "jpg", "jpeg", "heic", "heif", "png", "tiff", "tif", "webp"};
    static constexpr std::array<std::string_view, 3> kVideoExtensions = {"mov", "mp4", "m4v"};

    // `picturesDir`: the folder searched for the Photos library database; none means
    // xdg::picturesDir() at the first lookup. `exiftool` writes the formats exiv2 cannot
    // (HEIC/HEIF, PNG).
    MediaMetadataService(PhotoLibrary& library, Clock& clock, ExiftoolProcess& exiftool,
                         std::optional<std::filesystem::path> picturesDir = std::nullopt);
    MediaMetadataService(const MediaMetadataService&) = delete;
    MediaMetadataService& operator=(const MediaMetadataService&) = delete;

    // The process's service: PhotoLibrary::shared(), the system clock, ExiftoolProcess::shared().
    static MediaMetadataService& shared();

    // True exactly for the photo (video) extensions; `lowerCaseExtension` has no dot.
    static bool isImageExtension(std::string_view lowerCaseExtension);
    static bool isVideoExtension(std::string_view lowerCaseExtension);
    // The path's extension without its dot, lower-cased (ASCII); empty when it has none.
    static std::string lowerCaseExtension(const std::filesystem::path& file);

    // Resolves a date and writes it into the file. Never throws: every problem is a failed
    // result or unresolvedDate. `asset` is given by staging, `assetLocalIdentifier` by the engine.
    MetadataResult ensureMetadata(const std::filesystem::path& file, const PhotoAsset* asset,
                                  const std::optional<std::string>& assetLocalIdentifier,
                                  DateFallbackMode fallbackMode);

    // True when the file itself carries a readable capture date (photo and video extensions
    // only; any other file is false without being read).
    bool hasEmbeddedDate(const std::filesystem::path& file);

    // The capture date from the ordered sources, or none. Never throws.
    std::optional<TimePoint> resolveDate(const std::filesystem::path& file, const PhotoAsset* asset,
                                         const std::optional<std::string>& assetLocalIdentifier,
                                         DateFallbackMode fallbackMode);

    // The file's birth time (statx), else its modification time; none when it cannot be read.
    static std::optional<TimePoint> readFileCreationDate(const std::filesystem::path& file);

private:
    std::optional<TimePoint> readExistingImageDate(const std::filesystem::path& file) const;
    std::optional<TimePoint> readExistingVideoDate(const std::filesystem::path& file) const;
    std::optional<TimePoint> queryDateFromPhotosSQLite(const std::string& localIdentifier);
    std::optional<std::filesystem::path> cachedPhotosDatabasePath();
    MetadataResult enrichImageMetadata(const std::filesystem::path& file, TimePoint targetDate,
                                       const PhotoAsset* asset);
    MetadataResult enrichVideoMetadata(const std::filesystem::path& file, TimePoint targetDate);

    PhotoLibrary& library_;
    Clock& clock_;
    ExiftoolProcess& exiftool_;
    const std::optional<std::filesystem::path> picturesDir_;

    // The database location, computed once on the first lookup (none included).
    std::once_flag databaseOnce_;
    std::optional<std::filesystem::path> databasePath_;
};

} // namespace tarnwell
