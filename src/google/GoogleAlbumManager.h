#pragma once

#include "google/GoogleAlbum.h"
#include "platform/Endpoints.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

class AccessTokenProvider;
class HttpClient;
class UserDefaults;

// The user's Google Photos albums: listing (own and shared, paged, with a second attempt when
// the grant may not read every album), creation, the local album cache, the target album and
// the album-limit settings, and the next part album when the target is full.
//
// Every member is safe from any thread. listAlbums(), createAlbum() and
// createAndSelectNextPartAlbum() block their caller for the network; several may run at once.
// The settings and nextPartTitle() only touch the user defaults (or nothing).
class GoogleAlbumManager {
public:
    static constexpr std::string_view targetAlbumIDKey = "com.tarnwell.google.target_album_id";
    static constexpr std::string_view targetAlbumTitleKey = "com.tarnwell.google.target_album_title";
    static constexpr std::string_view autoRolloverOnLimitKey = "com.tarnwell.google.autoRolloverOnLimit";
    static constexpr std::string_view stopAtLimitKey = "com.tarnwell.google.stopAtLimit";
    // Holds the JSON text of an array of GoogleAlbum.
    static constexpr std::string_view localCreatedAlbumsKey = "com.tarnwell.google.local_created_albums";

    GoogleAlbumManager(HttpClient& http, AccessTokenProvider& tokens, UserDefaults& defaults,
                       const Endpoints& endpoints);
    GoogleAlbumManager(const GoogleAlbumManager&) = delete;
    GoogleAlbumManager& operator=(const GoogleAlbumManager&) = delete;

    // The process's album manager: the real HTTP client, the Google account and the user defaults.
    static GoogleAlbumManager& shared();

    // --- Settings (user defaults) ---

    // The album new media items go into; none: the library without an album.
    std::optional<std::string> targetAlbumID() const;
    // Stores the id; none removes both the id and the title.
    void setTargetAlbumID(const std::optional<std::string>& id);
    std::optional<std::string> targetAlbumTitle() const;
    void setTargetAlbumTitle(const std::optional<std::string>& title);
    // What a batch does when the target album is full (both false when never set).
    bool autoRolloverOnLimit() const;
    void setAutoRolloverOnLimit(bool on);
    bool stopAtLimit() const;
    void setStopAtLimit(bool on);

    // The name of the part album after `title`: "<title> - Parça 2", or the number after a
    // trailing " - Parça N" increased by one ("Yedek - Parça 9" -> "Yedek - Parça 10").
    static std::string nextPartTitle(const std::string& title);

    // --- Albums ---

    // The account's own albums, then the albums shared with it, then cached albums not listed,
    // each id once. A listing request that fails only ends its paging (and is logged); the
    // listing itself fails only with the token service's error. The merged list replaces the
    // cache.
    std::vector<GoogleAlbum> listAlbums();

    // True when the last completed listing got 403 on its first own-albums request (the grant
    // does not cover reading every album); false before any listing.
    bool hasInsufficientScopes() const;

    // Creates an album with `title`, puts it into the cache and makes it the target album.
    // Throws the token service's error, the transport's HttpError, AlbumError::httpError for a
    // status other than 200, AlbumError::invalidResponse for a 200 answer without an album.
    GoogleAlbum createAlbum(const std::string& title);

    // createAlbum(nextPartTitle(targetAlbumTitle() or "Yedek")).
    GoogleAlbum createAndSelectNextPartAlbum();

private:
    struct Page;
    Page fetchEndpointAlbums(const std::string& endpoint, std::string_view jsonArrayKey, const std::string& token,
                             bool excludeNonAppCreatedData);
    std::vector<GoogleAlbum> getLocalCreatedAlbums() const;  // called with mutex_ held
    void saveLocalCreatedAlbum(const GoogleAlbum& album);     // called with mutex_ held
    void saveDiscoveredAlbums(const std::vector<GoogleAlbum>& albums);  // called with mutex_ held

    HttpClient& http_;
    AccessTokenProvider& tokens_;
    UserDefaults& defaults_;
    const std::string albumsEndpoint_;
    const std::string sharedAlbumsEndpoint_;

    mutable std::mutex mutex_;  // guards hasInsufficientScopes_ and each read-modify-write of the cache
    bool hasInsufficientScopes_ = false;
};

} // namespace tarnwell
