#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The stage an asset has reached; the raw texts are what the state database stores.
enum class SyncStatus { discovered, staged, uploading, verified, deletedLocally, failed, excluded, dateUnresolved };

// The kind of asset; the raw texts are what the state database stores.
enum class MediaType { photo, video, livePhoto };

std::string_view rawValue(SyncStatus status);
std::string_view rawValue(MediaType type);
// Exact, case-sensitive match of a raw text; anything else gives none.
std::optional<SyncStatus> syncStatusFromRaw(std::string_view text);
std::optional<MediaType> mediaTypeFromRaw(std::string_view text);
// Every case in declaration order.
const std::vector<SyncStatus>& allSyncStatuses();
// DISCOVERED or STAGED.
bool isPending(SyncStatus status);

inline constexpr std::string_view kProviderGooglePhotos = "google_photos";
inline constexpr std::string_view kAccountPendingOAuth = "pending_oauth";

// The state of one asset for one destination account: one row of sync_records, fields in
// column order. The first three fields are the identity.
struct SyncRecord {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string assetLocalIdentifier;
    std::string providerID{kProviderGooglePhotos};
    std::string accountID{kAccountPendingOAuth};
    MediaType mediaType = MediaType::photo;
    std::optional<std::string> sha256Hash;
    std::optional<std::int64_t> fileSizeBytes;
    std::optional<std::string> uploadToken;
    std::optional<std::string> remoteMediaID;
    SyncStatus syncStatus = SyncStatus::discovered;
    std::int32_t retryCount = 0;
    std::optional<std::string> lastError;
    TimePoint createdAt = std::chrono::system_clock::now();
    TimePoint updatedAt = createdAt;
};

// One line of the failure overview.
struct FailedCategorySummary {
    std::string categoryName;
    int count = 0;
    std::string explanation;
    std::string systemImage;
};

} // namespace tarnwell
