/*
 * Reads a capture date and a place out of a media file without changing it. readFileFacts chooses
 * by extension: photos give the first of their three date texts that parses, videos give the movie
 * header's time and turn to the metadata items for what is still open. Date and place are looked
 * up independently, so either can be present without the other, but an exception that reaches
 * readFileFacts discards both.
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

// Seconds between 1904-01-01 and 1970-01-01 (UTC).
constexpr std::uint64_t kMp4EpochOffset = 2'082'844'800;

std::optional<TimePoint> photoDate(const PhotoProperties& properties) {
    // A text that does not parse falls through to the next key, unlike
    // MediaMetadataService::readExistingImageDate, where the first text present decides.
    for (const auto* text : {&properties.dateTimeOriginal, &properties.dateTimeDigitized, &properties.tiffDateTime})
        if (*text)
            if (auto date = dates::parse(**text, "yyyy:MM:dd HH:mm:ss", dates::Zone::device)) return date;
    return std::nullopt;
}

// The first moov's mvhd creation time as written, without the staging rules on years.
std::optional<TimePoint> movieHeaderDate(const fs::path& file) {
    try {
        Mp4File mp4(file);
        const auto size = mp4.size();
        std::optional<std::uint64_t> seconds;
        walkMp4Boxes(mp4, 0, size, [&](const Mp4BoxHeader& moov, std::uint64_t moovEnd) {
            if (!moov.is("moov")) return true;
            walkMp4Boxes(mp4, moov.payloadStart(), moovEnd, [&](const Mp4BoxHeader& box, std::uint64_t boxEnd) {
                if (!box.is("mvhd")) return true;
                // Byte 0 is the version and the next three are flags, so the time starts at offset
                // 4: 4 bytes wide in version 0, otherwise 8. Twelve bytes cover the wider form; a
                // short read or a box that ends too early leaves `seconds` unset.
                const auto bytes = mp4.readAt(box.payloadStart(), 12);
                const std::size_t width = bytes.empty() ? 0 : (bytes[0] == 0 ? 4 : 8);
                if (width && bytes.size() >= 4 + width && box.payloadStart() + 4 + width <= boxEnd)
                    seconds = width == 4 ? readBigEndian32(bytes.data() + 4) : readBigEndian64(bytes.data() + 4);
                return false;
            });
            // Ends the walk at the first moov, even when it gave no time.
            return false;
        });
        // Zero means unset; before 1970 and after what a time point holds, no usable date.
        if (!seconds || *seconds <= kMp4EpochOffset || *seconds - kMp4EpochOffset > 9'000'000'000ull)
            return std::nullopt;
        return TimePoint(std::chrono::seconds(*seconds - kMp4EpochOffset));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "+37.3317-122.0302+010.000/": latitude, longitude and an optional altitude, signs required.
std::optional<PhotoLocation> parseIso6709(const std::string& text) {
    const char* p = text.c_str();
    double parts[3] = {0, 0, 0};
    int count = 0;
    while (count < 3 && (*p == '+' || *p == '-')) {
        char* end = nullptr;
        // strtod stops at the sign of the next number, so "+37.3317-122.0302/" gives 37.3317, then
        // -122.0302, and the slash ends the loop with count 2 and altitude 0.
        parts[count] = std::strtod(p, &end);
        // strtod also accepts "+nan", which would pass the range checks below because comparisons
        // with NaN are false.
        if (end == p || !std::isfinite(parts[count])) return std::nullopt;
        p = end;
        ++count;
    }
    if (count < 2 || std::fabs(parts[0]) > 90 || std::fabs(parts[1]) > 180) return std::nullopt;
    return PhotoLocation{parts[0], parts[1], parts[2]};
}

FileFacts videoFacts(const fs::path& file) {
    FileFacts facts;
    facts.creationDate = movieHeaderDate(file);
    for (const auto& item : readMp4MetadataItems(file)) {
        if (!item.stringValue) continue;
        // Items supply the date only when the header had none, and the first usable one wins.
        // Years up to 1904 are refused, since an unset time counted from the 1904 epoch lands
        // there.
        if (!facts.creationDate && item.commonKey == kMetadataCommonKeyCreationDate) {
            if (auto date = parseMetadataItemDate(*item.stringValue); date && deviceGregorianYear(*date) > 1904)
                facts.creationDate = date;
        } else if (!facts.location && item.commonKey == kMetadataCommonKeyLocation) {
            // A text that does not parse leaves the location empty, so a later item can still fill
            // it.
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
