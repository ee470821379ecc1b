#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The metadata items a movie carries in its first moov box, as a media framework lists them:
//   - QuickTime metadata: moov/meta with handler "mdta", its "keys" and "ilst" (key space "mdta",
//     key the reverse-DNS text, such as "com.apple.quicktime.creationdate");
//   - QuickTime user data: moov/udta text entries such as ©day (key space "udta", key "©day");
//   - iTunes-style metadata: moov/udta/meta with handler "mdir" and its "ilst" (key space
//     "itsk", key "©day").
// Items come in file order. Read through the same box walker as the movie header, with the same
// bounds: nothing outside a box is read, oversized values are not loaded.

inline constexpr std::string_view kMetadataKeySpaceQuickTimeMetadata = "mdta";
inline constexpr std::string_view kMetadataKeySpaceQuickTimeUserData = "udta";
inline constexpr std::string_view kMetadataKeySpaceITunes = "itsk";
inline constexpr std::string_view kMetadataKeySpaceCommon = "comn";

inline constexpr std::string_view kMetadataCommonKeyCreationDate = "creationDate";
inline constexpr std::string_view kMetadataCommonKeyLocation = "location";
inline constexpr std::string_view kMetadataQuickTimeMetadataKeyCreationDate = "com.apple.quicktime.creationdate";
inline constexpr std::string_view kMetadataQuickTimeMetadataKeyLocationISO6709 = "com.apple.quicktime.location.ISO6709";

struct Mp4MetadataItem {
    std::string keySpace;  // one of the key spaces above
    // The key as text: the reverse-DNS key of "mdta" items; the four-character code of "udta"
    // and "itsk" items, its first byte read as Latin-1 (0xA9 gives "©day" in UTF-8).
    std::string key;
    // "creationDate" for the creation-date keys (mdta com.apple.quicktime.creationdate, udta and
    // itsk ©day), "location" for the location keys (mdta ...location.ISO6709, udta ©xyz).
    std::optional<std::string> commonKey;
    // The value as UTF-8 text when it is text (UTF-8, UTF-16 or Mac Roman in the file); none for
    // numbers, pictures and other binary values. These containers have no date type: dates are
    // texts (ISO 8601 or similar), to be parsed by the caller.
    std::optional<std::string> stringValue;
};

// The items of `file`, in file order; empty for a file that is not a readable movie, has no
// moov, or no items. Never throws.
std::vector<Mp4MetadataItem> readMp4MetadataItems(const std::filesystem::path& file);

// A metadata item's date text, read as an internet date-time (zone "Z" or "+02:00"), the same
// with fractional seconds, then "yyyy-MM-dd'T'HH:mm:ssZ" ("+0200"); the first that reads wins.
std::optional<std::chrono::system_clock::time_point> parseMetadataItemDate(const std::string& text);

} // namespace tarnwell
