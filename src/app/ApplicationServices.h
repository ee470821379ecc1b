#pragma once

#include "app/SyncPortAdapters.h"
#include "core/SyncCoordinator.h"
#include "core/SyncRunState.h"
#include "google/GoogleBatchCoordinator.h"
#include "google/GoogleUploadTask.h"
#include "library/PhotoLibraryObserver.h"
#include "platform/Endpoints.h"
#include "platform/FolderPhotoLibrary.h"

namespace tarnwell {

class AccessTokenProvider;
class AssetStagingService;
class Clock;
class DatabaseManager;
class GoogleAlbumManager;
class HttpClient;
class MainThread;
class MediaMetadataService;
class NotificationCenter;
class PhotoAlbumService;
class PhotoLibrary;
class SafeDeletionService;
class TransferActivityTracker;
class UserDefaults;

// The services of the backup road that exist only together, wired onto the services they use:
// the engine's run state, the one upload task, the batch coordinator (which stops that run when
// the album is full), the engine on adapters of staging, capture dates, upload, batches and
// deletion, and the library observer, which starts the engine after new assets.
//
// shared() is the process's wiring on every service's shared(); tests build one on their own
// services. Destroying it first stops the observer and waits for its tasks (a run it started
// included), then the rest goes in reverse order.
class ApplicationServices {
public:
    struct Services {
        DatabaseManager& db;
        TransferActivityTracker& tracker;
        UserDefaults& defaults;
        MainThread& mainThread;
        Clock& clock;
        HttpClient& http;
        AccessTokenProvider& tokens;  // the Google account
        NotificationCenter& notifications;
        Endpoints endpoints;
        PhotoLibrary& library;
        AssetStagingService& staging;
        MediaMetadataService& metadata;
        PhotoAlbumService& albums;
        SafeDeletionService& deletion;
        GoogleAlbumManager& googleAlbums;
    };

    explicit ApplicationServices(Services services);
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    // The process's wiring, built on first use and never destroyed (a run may still be going
    // when the process ends). SyncCoordinator::shared(), GoogleBatchCoordinator::shared() and
    // PhotoLibraryObserver::shared() are its parts.
    static ApplicationServices& shared();

    // The process's photo library: a FolderPhotoLibrary with the media-file metadata reader,
    // built on first use. It is installed as PhotoLibrary::shared() before main() runs, so that
    // every service's shared() takes it; calling this installs it too.
    static FolderPhotoLibrary& processPhotoLibrary();
    // The dialogs of the process's library (the application sets them once it can show them).
    // Until set, access requests and deletions are refused.
    static void setLibraryDialogs(FolderPhotoLibrary::RootChooser chooseRoot,
                                  FolderPhotoLibrary::DeletionConfirmer confirmDeletion);

    SyncRunState& runState() { return runState_; }
    GoogleUploadTask& uploadTask() { return uploadTask_; }
    GoogleBatchCoordinator& batches() { return batches_; }
    SyncCoordinator& engine() { return engine_; }
    PhotoLibraryObserver& observer() { return observer_; }

private:
    SyncRunState runState_;
    GoogleUploadTask uploadTask_;
    GoogleBatchCoordinator batches_;
    StagingPortAdapter stagingPort_;
    CaptureDatePortAdapter captureDatePort_;
    UploadPortAdapter uploadPort_;
    BatchPortAdapter batchPort_;
    DeletionPortAdapter deletionPort_;
    SyncCoordinator engine_;
    PhotoLibraryObserver observer_;  // last, so destroyed first
};

} // namespace tarnwell
