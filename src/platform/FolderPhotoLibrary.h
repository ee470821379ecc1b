#pragma once

#include "platform/Clock.h"
#include "platform/PhotoLibrary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarnwell {

class FreedesktopTrash;
struct FileStamp;
struct IndexedFile;
class InotifyWatcher;
class LibraryIndex;
class UserDefaults;
struct ScannedFile;

// The photo library of a Linux desktop: the media files under one root folder (the Pictures
// folder unless the user picks another). Every regular photo or video file is one asset; its
// sub-folders holding media are albums and its folders of folders are collection lists. Hidden
// entries, symbolic links, the staging folders ("TarnwellStaging*"), "*.photoslibrary" packages
// and trash folders are not part of the library.
//
// An index (SQLite, in the application's data folder) gives every file a stable identifier
// "<UUID>/L0/001" and keeps what was read from its metadata. A file keeps its identifier while
// its device, inode, size, modification and change times stay the same, also when it is renamed
// or moved inside the library and the move is seen whole (one change notice, or one rescan); a
// file whose content changed is a new asset, so a backed-up identifier never stands for bytes that
// were not backed up. When only the change time moved (a rename, chmod, or an edit whose time
// stamp was set back), a file that was exported is hashed again and compared with the exported
// bytes; one never exported keeps its identifier.
//
// Fetches of all assets, of an album and of collections look at the disk; fetches by identifier
// read the index and return only files that are still there unchanged. While change observers are
// registered, inotify keeps the index current and every change of it reaches the observers on
// the library's delivery thread, whoever found it (the watcher, a fetch or a deletion), except
// the very first indexing of the library or of an album.
//
// Every operation is safe from any thread. The callbacks are called on the thread of the
// operation that needs them and may block (the application shows its dialogs in them); the
// metadata reader also runs on the watcher's thread.
class FolderPhotoLibrary final : public PhotoLibrary {
public:
    // What a file's own metadata says (never the file system's times).
    struct FileFacts {
        std::optional<std::chrono::system_clock::time_point> creationDate;
        std::optional<PhotoLocation> location;
    };
    using FactsReader = std::function<FileFacts(const std::filesystem::path& file)>;
    // Asks the user for the library's root folder; `suggested` is the current one. None: refused.
    using RootChooser = std::function<std::optional<std::filesystem::path>(const std::filesystem::path& suggested)>;
    // Asks the user whether these files may go to the trash; true when the user agrees.
    using DeletionConfirmer = std::function<bool(const std::vector<std::filesystem::path>& files)>;

    struct Options {
        FactsReader readFacts;              // none: no file has a date or location
        RootChooser chooseRoot;             // none: every request is refused
        DeletionConfirmer confirmDeletion;  // none: every deletion is refused
        std::filesystem::path indexFile;    // empty: xdg::appDataDir() / kIndexFileName
        std::filesystem::path trashFolder;  // empty: the user's home trash, $XDG_DATA_HOME/Trash
        // Takes the application's log lines (folders a scan had to skip); none: the system log.
        std::function<void(const std::string& line)> log;
    };

    // The chosen root folder (text) and the authorisation ("notDetermined", "restricted",
    // "denied", "authorized" or "limited"; the status number is read too).
    static constexpr const char* kRootKey = "com.tarnwell.library.root";
    static constexpr const char* kAuthorizationKey = "com.tarnwell.library.authorization";
    static constexpr const char* kIndexFileName = "library-index.sqlite";
    // An export writes "<target folder>/" + this + six random characters, then renames it.
    static constexpr std::string_view kExportTemporaryPrefix = ".tarnwell-export-";

    static constexpr const char* kDeletionRefused = "The user did not allow moving the files to the trash.";
    static constexpr const char* kNothingToDelete = "None of the files is in the photo library any more.";
    // The subtype of the collection lists made from folders of folders.
    static constexpr std::int64_t kCollectionListSubtypeRegularFolder = 100;

    FolderPhotoLibrary(UserDefaults& defaults, Clock& clock, Options options);
    ~FolderPhotoLibrary() override;  // stops the watcher and the delivery thread

    // The library root: the folder stored under kRootKey, else the user's Pictures folder.
    std::filesystem::path root() const;

    // The status stored under kAuthorizationKey (notDetermined when none or another value is stored).
    PhotoAuthorizationStatus authorizationStatus() override;
    // Unless access is already authorised, asks the user for the root folder: an existing folder
    // is stored with "authorized", no answer (or a path that is no folder) stores "denied".
    PhotoAuthorizationStatus requestAuthorization() override;

