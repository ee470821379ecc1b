// The process's instances of the services wired in this folder, and the process's photo library.

#include "app/ApplicationServices.h"

#include "app/LibraryFileFacts.h"
#include "core/AppLogger.h"
#include "core/DatabaseManager.h"
#include "core/TransferActivityTracker.h"
#include "google/GoogleAlbumManager.h"
#include "google/GoogleOAuthManager.h"
#include "library/AssetStagingService.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoAlbumService.h"
#include "library/SafeDeletionService.h"
#include "platform/Clock.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <mutex>

namespace tarnwell {
namespace {

// The main thread of the moment: the application installs its own after start-up, and the
// services built before that must still reach it.
class ProcessMainThread final : public MainThread {
public:
    // Nothing is cached here: each call asks MainThread::shared() again, so a service that keeps a
    // reference to this object from early on follows a later install. Holding the result in a
    // member would tie those services to the first main thread found.
    void post(std::function<void()> task) override { MainThread::shared().post(std::move(task)); }
    void runAndWait(std::function<void()> task) override { MainThread::shared().runAndWait(std::move(task)); }
    bool isCurrent() const override { return MainThread::shared().isCurrent(); }
};

// Both callbacks start empty and are filled by setLibraryDialogs. The lambdas in folderLibrary()
// read them afresh for each request, so the dialogs may be set before or after the library is
// built.
struct LibraryDialogs {
    std::mutex mutex;  // guards both callbacks
    FolderPhotoLibrary::RootChooser chooseRoot;
    FolderPhotoLibrary::DeletionConfirmer confirmDeletion;
};

// Allocated once and never deleted, so a thread still asking for a dialog while the process exits
// finds a live mutex.
LibraryDialogs& libraryDialogs() {
    static auto* dialogs = new LibraryDialogs;
    return *dialogs;
}

// Builds the real library on the first call; the language makes concurrent first callers wait for
// that one construction. It is never deleted, so references to it hold until the process ends.
FolderPhotoLibrary& folderLibrary() {
    static auto* library = [] {
        FolderPhotoLibrary::Options options;
        options.readFacts = libraryFileFacts;
        options.log = [](const std::string& line) { AppLogger::shared().log(line); };
        options.chooseRoot = [](const std::filesystem::path& suggested) -> std::optional<std::filesystem::path> {
            FolderPhotoLibrary::RootChooser choose;
            {
                // The lock covers only the copy, and the chooser runs after its release. Held
                // through the call, it would block setLibraryDialogs for as long as the dialog is
                // open, and deadlock if the chooser itself set new dialogs.
                std::lock_guard lock(libraryDialogs().mutex);
                choose = libraryDialogs().chooseRoot;
            }
            // Calling an empty std::function throws std::bad_function_call, so an unset chooser
            // has to be answered here, with no folder.
            if (!choose) return std::nullopt;
            return choose(suggested);
        };
        options.confirmDeletion = [](const std::vector<std::filesystem::path>& files) {
            FolderPhotoLibrary::DeletionConfirmer confirm;
            {
                std::lock_guard lock(libraryDialogs().mutex);
                confirm = libraryDialogs().confirmDeletion;
            }
            // The test for an empty function comes first, so an unset confirmer gives false, the
            // same answer as a user who declines.
            return confirm && confirm(files);
        };
        return new FolderPhotoLibrary(UserDefaults::shared(), Clock::system(), std::move(options));
    }();
    return *library;
}

// Forwards to the process's FolderPhotoLibrary, building it at the first call, so that it can
// be installed before main() without reading settings or paths that early.
class ProcessPhotoLibrary final : public PhotoLibrary {
public:
    // Whichever forwarded call comes first builds the library, on the thread that makes it. A
    // method added to PhotoLibrary needs its forward here too.
    PhotoAuthorizationStatus authorizationStatus() override { return folderLibrary().authorizationStatus(); }
    PhotoAuthorizationStatus requestAuthorization() override { return folderLibrary().requestAuthorization(); }
    std::vector<PhotoAsset> fetchAllAssets(bool sorted) override { return folderLibrary().fetchAllAssets(sorted); }
    std::vector<PhotoAsset> fetchAssets(const std::vector<std::string>& ids, bool sorted) override {
        return folderLibrary().fetchAssets(ids, sorted);
    }
    std::vector<PhotoAsset> fetchAssetsInCollection(const std::string& id, bool sorted) override {
        return folderLibrary().fetchAssetsInCollection(id, sorted);
    }
    std::vector<PhotoCollection> fetchAssetCollections(int type, std::int64_t subtype) override {
        return folderLibrary().fetchAssetCollections(type, subtype);
    }
    std::vector<PhotoCollection> fetchTopLevelUserCollections() override {
        return folderLibrary().fetchTopLevelUserCollections();
    }
    std::vector<PhotoCollection> fetchCollectionLists(int type, std::int64_t subtype) override {
        return folderLibrary().fetchCollectionLists(type, subtype);
    }
    std::vector<PhotoCollection> fetchCollectionsInList(const std::string& id) override {
        return folderLibrary().fetchCollectionsInList(id);
    }
    std::vector<PhotoCollection> fetchAssetCollectionsWithIdentifiers(const std::vector<std::string>& ids) override {
        return folderLibrary().fetchAssetCollectionsWithIdentifiers(ids);
    }
    std::vector<PhotoResource> resources(const PhotoAsset& asset) override { return folderLibrary().resources(asset); }
    ExportResult exportResource(const PhotoAsset& asset, const PhotoResource& resource,
                                const std::filesystem::path& target) override {
        return folderLibrary().exportResource(asset, resource, target);
    }
    // The token comes straight from the folder library and goes back to it unchanged in
    // unregisterChangeObserver, so the forwarder keeps no list of observers.
    ObserverToken registerChangeObserver(ChangeObserver observer) override {
        return folderLibrary().registerChangeObserver(std::move(observer));
    }
    void unregisterChangeObserver(const ObserverToken& token) override { folderLibrary().unregisterChangeObserver(token); }
    DeletionResult deleteAssets(const std::vector<PhotoAsset>& assets) override {
        return folderLibrary().deleteAssets(assets);
    }
};

// Creating the forwarder does not touch folderLibrary(), which is what lets it run during static
// initialisation. There is one instance, so the repeated installs in this file all pass the same
// object.
PhotoLibrary& processLibrary() {
    static auto* library = new ProcessPhotoLibrary;
    return *library;
}

// Before main(): no service's shared() can have taken the fallback library yet.
[[maybe_unused]] const bool processLibraryInstalled = (PhotoLibrary::install(processLibrary()), true);

MainThread& processMainThread() {
    static auto* mainThread = new ProcessMainThread;
    return *mainThread;
}

} // namespace

// Returns the concrete library, not the forwarder. Callers that go through PhotoLibrary::shared()
// after the install end at the same object, one call further on.
FolderPhotoLibrary& ApplicationServices::processPhotoLibrary() {
    PhotoLibrary::install(processLibrary());
    return folderLibrary();
}

void ApplicationServices::setLibraryDialogs(FolderPhotoLibrary::RootChooser chooseRoot,
                                            FolderPhotoLibrary::DeletionConfirmer confirmDeletion) {
    // Both callbacks change under one lock. A dialog already copied out and running finishes with
    // the old function, and passing empty functions brings back the refusals.
    std::lock_guard lock(libraryDialogs().mutex);
    libraryDialogs().chooseRoot = std::move(chooseRoot);
    libraryDialogs().confirmDeletion = std::move(confirmDeletion);
}

ApplicationServices& ApplicationServices::shared() {
    static auto* services = [] {
        // The order of static initialisation between source files is not fixed, so a call from
        // another file's initialiser could come before processLibraryInstalled is set. Installing
        // here first means the shared() calls in the list below still meet the forwarder.
        PhotoLibrary::install(processLibrary());
        // While this expression runs, `services` is not yet initialised. No constructor reached
        // from here may call SyncCoordinator::shared(), GoogleBatchCoordinator::shared() or
        // PhotoLibraryObserver::shared(): each would enter this initialisation again on the same
        // thread, which is undefined behaviour.
        return new ApplicationServices(Services{
            .db = DatabaseManager::shared(),
            .tracker = TransferActivityTracker::shared(),
            .defaults = UserDefaults::shared(),
            .mainThread = processMainThread(),
            .clock = Clock::system(),
            .http = HttpClient::shared(),
            .tokens = GoogleOAuthManager::shared(),
            .notifications = NotificationCenter::shared(),
            .endpoints = Endpoints::google(),
            .library = PhotoLibrary::shared(),
            .staging = AssetStagingService::shared(),
            .metadata = MediaMetadataService::shared(),
            .albums = PhotoAlbumService::shared(),
            .deletion = SafeDeletionService::shared(),
            .googleAlbums = GoogleAlbumManager::shared(),
        });
    }();
    return *services;
}

// This and the two functions below return parts of one object, so the first call to any of them
// builds the whole wiring, the observer included.
SyncCoordinator& SyncCoordinator::shared() { return ApplicationServices::shared().engine(); }

GoogleBatchCoordinator& GoogleBatchCoordinator::shared() { return ApplicationServices::shared().batches(); }

PhotoLibraryObserver& PhotoLibraryObserver::shared() { return ApplicationServices::shared().observer(); }

} // namespace tarnwell
