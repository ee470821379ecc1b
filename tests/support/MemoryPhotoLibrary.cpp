/*
 * A photo library held in memory and scripted by tests: setters store assets, collections,
 * resources, export outcomes and the deletion result, and the fetch methods filter those lists and
 * return copies. One non-recursive mutex guards all the state, so a method holding it must not
 * call another that locks. Slow or foreign work, namely writing exported files and calling
 * observers, happens after the lock is released. Changing the contents does not inform observers;
 * a test calls notify() itself.
 */
#include "support/MemoryPhotoLibrary.h"

#include <algorithm>
#include <fstream>

namespace tarnwell::test {
namespace {

// Oldest first, assets without a date last. Two undated assets compare as equal, which keeps the
// ordering valid, and the stable sort leaves equals in their stored order: dates 5, none, 3 become
// 3, 5, none.
void sortByCreationDate(std::vector<PhotoAsset>& assets) {
    std::stable_sort(assets.begin(), assets.end(), [](const PhotoAsset& a, const PhotoAsset& b) {
        if (!a.creationDate || !b.creationDate) return a.creationDate.has_value() && !b.creationDate;
        return *a.creationDate < *b.creationDate;
    });
}

} // namespace

void MemoryPhotoLibrary::setAuthorizationStatus(PhotoAuthorizationStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

// Takes effect only at requestAuthorization(), which copies it into the current status; until then
// authorizationStatus() still gives the old value.
void MemoryPhotoLibrary::setAuthorizationAnswer(PhotoAuthorizationStatus answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

void MemoryPhotoLibrary::addAsset(const PhotoAsset& asset) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(assets_.begin(), assets_.end(),
                           [&](const PhotoAsset& a) { return a.localIdentifier == asset.localIdentifier; });
    // An asset with a known identifier is replaced in place, so it keeps its position in unsorted
    // fetches.
    if (it != assets_.end())
        *it = asset;
    else
        assets_.push_back(asset);
}

// Collections keep the identifier. fetchAssetsInCollection() skips it while the asset is gone and
// finds it again if it is added back.
void MemoryPhotoLibrary::removeAsset(const std::string& localIdentifier) {
    std::lock_guard lock(mutex_);
    std::erase_if(assets_, [&](const PhotoAsset& a) { return a.localIdentifier == localIdentifier; });
}

void MemoryPhotoLibrary::setAssets(std::vector<PhotoAsset> assets) {
    std::lock_guard lock(mutex_);
    assets_ = std::move(assets);
}

// Always appends, without looking for the same identifier. An empty parentList marks a top-level
// entry; otherwise it is the identifier of the containing list.
void MemoryPhotoLibrary::addCollection(const PhotoCollection& collection,
                                       std::vector<std::string> assetIdentifiers,
                                       const std::string& parentList) {
    std::lock_guard lock(mutex_);
    collections_.push_back({collection, std::move(assetIdentifiers), parentList});
}

void MemoryPhotoLibrary::setResources(const std::string& assetIdentifier, std::vector<PhotoResource> resources) {
    std::lock_guard lock(mutex_);
    resources_[assetIdentifier] = std::move(resources);
}

// Outcomes are keyed by asset and file name together, and this shares its map with
// setExportFailure(), so the later call for a pair wins.
void MemoryPhotoLibrary::setExportContent(const std::string& assetIdentifier,
                                          const std::string& originalFilename, std::string bytes) {
    std::lock_guard lock(mutex_);
    exports_[{assetIdentifier, originalFilename}] = {true, std::move(bytes)};
}

void MemoryPhotoLibrary::setExportFailure(const std::string& assetIdentifier,
                                          const std::string& originalFilename, std::string error) {
    std::lock_guard lock(mutex_);
    exports_[{assetIdentifier, originalFilename}] = {false, std::move(error)};
}

void MemoryPhotoLibrary::setDeletionResult(DeletionResult result) {
    std::lock_guard lock(mutex_);
    deletion_ = std::move(result);
}

// The list is copied under the lock and called without it, so an observer may fetch from the
// library or unregister without deadlock. The copies keep each observer alive for the round, so
// one that is unregistered meanwhile can still be called once.
void MemoryPhotoLibrary::notify(const PhotoLibraryChange& change) {
    std::vector<std::shared_ptr<ChangeObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        observers = observers_;
    }
    for (auto& observer : observers) (*observer)(change);
}

std::vector<std::string> MemoryPhotoLibrary::exportedTargets() const {
    std::lock_guard lock(mutex_);
    return exportedTargets_;
}

std::vector<std::vector<std::string>> MemoryPhotoLibrary::deletionRequests() const {
    std::lock_guard lock(mutex_);
    return deletionRequests_;
}

int MemoryPhotoLibrary::fetchByIdentifiersCount() const {
    std::lock_guard lock(mutex_);
    return fetchByIdentifiers_;
}

PhotoAuthorizationStatus MemoryPhotoLibrary::authorizationStatus() {
    std::lock_guard lock(mutex_);
    return status_;
}

PhotoAuthorizationStatus MemoryPhotoLibrary::requestAuthorization() {
    std::lock_guard lock(mutex_);
    status_ = answer_;
    return status_;
}

std::vector<PhotoAsset> MemoryPhotoLibrary::fetchAllAssets(bool sortedByCreationDate) {
    std::lock_guard lock(mutex_);
    auto assets = assets_;
    if (sortedByCreationDate) sortByCreationDate(assets);
    return assets;
}

// The caller must hold mutex_. The result follows the library's order, not that of the
// identifiers; unknown identifiers are skipped and repeated ones don't repeat the asset.
std::vector<PhotoAsset> MemoryPhotoLibrary::assetsLocked(const std::vector<std::string>& identifiers) const {
    std::vector<PhotoAsset> found;
    for (const auto& asset : assets_)
        if (std::find(identifiers.begin(), identifiers.end(), asset.localIdentifier) != identifiers.end())
            found.push_back(asset);
    return found;
}

std::vector<PhotoAsset> MemoryPhotoLibrary::fetchAssets(const std::vector<std::string>& localIdentifiers,
                                                        bool sortedByCreationDate) {
    std::lock_guard lock(mutex_);
    // Only this method adds to the count, so a test can tell lookups by identifier from full or
    // per-collection fetches.
    ++fetchByIdentifiers_;
    auto assets = assetsLocked(localIdentifiers);
    if (sortedByCreationDate) sortByCreationDate(assets);
    return assets;
}

std::vector<PhotoAsset> MemoryPhotoLibrary::fetchAssetsInCollection(const std::string& collectionIdentifier,
                                                                    bool sortedByCreationDate) {
    std::lock_guard lock(mutex_);
    std::vector<PhotoAsset> assets;
    for (const auto& stored : collections_) {
        if (stored.collection.localIdentifier != collectionIdentifier) continue;
        // In the collection's own order.
        for (const auto& id : stored.assetIdentifiers)
            for (const auto& asset : assets_)
                if (asset.localIdentifier == id) assets.push_back(asset);
    }
    if (sortedByCreationDate) sortByCreationDate(assets);
    return assets;
}

// The type must match exactly, while kSubtypeAny accepts every subtype.
std::vector<PhotoCollection> MemoryPhotoLibrary::fetchAssetCollections(int type, std::int64_t subtype) {
    std::lock_guard lock(mutex_);
    std::vector<PhotoCollection> found;
    for (const auto& stored : collections_) {
        const auto& c = stored.collection;
        if (c.kind == PhotoCollectionKind::assetCollection && c.type == type &&
            (subtype == kSubtypeAny || c.subtype == subtype))
            found.push_back(c);
    }
    return found;
}

std::vector<PhotoCollection> MemoryPhotoLibrary::fetchTopLevelUserCollections() {
    std::lock_guard lock(mutex_);
    std::vector<PhotoCollection> found;
    for (const auto& stored : collections_)
        if (stored.parentList.empty() && stored.collection.type != kCollectionTypeSmartAlbum)
            found.push_back(stored.collection);
    return found;
}

std::vector<PhotoCollection> MemoryPhotoLibrary::fetchCollectionLists(int type, std::int64_t subtype) {
    std::lock_guard lock(mutex_);
    std::vector<PhotoCollection> found;
    for (const auto& stored : collections_) {
        const auto& c = stored.collection;
        if (c.kind == PhotoCollectionKind::collectionList && c.type == type &&
            (subtype == kSubtypeAny || c.subtype == subtype))
            found.push_back(c);
    }
    return found;
}

// Gives direct children only; a nested list comes back as an entry and needs its own call to be
// opened.
std::vector<PhotoCollection> MemoryPhotoLibrary::fetchCollectionsInList(const std::string& listIdentifier) {
    std::lock_guard lock(mutex_);
    std::vector<PhotoCollection> found;
    for (const auto& stored : collections_)
        if (stored.parentList == listIdentifier) found.push_back(stored.collection);
    return found;
}

// Collection lists are left out even when their identifier is asked for.
std::vector<PhotoCollection> MemoryPhotoLibrary::fetchAssetCollectionsWithIdentifiers(
    const std::vector<std::string>& localIdentifiers) {
    std::lock_guard lock(mutex_);
    std::vector<PhotoCollection> found;
    for (const auto& stored : collections_)
        if (stored.collection.kind == PhotoCollectionKind::assetCollection &&
            std::find(localIdentifiers.begin(), localIdentifiers.end(), stored.collection.localIdentifier) !=
                localIdentifiers.end())
            found.push_back(stored.collection);
    return found;
}

// An asset with no scripted resources gives an empty list, not an error.
std::vector<PhotoResource> MemoryPhotoLibrary::resources(const PhotoAsset& asset) {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(asset.localIdentifier);
    return it == resources_.end() ? std::vector<PhotoResource>{} : it->second;
}

PhotoLibrary::ExportResult MemoryPhotoLibrary::exportResource(const PhotoAsset& asset,
                                                              const PhotoResource& resource,
                                                              const std::filesystem::path& target) {
    // The outcome is copied so that the file can be written without holding the lock.
    ExportOutcome outcome;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so exportedTargets() also lists attempts that fail.
        exportedTargets_.push_back(target.string());
        auto it = exports_.find({asset.localIdentifier, resource.originalFilename});
        if (it == exports_.end()) return {false, "no such resource"};
        outcome = it->second;
    }
    // bytesOrError has two meanings: the file content when ok is set, the error text otherwise.
    if (!outcome.ok) return {false, outcome.bytesOrError};
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(outcome.bytesOrError.data(), static_cast<std::streamsize>(outcome.bytesOrError.size()));
    // Closing flushes the buffer, so a write error that appears only then is still caught by the
    // check below.
    out.close();
    if (!out) {
        std::error_code ignored;
        // Leaves no partial file behind. The error_code overload doesn't throw, so the caller gets
        // the write error even if removal fails.
        std::filesystem::remove(target, ignored);
        return {false, "could not write " + target.string()};
    }
    return {true, {}};
}