    // Look at the disk and bring the index up to date first. A root that does not exist or
    // cannot be read gives no assets and leaves the index as it is; so does a folder that
    // cannot be read, for the files under it.
    std::vector<PhotoAsset> fetchAllAssets(bool sortedByCreationDate = true) override;
    std::vector<PhotoAsset> fetchAssetsInCollection(const std::string& collectionIdentifier,
                                                    bool sortedByCreationDate = true) override;
    // From the index: the files still present with the same device, inode, size and time.
    std::vector<PhotoAsset> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                        bool sortedByCreationDate = false) override;
    // The number of assets the index holds under the root, without looking at the disk; 0 while
    // access is not granted.
    std::int64_t assetCount();

    // Albums (type album, subtype regular): every sub-folder that directly holds media files or
    // has no sub-folders. Collection lists (type folder): every sub-folder that has sub-folders.
    // Estimated counts are the number of media files directly in the folder. No smart albums.
    std::vector<PhotoCollection> fetchAssetCollections(int type, std::int64_t subtype) override;
    std::vector<PhotoCollection> fetchTopLevelUserCollections() override;
    std::vector<PhotoCollection> fetchCollectionLists(int type, std::int64_t subtype) override;
    std::vector<PhotoCollection> fetchCollectionsInList(const std::string& listIdentifier) override;
    std::vector<PhotoCollection> fetchAssetCollectionsWithIdentifiers(
        const std::vector<std::string>& localIdentifiers) override;

    // One resource per asset: photo for images, video for videos, named after the file.
    std::vector<PhotoResource> resources(const PhotoAsset& asset) override;
    // Copies the file's bytes to a hidden temporary file in the target's folder, syncs it and
    // renames it to `target` (never over an existing file). Fails, leaving nothing at `target`,
    // when the file vanished or changed since it was indexed, cannot be read, or the copy fails.
    ExportResult exportResource(const PhotoAsset& asset, const PhotoResource& resource,
                                const std::filesystem::path& target) override;

    // The first registration starts watching the root (inotify); the last one removed stops it.
    ObserverToken registerChangeObserver(ChangeObserver observer) override;
    // After it returns the observer is not called again (unless called from inside the observer).
    void unregisterChangeObserver(const ObserverToken& token) override;

    // Asks confirmDeletion with the files of the assets still present unchanged, then moves each
    // to the trash. Refusal: nothing moves. Fails when any file could not be moved (the others
    // are in the trash then) or none of the assets is present.
    DeletionResult deleteAssets(const std::vector<PhotoAsset>& assets) override;

private:
    struct Observer;
    struct Token;
    struct ScanScope;
    struct SyncResult;
    enum class Verdict { same, restamped, changed };

    std::optional<std::string> usableRoot();
    LibraryIndex& index();

    // Index synchronisation: callers hold scanMutex_.
    SyncResult syncTree(const std::string& root);
    SyncResult syncFolder(const std::string& folder);
    void syncWatchBatch(const std::string& root, std::vector<std::pair<std::string, std::string>> files,
                        std::vector<std::string> trees);
    void scanTree(ScanScope& scope, const std::string& top);
    void diffFolder(ScanScope& scope, const std::string& folder, const std::vector<ScannedFile>& files);
    SyncResult finishSync(ScanScope& scope, bool notify);
    // Whether the file at `path`, whose stamp is now `now`, still holds the bytes recorded in
    // `row`; for `restamped`, `kept` is the row to record from now on. May read the whole file.
    Verdict compareWithRecord(const IndexedFile& row, const std::string& path, const FileStamp& now, IndexedFile& kept);
    // True when the file of `row` is still there with the recorded bytes; records a stamp that
    // moved without a change of bytes. Takes scanMutex_ when the stamp moved.
    bool confirmUnchanged(IndexedFile& row);
    // Logs every folder that a synchronisation had to skip, once, with the reason.
    void reportUnreadable(const ScanScope& scope);

    std::vector<PhotoCollection> collectionsBelow(const std::string& root, const std::string& parent, bool recursive,
                                                  bool albums, bool lists);

    void removeObserver(const std::shared_ptr<Observer>& observer);
    // Starts the watcher while there are observers and a root, stops it otherwise; `restart`
    // replaces a running one (the root changed).
    void updateWatching(bool restart);
    void publish(PhotoLibraryChange change);
    void deliveryLoop(std::stop_token stop);

    UserDefaults& defaults_;
    Clock& clock_;
    const Options options_;
    const std::filesystem::path indexFile_;
    std::unique_ptr<FreedesktopTrash> trash_;
    std::unique_ptr<LibraryIndex> index_;  // thread-safe itself

    // Keeps index synchronisations one at a time, so that two of them never record the same new
    // file twice. Held while folders are listed and new files' metadata is read; never across an
    // export, a trash move, a callback of the user or an observer.
    std::mutex scanMutex_;

    std::mutex observersMutex_;  // guards observers_
    std::vector<std::shared_ptr<Observer>> observers_;
    std::atomic<bool> observing_{false};  // observers_ is not empty
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // tokens check it before unregistering

    std::mutex watcherMutex_;  // guards watcher_ (held while it starts and stops)
    std::unique_ptr<InotifyWatcher> watcher_;

    std::mutex deliveryMutex_;  // guards pending_ and the start of delivery_
    std::condition_variable_any deliveryWake_;
    std::deque<PhotoLibraryChange> pending_;
    std::jthread delivery_;  // the delivery thread, started by the first registration
};

} // namespace tarnwell
