#pragma once

#include "platform/PhotoLibrary.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnwell {

class AssetStagingService;
class DatabaseManager;
class MainThread;
class PhotoAlbumService;
class UserDefaults;

// Brings the photo library into the state store. start() registers for change notices (on the
// main thread) and runs an initial scan in the background: copies left in the permanent staging
// folder come back as STAGED rows, the chosen source's assets not yet recorded become DISCOVERED
// rows in one transaction, and staging is asked for one slice. Later, assets inserted into the
// source are recorded as they arrive, staging is asked for a slice and a sync run without
// deletion is started.
//
// No executor of its own: registration runs on the main thread, change notices on the library's
// thread, scans and new-asset work as independent background tasks (several may overlap; row
// writes leave existing rows unchanged). Every operation returns at once and throws nothing.
// Output goes to standard output only.
class PhotoLibraryObserver {
public:
    struct Collaborators {
        DatabaseManager& db;
        AssetStagingService& staging;
        PhotoLibrary& library;
        PhotoAlbumService& albums;  // the source's assets
        UserDefaults& defaults;     // the stored source album id and title
        MainThread& mainThread;
        // Starts a sync run without deletion (returns at once when one is going); called on a
        // background task of the observer's own.
        std::function<void()> startSyncWithoutDeletion;
    };

    explicit PhotoLibraryObserver(Collaborators collaborators);
    // Unregisters (on the main thread) and waits for the background tasks still running.
    ~PhotoLibraryObserver();
    PhotoLibraryObserver(const PhotoLibraryObserver&) = delete;
    PhotoLibraryObserver& operator=(const PhotoLibraryObserver&) = delete;

    // The process's observer (defined where the application is wired together).
    static PhotoLibraryObserver& shared();

    // Registers for change notices and starts an initial scan; off the main thread the work is
    // queued to it. Each call scans again.
    void start();
    // Removes the registration, if any; off the main thread the work is queued to it.
    void stop();
    // Starts a scan of the stored source in the background. Starts no sync run.
    void performInitialScan();

    // A change notice from the library (its own thread). Ignored until the first scan has
    // fetched the source.
    void photoLibraryDidChange(const PhotoLibraryChange& change);

    // Waits until every background task started so far (and those they start) has ended.
    void waitForBackgroundTasks();
    // True while a background task (a scan, new-asset work, a run it started) has not returned.
    // For a caller that waits a bounded time, serving the main thread meanwhile.
    bool hasRunningBackgroundTasks();

private:
    // The source's assets as last fetched or updated: the base against which changes resolve.
    struct FetchResult {
        std::optional<std::string> sourceAlbumID;  // none: the whole library
        std::vector<std::string> identifiers;      // in fetch order
        std::set<std::string> members;
    };
    struct Task {
        std::jthread thread;         // joined when the task is dropped
        std::shared_ptr<bool> done;  // set under tasksMutex_ when the task's work has returned
    };

    void registerOnMainThread();
    void unregisterOnMainThread();
    void runInitialScan();
    void reconcilePermanentStagingAssets();
    void processInitialAssets(const std::vector<PhotoAsset>& assets);
    void processNewAssets(const std::vector<PhotoAsset>& assets);
    std::optional<std::string> storedSourceAlbumID() const;
    void spawn(std::function<void()> work);

    Collaborators c_;

    // Main thread only.
    bool isRegistered_ = false;
    PhotoLibrary::ObserverToken registration_;

    std::mutex fetchMutex_;  // guards fetchResult_ and fetchGeneration_
    std::optional<FetchResult> fetchResult_;
    std::uint64_t fetchGeneration_ = 0;  // counts replacements of fetchResult_

    std::mutex tasksMutex_;  // guards tasks_ (and each task's done flag)
    std::list<Task> tasks_;
};

} // namespace tarnwell
