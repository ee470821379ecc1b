#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// Authorisation for read-write access, with the platform's numbers.
enum class PhotoAuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3, limited = 4 };

enum class PhotoMediaType { unknown = 0, image = 1, video = 2, audio = 3 };

// Bits of PhotoAsset::mediaSubtypes.
inline constexpr std::uint32_t kPhotoSubtypeLivePhoto = 1u << 3;

struct PhotoLocation {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
};

// One asset of the library, a value.
struct PhotoAsset {
    std::string localIdentifier;  // "<UUID>/L0/001"
    PhotoMediaType mediaType = PhotoMediaType::unknown;
    std::uint32_t mediaSubtypes = 0;
    std::optional<std::chrono::system_clock::time_point> creationDate;
    std::optional<PhotoLocation> location;
};

// Resource types, with the platform's numbers.
enum class PhotoResourceType { photo = 1, video = 2, audio = 3, alternatePhoto = 4, fullSizePhoto = 5,
                               fullSizeVideo = 6, adjustmentData = 7, pairedVideo = 9 };

struct PhotoResource {
    PhotoResourceType type = PhotoResourceType::photo;
    std::string originalFilename;
};

enum class PhotoCollectionKind { assetCollection, collectionList };

// Collection types and subtypes, with the platform's numbers.
inline constexpr int kCollectionTypeAlbum = 1;
inline constexpr int kCollectionTypeSmartAlbum = 2;
inline constexpr int kCollectionListTypeFolder = 2;
inline constexpr int kCollectionListTypeSmartFolder = 3;
inline constexpr int kAlbumSubtypeRegular = 2;
inline constexpr int kAlbumSubtypeSyncedAlbum = 5;
inline constexpr int kAlbumSubtypeImported = 6;
inline constexpr int kAlbumSubtypeCloudShared = 101;
inline constexpr std::int64_t kSubtypeAny = INT64_MAX;
// The estimated count when the library cannot tell cheaply.
inline constexpr std::int64_t kEstimatedCountNotFound = INT64_MAX;

// An album or smart album (assetCollection) or a folder of them (collectionList).
struct PhotoCollection {
    std::string localIdentifier;
    PhotoCollectionKind kind = PhotoCollectionKind::assetCollection;
    int type = kCollectionTypeAlbum;
    std::int64_t subtype = kAlbumSubtypeRegular;
    std::optional<std::string> localizedTitle;
    std::int64_t estimatedAssetCount = kEstimatedCountNotFound;
};

// What one change did to the assets the library holds.
struct PhotoLibraryChange {
    std::vector<PhotoAsset> inserted;  // in the library's order
    std::vector<std::string> removedIdentifiers;
    std::vector<PhotoAsset> changed;
};

// The user's photo library, shaped like the platform's photo framework. Every operation is safe
// from any thread; blocking ones say so.
class PhotoLibrary {
public:
    PhotoLibrary() = default;
    PhotoLibrary(const PhotoLibrary&) = delete;
    PhotoLibrary& operator=(const PhotoLibrary&) = delete;
    virtual ~PhotoLibrary() = default;

    virtual PhotoAuthorizationStatus authorizationStatus() = 0;
    // Asks the user for access (blocking until answered) and returns the new status.
    virtual PhotoAuthorizationStatus requestAuthorization() = 0;

    // Asset fetches sorted by creation date, oldest first (assets without one last), unless
    // `sortedByCreationDate` is false (then in the library's own order).
    virtual std::vector<PhotoAsset> fetchAllAssets(bool sortedByCreationDate = true) = 0;
    virtual std::vector<PhotoAsset> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                                bool sortedByCreationDate = false) = 0;
    virtual std::vector<PhotoAsset> fetchAssetsInCollection(const std::string& collectionIdentifier,
                                                            bool sortedByCreationDate = true) = 0;

    // Collection fetches.
    virtual std::vector<PhotoCollection> fetchAssetCollections(int type, std::int64_t subtype) = 0;
    virtual std::vector<PhotoCollection> fetchTopLevelUserCollections() = 0;
    virtual std::vector<PhotoCollection> fetchCollectionLists(int type, std::int64_t subtype) = 0;
    virtual std::vector<PhotoCollection> fetchCollectionsInList(const std::string& listIdentifier) = 0;
    virtual std::vector<PhotoCollection> fetchAssetCollectionsWithIdentifiers(
        const std::vector<std::string>& localIdentifiers) = 0;

    // Resources of an asset, and the export of one into `target` (blocking). The export writes the
    // whole file or, on failure, nothing at `target`; the message says why.
    virtual std::vector<PhotoResource> resources(const PhotoAsset& asset) = 0;
    struct ExportResult {
        bool ok = false;
        std::string error;
    };
    virtual ExportResult exportResource(const PhotoAsset& asset, const PhotoResource& resource,
                                        const std::filesystem::path& target) = 0;

    // Change notices: `observer` is called on a library thread for every change after it is
    // registered. The token unregisters when destroyed or passed to unregisterChangeObserver.
    using ChangeObserver = std::function<void(const PhotoLibraryChange&)>;
    using ObserverToken = std::shared_ptr<void>;
    virtual ObserverToken registerChangeObserver(ChangeObserver observer) = 0;
    virtual void unregisterChangeObserver(const ObserverToken& token) = 0;

    // Deletes the assets after the user confirms (blocking until answered and done). Returns
    // true on success; on refusal or failure false with the error text.
    struct DeletionResult {
        bool ok = false;
        std::string error;
    };
    virtual DeletionResult deleteAssets(const std::vector<PhotoAsset>& assets) = 0;

    // The process's library (installed by the application; a FolderPhotoLibrary by default).
    static PhotoLibrary& shared();
    static void install(PhotoLibrary& library);
};

} // namespace tarnwell
