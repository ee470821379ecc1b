#pragma once

#include "platform/PhotoLibrary.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

class ScriptRunner;
class UserDefaults;

// A source album: a library collection, or an album of the Photos app ("photos_app_album:" + its id).
struct LocalAlbumItem {
    std::string id;
    std::string title;
    std::int64_t estimatedCount = 0;
    bool isSmartAlbum = false;
    bool isUserAlbum = false;
};

// The albums the user can choose as the backup's source, and the chosen source's assets.
// Listing blocks while the library and the Photos app answer; the cache is guarded by its own
// lock. Every message goes through the application logger. Safe from any thread.
class PhotoAlbumService {
public:
    static constexpr const char* userDefaultsKey = "com.tarnwell.source_album_id";
    static constexpr const char* userDefaultsTitleKey = "com.tarnwell.source_album_title";
    static constexpr const char* photosAppPrefix = "photos_app_album:";

    PhotoAlbumService(PhotoLibrary& library, ScriptRunner& scripts, UserDefaults& defaults);
    PhotoAlbumService(const PhotoAlbumService&) = delete;
    PhotoAlbumService& operator=(const PhotoAlbumService&) = delete;

    static PhotoAlbumService& shared();

    // The chosen source; none is the whole library. Setting none also removes the stored title.
    std::optional<std::string> selectedSourceAlbumID() const;
    void setSelectedSourceAlbumID(const std::optional<std::string>& id);

    // The cached list, or a fresh listing while the cache is empty.
    std::vector<LocalAlbumItem> cachedLocalAlbums();
    // A fresh listing (the application runs it off the main thread).
    std::vector<LocalAlbumItem> refreshLocalAlbumsAsync();
    std::vector<LocalAlbumItem> performFetchLocalAlbums();

    // The source's assets, oldest created first; none is the whole library.
    std::vector<PhotoAsset> fetchAssets(const std::optional<std::string>& sourceAlbumID);

private:
    void collectCollection(const PhotoCollection& collection, std::map<std::string, LocalAlbumItem>& into);
    std::vector<PhotoCollection> extractAssetCollections(const PhotoCollection& collection);
    std::vector<LocalAlbumItem> fetchApplePhotosAlbums();
    std::vector<std::string> fetchItemIDsFromApplePhotos(const std::string& albumID);

    PhotoLibrary& library_;
    ScriptRunner& scripts_;
    UserDefaults& defaults_;

    std::mutex cacheLock_;  // guards cachedAlbums_
    std::vector<LocalAlbumItem> cachedAlbums_;
};

} // namespace tarnwell
