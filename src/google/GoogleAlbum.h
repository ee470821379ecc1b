#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarnwell {

// An album holds at most this many media items; from the second figure on it is near the limit.
inline constexpr std::int64_t kAlbumItemLimit = 20'000;
inline constexpr std::int64_t kAlbumNearLimit = 19'500;

// A Google Photos album as the API lists it and as the local album cache stores it.
struct GoogleAlbum {
    std::string id;
    std::string title;
    std::optional<std::string> productUrl;
    std::optional<std::string> mediaItemsCount;  // the count as received (a JSON number as its decimal text)

    // mediaItemsCount as a signed 64-bit decimal ("+" or "-" allowed, ASCII digits only); 0 when
    // absent or not such a number.
    std::int64_t itemCount() const;
    // "0" for an empty album, else itemCount grouped the way the user's current locale groups
    // whole numbers ("19.500" in Turkish, "19,500" in English), read afresh on every call.
    std::string formattedCountString() const;
    // The title for the album menu, marked when the album is near the limit or full.
    std::string menuDisplayTitle() const;

    bool operator==(const GoogleAlbum&) const = default;
};

// The cache form: "id", "title", and "productUrl" / "mediaItemsCount" when present.
void to_json(nlohmann::json& json, const GoogleAlbum& album);
// Strict: "id" and "title" must be text, the optional members text or null. Throws
// nlohmann::json::exception otherwise.
void from_json(const nlohmann::json& json, GoogleAlbum& album);

} // namespace tarnwell
