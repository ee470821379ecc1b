/*
 * Turns a media file's own metadata into a capture date and a place. The extension picks the path:
 * photos go through their stored properties, videos through the movie header and then the metadata
 * items. Nothing is kept between calls, and a source that gives no usable value leaves its field
 * empty instead of failing the call.
 */
#include "library/MediaFileFacts.h"

#include <cmath>
#include <cstdlib>
#include <exception>

#include "library/MediaMetadataService.h"
#include "library/Mp4Boxes.h"
#include "library/Mp4MetadataItems.h"
#include "library/PhotoMetadata.h"
#include "platform/DateFormat.h"

namespace tarnwell {
namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

// A text that does not parse falls through to the next key, so an unreadable DateTimeOriginal does
// not hide a good DateTimeDigitized.
std::optional<TimePoint> photoDate(const PhotoProperties& properties) {
    for (const auto* text : {&properties.dateTimeOriginal, &properties.dateTimeDigitized, &properties.tiffDateTime})
        if (*text)
            if (auto date = dates::parse(**text, "yyyy:MM:dd HH:mm:ss", dates::Zone::device)) return date;
    return std::nullopt;
}

// "+37.3317-122.0302+010.000/": latitude, longitude and an optional altitude, signs required.
std::optional<PhotoLocation> parseIso6709(const std::string& text) {
    const char* p = text.c_str();
    double parts[3] = {0, 0, 0};
    int count = 0;
    while (count < 3 && (*p == '+' || *p == '-')) {
        char* end = nullptr;
        parts[count] = std::strtod(p, &end);
        // A lone sign gives end == p, and strtod also takes words such as "inf"; both are refused.
        // The sample text yields 37.3317, -122.0302 and 10, each number ending at the next sign.
        if (end == p || !std::isfinite(parts[count])) return std::nullopt;
        p = end;
        ++count;
    }
    // The altitude may be missing and then stays 0; a latitude without a longitude is no location.
    if (count < 2 || std::fabs(parts[0]) > 90 || std::fabs(parts[1]) > 180) return std::nullopt;
    return PhotoLocation{parts[0], parts[1], parts[2]};
}

FileFacts videoFacts(const fs::path& file) {
    FileFacts facts;
    // The header date as written, without the staging rules on years.
    facts.creationDate = readMovieHeaderDate(file);
    for (const auto& item : readMp4MetadataItems(file)) {
        if (!item.stringValue) continue;
        if (!facts.creationDate && item.commonKey == kMetadataCommonKeyCreationDate) {
            if (auto date = parseMetadataItemDate(*item.stringValue);
                date && deviceGregorianYear(*date) > 1904 && !isEpochPlaceholderDate(*date))
                facts.creationDate = date;
        } else if (!facts.location && item.commonKey == kMetadataCommonKeyLocation) {
            // A text that does not parse leaves the location empty, so a later location item is
            // still tried.
            facts.location = parseIso6709(*item.stringValue);
        }
    }
    return facts;
}

} // namespace

FileFacts readFileFacts(const fs::path& file) {
    const std::string ext = MediaMetadataService::lowerCaseExtension(file);
    try {
        if (MediaMetadataService::isImageExtension(ext)) {
            const auto properties = readPhotoProperties(file);
            if (!properties) return {};
            return {photoDate(*properties), properties->location};
        }
        if (MediaMetadataService::isVideoExtension(ext)) return videoFacts(file);
    } catch (const std::exception&) {
    }
    return {};
}

} // namespace tarnwell
