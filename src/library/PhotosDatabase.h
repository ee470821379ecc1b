#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell {

// The Photos app's own library database, read only, as a last trace of an asset's dates.

// "Photos Library.photoslibrary/database/Photos.sqlite" in `pictures` when it exists; otherwise
// "database/Photos.sqlite" in the first entry of `pictures` (listing order, hidden ones included)
// whose name ends in ".photoslibrary" (case-sensitive) and holds one; else none.
std::optional<std::filesystem::path> findPhotosDatabase(const std::filesystem::path& pictures);

// ZDATECREATED, else ZADDEDDATE (when not NULL and positive) of the ZGENERICASSET row whose ZUUID
// is the identifier's short form (up to its first "/", else up to its first "_") or the whole
// identifier. Opens its own read-only connection with bound parameters; any failure gives none.
std::optional<std::chrono::system_clock::time_point> queryPhotosDatabaseDate(const std::filesystem::path& database,
                                                                             const std::string& localIdentifier);

// The identifier's short form as used for the first parameter.
std::string shortAssetIdentifier(const std::string& localIdentifier);

} // namespace tarnwell