// The list owns the observer and the token only refers to it. The token's deleter uses this, so
// the library must outlive every token.
PhotoLibrary::ObserverToken MemoryPhotoLibrary::registerChangeObserver(ChangeObserver observer) {
    auto stored = std::make_shared<ChangeObserver>(std::move(observer));
    std::lock_guard lock(mutex_);
    observers_.push_back(stored);
    // The token's deleter unregisters; it holds only a weak hold on the library's list entry.
    std::weak_ptr<ChangeObserver> weak = stored;
    return ObserverToken(stored.get(), [this, weak](void*) {
        // The lock fails if unregisterChangeObserver() already dropped the entry, and then nothing
        // is left to do. Since entry is declared outside the guard, the observer is destroyed only
        // after the mutex is released.
        if (auto entry = weak.lock()) {
            std::lock_guard lock(mutex_);
            std::erase(observers_, entry);
        }
    });
}

void MemoryPhotoLibrary::unregisterChangeObserver(const ObserverToken& token) {
    std::lock_guard lock(mutex_);
    // Matches by address: the token carries the pointer of the stored observer.
    std::erase_if(observers_, [&](const std::shared_ptr<ChangeObserver>& o) { return o.get() == token.get(); });
}

PhotoLibrary::DeletionResult MemoryPhotoLibrary::deleteAssets(const std::vector<PhotoAsset>& assets) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& asset : assets) ids.push_back(asset.localIdentifier);
    // Recorded even when the scripted result is a failure, so tests can see what was asked for.
    deletionRequests_.push_back(ids);
    // Assets go only on success, matched by identifier; their resources and collection entries
    // stay.
    if (deletion_.ok)
        std::erase_if(assets_, [&](const PhotoAsset& a) {
            return std::find(ids.begin(), ids.end(), a.localIdentifier) != ids.end();
        });
    return deletion_;
}

} // namespace tarnwell::test
