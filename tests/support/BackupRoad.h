#pragma once

#include "app/ApplicationServices.h"
#include "core/DatabaseManager.h"
#include "core/TransferActivityTracker.h"
#include "google/GoogleAlbumManager.h"
#include "google/GoogleOAuthManager.h"
#include "library/AssetStagingService.h"
#include "library/ExiftoolProcess.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoAlbumService.h"
#include "library/SafeDeletionService.h"
#include "platform/BrowserLauncher.h"
#include "platform/CurlHttpClient.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/CannedScriptRunner.h"
#include "support/FakeGoogleServer.h"
#include "support/MemoryCredentialStore.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell::test {

// The application's whole backup road in the current home (a TempHome): a FolderPhotoLibrary on
// the Pictures folder with the application's metadata reader, the state store in the data
// folder, staging, capture dates, source albums, safe deletion, the Google account signed in
// with a refresh token of the fake server, the album manager, and ApplicationServices (upload
// task, batch coordinator, engine, observer) wired as in the application. Two roads on the same
// home, one after the other, are two launches of the application.
class BackupRoad {
    class NoBrowser final : public BrowserLauncher {
    public:
        bool open(const std::string&) override { return false; }
    };
    NoBrowser browser_;
    MainThread& mainThread_;
    std::atomic<bool> allowDeletion_{false};
    std::atomic<int> deletionQuestions_{0};

public:
    struct Account {
        Endpoints endpoints;
        std::string clientId;
        std::string refreshToken;
    };

    BackupRoad(const Account& account, Clock& clock, MainThread& mainThread);
    ~BackupRoad();
    BackupRoad(const BackupRoad&) = delete;
    BackupRoad& operator=(const BackupRoad&) = delete;

    static std::filesystem::path pictures();
    static std::filesystem::path databaseFile();
    static std::filesystem::path permanentStaging();
    static std::filesystem::path trashFolder();

    // What the user answers when the library asks to move files to the trash.
    void setDeletionAnswer(bool allow) { allowDeletion_ = allow; }
    int deletionQuestions() const { return deletionQuestions_; }

    // The observer's start (posted to the main thread, as the application does it) and the
    // initial scan it runs, waited for.
    void startObserver();

    // The library's identifier of the file with this name, none when it is no asset.
    std::optional<std::string> identifierOf(const std::string& fileName);
    // The staged copy of the file with this name, none when there is none.
    std::optional<std::filesystem::path> stagedCopyOf(const std::string& fileName);

    SyncCoordinator& engine() { return services.engine(); }
    PhotoLibraryObserver& observer() { return services.observer(); }

    UserDefaults defaults;
    FolderPhotoLibrary library;
    DatabaseManager db;
    TransferActivityTracker tracker;
    ExiftoolProcess exiftool;
    MediaMetadataService metadata;
    AssetStagingService staging;
    CannedScriptRunner scripts;
    PhotoAlbumService albums;
    SafeDeletionService deletion;
    MemoryCredentialStore credentials;
    CurlHttpClient http;
    NotificationCenter notifications;
    GoogleOAuthManager account;
    GoogleAlbumManager googleAlbums;
    ApplicationServices services;  // last: stopped first
};

// Lower-case hex SHA-256 of a file's bytes.
std::string fileSha256(const std::filesystem::path& file);

// The body of the upload the server answered with `uploadToken`; none when it was not kept.
std::optional<std::string> uploadedBytes(const FakeGoogleServer& server, const std::string& uploadToken);

// exiftool's reading of `tag` in `bytes`, saved for it under a name with `extension`.
std::optional<std::string> exiftoolTagOf(const std::string& bytes, const std::string& extension,
                                         const std::string& tag);

} // namespace tarnwell::test
