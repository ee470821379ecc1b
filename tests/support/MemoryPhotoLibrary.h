#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/PhotoLibrary.h"

namespace tarnwell::test {

// A photo library held in memory for tests: the test sets the assets, collections, resources,
// export outcomes and the deletion answer; the library records what was asked of it. Safe from
// any thread.
class MemoryPhotoLibrary final : public PhotoLibrary {
public:
    // --- set by the test ---
    void setAuthorizationStatus(PhotoAuthorizationStatus status);
    // What requestAuthorization() answers (and then reports as the status).
    void setAuthorizationAnswer(PhotoAuthorizationStatus answer);
    // Adds or replaces (by local identifier) an asset, in library order.
    void addAsset(const PhotoAsset& asset);
    void removeAsset(const std::string& localIdentifier);
    void setAssets(std::vector<PhotoAsset> assets);
    // A collection with the identifiers of its assets; `parentList` empty for a top-level one.
    void addCollection(const PhotoCollection& collection, std::vector<std::string> assetIdentifiers = {},
                       const std::string& parentList = {});
    void setResources(const std::string& assetIdentifier, std::vector<PhotoResource> resources);
    // The bytes an export of that resource writes, or the error it fails with.
    void setExportContent(const std::string& assetIdentifier, const std::string& originalFilename,
                          std::string bytes);
    void setExportFailure(const std::string& assetIdentifier, const std::string& originalFilename,
                          std::string error);
    void setDeletionResult(DeletionResult result);
    // Calls every registered observer with `change` on the calling thread.
    void notify(const PhotoLibraryChange& change);

    // --- recorded ---
    std::vector<std::string> exportedTargets() const;             // target paths, in call order
    std::vector<std::vector<std::string>> deletionRequests() const;  // identifiers per request
    int fetchByIdentifiersCount() const;

    // --- PhotoLibrary ---
    PhotoAuthorizationStatus authorizationStatus() override;
    PhotoAuthorizationStatus requestAuthorization() override;
    std::vector<PhotoAsset> fetchAllAssets(bool sortedByCreationDate = true) override;
    std::vector<PhotoAsset> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                        bool sortedByCreationDate = false) override;
    std::vector<PhotoAsset> fetchAssetsInCollection(const std::string& collectionIdentifier,
                                                    bool sortedByCreationDate = true) override;
    std::vector<PhotoCollection> fetchAssetCollections(int type, std::int64_t subtype) override;
    std::vector<PhotoCollection> fetchTopLevelUserCollections() override;
    std::vector<PhotoCollection> fetchCollectionLists(int type, std::int64_t subtype) override;
    std::vector<PhotoCollection> fetchCollectionsInList(const std::string& listIdentifier) override;
    std::vector<PhotoCollection> fetchAssetCollectionsWithIdentifiers(
        const std::vector<std::string>& localIdentifiers) override;
    std::vector<PhotoResource> resources(const PhotoAsset& asset) override;
    ExportResult exportResource(const PhotoAsset& asset, const PhotoResource& resource,
                                const std::filesystem::path& target) override;
    ObserverToken registerChangeObserver(ChangeObserver observer) override;
    void unregisterChangeObserver(const ObserverToken& token) override;
    DeletionResult deleteAssets(const std::vector<PhotoAsset>& assets) override;

private:
    struct StoredCollection {
        PhotoCollection collection;
        std::vector<std::string> assetIdentifiers;
        std::string parentList;
    };
    struct ExportOutcome {
        bool ok = true;
        std::string bytesOrError;
    };
    std::vector<PhotoAsset> assetsLocked(const std::vector<std::string>& identifiers) const;

    mutable std::mutex mutex_;  // guards every member below
    PhotoAuthorizationStatus status_ = PhotoAuthorizationStatus::authorized;
    PhotoAuthorizationStatus answer_ = PhotoAuthorizationStatus::authorized;
    std::vector<PhotoAsset> assets_;
    std::vector<StoredCollection> collections_;
    std::map<std::string, std::vector<PhotoResource>> resources_;
    std::map<std::pair<std::string, std::string>, ExportOutcome> exports_;
    DeletionResult deletion_{true, {}};
    std::vector<std::shared_ptr<ChangeObserver>> observers_;
    std::vector<std::string> exportedTargets_;
    std::vector<std::vector<std::string>> deletionRequests_;
    int fetchByIdentifiers_ = 0;
};

} // namespace tarnwell::test
