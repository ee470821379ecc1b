/*
 * Builds the application's backup services around a temporary home and gives tests shortcuts to
 * follow one photo through them. The constructor wires real library, database, staging and HTTP
 * objects together, with canned scripts and credentials kept in memory. startObserver then sets
 * the scan going, identifierOf and stagedCopyOf find a file by its name, and the free functions
 * compare what the fake server received with what was on disk.
 */
#include "support/BackupRoad.h"

#include "app/LibraryFileFacts.h"
#include "platform/Sha256.h"
#include "platform/MainThread.h"
#include "platform/XdgPaths.h"
#include "support/ImageFixtures.h"
#include "support/TempHome.h"

#include <fstream>

namespace tarnwell::test {
namespace fs = std::filesystem;

namespace {

// The callback keeps references to both atomics, so they must outlive the library; BackupRoad
// declares them ahead of it. The question is counted whether the answer is yes or no.
FolderPhotoLibrary::Options libraryOptions(std::atomic<bool>& allow, std::atomic<int>& questions) {
    FolderPhotoLibrary::Options options;
    options.readFacts = libraryFileFacts;
    options.confirmDeletion = [&allow, &questions](const std::vector<fs::path>&) {
        ++questions;
        return allow.load();
    };
    options.trashFolder = BackupRoad::trashFolder();
    return options;
}

} // namespace

fs::path BackupRoad::pictures() { return xdg::picturesDir(); }
fs::path BackupRoad::databaseFile() { return xdg::appDataDir() / "tarnwell.sqlite"; }
fs::path BackupRoad::permanentStaging() { return pictures() / "TarnwellStaging_Permanent"; }
fs::path BackupRoad::trashFolder() { return xdg::dataHome() / "Trash"; }

// Members are initialised in the order of the header, each after those it refers to. The parameter
// account_ is the caller's sign-in data, while account is the manager being built.
BackupRoad::BackupRoad(const Account& account_, Clock& clock, MainThread& mainThread)
    : mainThread_(mainThread),
      defaults(xdg::appConfigDir() / "defaults.json"),
      library(defaults, clock, libraryOptions(allowDeletion_, deletionQuestions_)),
      db(databaseFile()),
      tracker(clock),
      metadata(library, clock, exiftool, pictures()),
      staging(db, library, metadata, StagingFolders{permanentStaging(), xdg::home() / "staging-tmp"}),
      albums(library, scripts, defaults),
      deletion(db, library, [this](const std::string& id) { staging.removeFromStaging(id); }),
      account([&] {
          // The refresh token is stored before the manager is constructed, so the manager starts
          // with a saved sign-in.
          credentials.write(std::string(GoogleOAuthManager::refreshTokenKey), account_.refreshToken);
          return GoogleOAuthManager::Collaborators{
              .http = http,
              .credentials = credentials,
              .defaults = defaults,
              .clock = clock,
              .mainThread = mainThread,
              .browser = browser_,
              .endpoints = account_.endpoints,
              .client = [id = account_.clientId] { return OAuthClient{id, std::nullopt}; },
          };
      }()),
      googleAlbums(http, account, defaults, account_.endpoints),
      services(ApplicationServices::Services{
          .db = db,
          .tracker = tracker,
          .defaults = defaults,
          .mainThread = mainThread,
          .clock = clock,
          .http = http,
          .tokens = account,
          .notifications = notifications,
          .endpoints = account_.endpoints,
          .library = library,
          .staging = staging,
          .metadata = metadata,
          .albums = albums,
          .deletion = deletion,
          .googleAlbums = googleAlbums,
      }) {
    // Written before startObserver can be called, so the scan finds the library already
    // authorized.
    defaults.setValue(FolderPhotoLibrary::kAuthorizationKey, "authorized");
}

BackupRoad::~BackupRoad() = default;

void BackupRoad::startObserver() {
    mainThread_.post([this] { observer().start(); });
    // The registration runs on the main thread and starts the scan; wait for both.
    mainThread_.runAndWait([] {});
    // This must follow the wait on the main thread: until the posted start has run, there is no
    // scan to wait for.
    observer().waitForBackgroundTasks();
}

// An asset can have several resources, and a match on any of their names returns the asset. With
// equal names the first asset fetched wins.
std::optional<std::string> BackupRoad::identifierOf(const std::string& fileName) {
    for (const PhotoAsset& asset : library.fetchAllAssets(false)) {
        for (const PhotoResource& resource : library.resources(asset))
            if (resource.originalFilename == fileName) return asset.localIdentifier;
    }
    return std::nullopt;
}

std::optional<fs::path> BackupRoad::stagedCopyOf(const std::string& fileName) {
    const auto identifier = identifierOf(fileName);
    if (!identifier) return std::nullopt;
    return staging.findStagingFile(*identifier);
}

std::string fileSha256(const fs::path& file) { return Sha256::hex(readBytes(file)); }

// The token leads to a hash in the upload list, and the hash to the request that carried the body.
// The server discards bodies over its limit but keeps counting, so a body shorter than bodySize
// was not kept and is passed over.
std::optional<std::string> uploadedBytes(const FakeGoogleServer& server, const std::string& uploadToken) {
    std::optional<std::string> sha;
    for (const ReceivedUpload& upload : server.uploads())
        if (upload.uploadToken == uploadToken) sha = upload.sha256;
    if (!sha) return std::nullopt;
    for (const ReceivedRequest& request : server.requests("/v1/uploads"))
        if (request.bodySha256 == *sha && static_cast<std::int64_t>(request.body.size()) == request.bodySize)
            return request.body;
    return std::nullopt;
}

std::optional<std::string> exiftoolTagOf(const std::string& bytes, const std::string& extension,
                                         const std::string& tag) {
    // The folder must live until exiftool has read the file. The extension comes without its dot:
    // "jpg" gives upload.jpg.
    TempDir folder;
    const fs::path file = folder.path() / ("upload." + extension);
    writeBytes(file, bytes);
    return exiftoolTag(file, tag);
}

} // namespace tarnwell::test
