/*
 * Keeps the identifiers of the chosen source's assets as a base and turns whatever a later fetch
 * adds to it into database rows. The initial scan sets the base; a non-empty change notice fetches
 * the source again, compares the result with the base and then replaces it. Rows are written and
 * staging is requested on background threads started by spawn(), which the destructor joins.
 * fetchMutex_ guards the base and tasksMutex_ the thread list; they are never held together, and
 * fetches, database writes and staging calls run with neither held.
 */
#include "library/PhotoLibraryObserver.h"

#include "core/DatabaseManager.h"
#include "library/AssetStagingService.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoAlbumService.h"
#include "library/StagedIdentifier.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;

// Used just in the scan's log line, when no album title is stored.
constexpr const char* kWholeLibraryTitle = "Tüm Kütüphane";

// Video for media type video; livePhoto or photo for images; none (no record) for anything else.
std::optional<MediaType> recordMediaType(const PhotoAsset& asset) {
    switch (asset.mediaType) {
    case PhotoMediaType::video: return MediaType::video;
    case PhotoMediaType::image:
        // The subtypes are a bit set, so other bits set beside the live photo one do not change
        // the result.
        return (asset.mediaSubtypes & kPhotoSubtypeLivePhoto) ? MediaType::livePhoto : MediaType::photo;
    default: return std::nullopt;
    }
}

// Fields not set here keep SyncRecord's defaults; the reconciliation adds the file size
// afterwards.
SyncRecord newRecord(const std::string& identifier, MediaType type, SyncStatus status) {
    SyncRecord record;
    record.assetLocalIdentifier = identifier;
    record.mediaType = type;
    record.syncStatus = status;
    return record;
}

} // namespace

// Apart from the callback, c_ holds references, so those objects must outlive the observer and its
// background tasks.
PhotoLibraryObserver::PhotoLibraryObserver(Collaborators collaborators) : c_(std::move(collaborators)) {}

PhotoLibraryObserver::~PhotoLibraryObserver() {
    // The removal must be complete before destruction goes on, because the queued lambda uses this
    // object; hence runAndWait here where stop() merely posts.
    if (c_.mainThread.isCurrent()) unregisterOnMainThread();
    else c_.mainThread.runAndWait([this] { unregisterOnMainThread(); });
    // Comes after the removal and before the members are destroyed, since the tasks use c_, the
    // mutexes and the task list.
    waitForBackgroundTasks();
}

void PhotoLibraryObserver::start() {
    if (!c_.mainThread.isCurrent()) {
        c_.mainThread.post([this] { registerOnMainThread(); });
        return;
    }
    registerOnMainThread();
}

void PhotoLibraryObserver::stop() {
    if (!c_.mainThread.isCurrent()) {
        c_.mainThread.post([this] { unregisterOnMainThread(); });
        return;
    }
    unregisterOnMainThread();
}

void PhotoLibraryObserver::registerOnMainThread() {
    // The library keeps one registration per observer, as the platform does for the same object.
    if (!registration_) {
        registration_ = c_.library.registerChangeObserver(
            [this](const PhotoLibraryChange& change) { photoLibraryDidChange(change); });
    }
    isRegistered_ = true;
    printLine("[PhotoKit] Observer kayıt edildi");
    performInitialScan();
}

void PhotoLibraryObserver::unregisterOnMainThread() {
    // Makes a repeated stop(), or the destructor after a stop(), do nothing.
    if (!isRegistered_) return;
    c_.library.unregisterChangeObserver(registration_);
    registration_.reset();
    isRegistered_ = false;
}

void PhotoLibraryObserver::performInitialScan() {
    spawn([this] { runInitialScan(); });
}

std::optional<std::string> PhotoLibraryObserver::storedSourceAlbumID() const {
    return c_.defaults.string(PhotoAlbumService::userDefaultsKey);
}

void PhotoLibraryObserver::runInitialScan() {
    // Runs before the discovered rows are inserted: a file already staged gets its STAGED row
    // first, and the later insert leaves that row as it is.
    reconcilePermanentStagingAssets();

    const std::optional<std::string> source = storedSourceAlbumID();
    std::vector<PhotoAsset> assets = c_.albums.fetchAssets(source);
    {
        FetchResult result;
        result.sourceAlbumID = source;
        for (const PhotoAsset& asset : assets) {
            result.identifiers.push_back(asset.localIdentifier);
            result.members.insert(asset.localIdentifier);
        }
        // The result is built before locking, so the lock covers just the swap. Raising the
        // generation makes a change notice that is fetching at this moment drop its result and
        // start over.
        std::lock_guard lock(fetchMutex_);
        fetchResult_ = std::move(result);
        ++fetchGeneration_;
    }

    const std::string title = c_.defaults.string(PhotoAlbumService::userDefaultsTitleKey).value_or(kWholeLibraryTitle);
    printLine("[PhotoKit] İlk tarama: " + std::to_string(assets.size()) +
              " medya seçildi (Quenbiz yerel build, Kaynak: " + title + ")");
    processInitialAssets(assets);
}

void PhotoLibraryObserver::reconcilePermanentStagingAssets() {
    const fs::path& folder = c_.staging.permanentStagingURL();
    // Every file system call here takes an error code, so an unreadable folder or file does not
    // throw out of the background task.
    std::error_code error;
    if (!fs::exists(folder, error)) return;

    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) continue;
        // Kept apart from the loop's own error, so one entry whose type cannot be read is skipped
        // without ending the listing.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        entries.push_back(*it);
    }
    // A listing that broke off is dropped whole; the next scan tries again.
    if (error || entries.empty()) return;
    // Directory order is unspecified; sorting by path gives the batch a repeatable order.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });

    std::vector<SyncRecord> records;
    for (const fs::directory_entry& entry : entries) {
        const std::optional<std::string> identifier = localIdentifierFromStagedName(entry.path().filename().string());
        if (!identifier) continue;
        // The extension tells only video from still, so a recovered file is never recorded as a
        // live photo here.
        const bool video = MediaMetadataService::isVideoExtension(MediaMetadataService::lowerCaseExtension(entry.path()));
        SyncRecord record = newRecord(*identifier, video ? MediaType::video : MediaType::photo, SyncStatus::staged);
        std::error_code sizeError;
        const auto size = entry.file_size(sizeError);
        // A file whose size cannot be read still gets its row, without a size.
        if (!sizeError) record.fileSizeBytes = static_cast<std::int64_t>(size);
        records.push_back(std::move(record));
    }
    if (records.empty()) return;

    try {
        c_.db.insertStagedBatch(records);
        printLine("[PhotoKit] 🔄 Kalıcı staging uzlaştırması: " + std::to_string(records.size()) +
                  " kurtarılmış dosya STAGED olarak korundu");
    } catch (const std::exception& e) {
        printLine(std::string("[PhotoKit] ⚠️ Kalıcı staging uzlaştırma hatası: ") + e.what());
    }
}

void PhotoLibraryObserver::processInitialAssets(const std::vector<PhotoAsset>& assets) {
    std::vector<SyncRecord> records;
    for (const PhotoAsset& asset : assets) {
        if (auto type = recordMediaType(asset))
            records.push_back(newRecord(asset.localIdentifier, *type, SyncStatus::discovered));
    }
    try {
        c_.db.insertDiscoveredBatch(records);
        printLine("[PhotoKit] " + std::to_string(records.size()) + " medya veritabanına atomik olarak eklendi");
    } catch (const std::exception& e) {
        printLine(std::string("[PhotoKit] İlk tarama DB hatası: ") + e.what());
    }
    // Asked for even when the insert failed, as earlier runs may have left rows waiting.
    c_.staging.stageDiscoveredAssets();
}

void PhotoLibraryObserver::photoLibraryDidChange(const PhotoLibraryChange& change) {
    // The notice's contents serve only as a trigger; what is new is worked out from the fetch
    // below. An empty notice is spared that fetch.
    if (change.inserted.empty() && change.removedIdentifiers.empty() && change.changed.empty()) return;

    // The source is fetched again without the lock held; the result is taken only when no scan
    // or other change replaced the fetch result meanwhile, else it is resolved again against
    // the newer one.
    std::vector<PhotoAsset> inserted;
    for (;;) {
        std::optional<std::string> source;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(fetchMutex_);
            // Without a base, every asset in the source would count as new.
            if (!fetchResult_) return;
            source = fetchResult_->sourceAlbumID;
            generation = fetchGeneration_;
        }
        const std::vector<PhotoAsset> fresh = c_.albums.fetchAssets(source);

        std::lock_guard lock(fetchMutex_);
        // Example: the generation was 4 before the fetch and a scan made it 5 meanwhile, so this
        // result is dropped and the loop fetches again. The check comes before anything is added
        // to inserted, so a retry leaves no duplicates.
        if (generation != fetchGeneration_) continue;
        FetchResult after;
        after.sourceAlbumID = source;
        for (const PhotoAsset& asset : fresh) {
            if (!fetchResult_->members.contains(asset.localIdentifier)) inserted.push_back(asset);
            after.identifiers.push_back(asset.localIdentifier);
            after.members.insert(asset.localIdentifier);
        }
        // Replaced even when nothing was inserted, so removed assets leave the base. One that
        // returns later counts as inserted again.
        fetchResult_ = std::move(after);
        ++fetchGeneration_;
        break;
    }
    if (inserted.empty()) return;

    printLine("[PhotoKit] " + std::to_string(inserted.size()) + " yeni medya algılandı");
    // The task owns the list, and the library's thread is not held up by database work.
    spawn([this, inserted = std::move(inserted)] { processNewAssets(inserted); });
}

void PhotoLibraryObserver::processNewAssets(const std::vector<PhotoAsset>& assets) {
    for (const PhotoAsset& asset : assets) {
        const auto type = recordMediaType(asset);
        if (!type) continue;
        // Caught per asset, so one failed insert does not stop the rest; the initial scan instead
        // writes its rows as one batch.
        try {
            c_.db.insertIfNotExists(newRecord(asset.localIdentifier, *type, SyncStatus::discovered));
        } catch (const std::exception& e) {
            printLine("[PhotoKit] Kayıt hatası " + asset.localIdentifier + ": " + e.what());
        }
    }
    c_.staging.stageDiscoveredAssets();
    // Runs as a task of its own, so this one can end without waiting for the sync; an empty
    // callback is skipped.
    if (c_.startSyncWithoutDeletion) spawn(c_.startSyncWithoutDeletion);
}

// The work must not throw: an exception leaving a thread's function ends the process. A task may
// itself call spawn(), and cannot be joined by that call because its own flag is still false.
void PhotoLibraryObserver::spawn(std::function<void()> work) {
    std::list<Task> finished;
    std::lock_guard lock(tasksMutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        // Taken before the splice, which moves the node into the other list and would lead the
        // loop there.
        auto next = std::next(it);
        if (*it->done) finished.splice(finished.end(), tasks_, it);
        it = next;
    }
    auto done = std::make_shared<bool>(false);
    // The thread starts with the lock held, so even work that ends at once waits to set its flag
    // until its Task is in the list.
    std::jthread thread([this, work = std::move(work), done] {
        work();
        std::lock_guard doneLock(tasksMutex_);
        *done = true;
    });
    tasks_.push_back(Task{std::move(thread), std::move(done)});
    // `finished` is joined after the lock is released (it was declared before the lock); those
    // threads have only their return left.
}

bool PhotoLibraryObserver::hasRunningBackgroundTasks() {
    std::lock_guard lock(tasksMutex_);
    // Ended tasks stay listed until the next spawn() or wait, so the flags are checked, not
    // whether the list is empty.
    return std::any_of(tasks_.begin(), tasks_.end(), [](const Task& task) { return !*task.done; });
}

void PhotoLibraryObserver::waitForBackgroundTasks() {
    // Repeats because a joined task may have started others: new-asset work adds a sync task,
    // which the next pass takes.
    for (;;) {
        std::list<Task> taken;
        {
            std::lock_guard lock(tasksMutex_);
            if (tasks_.empty()) return;
            taken.swap(tasks_);
        }
        // Joined without the lock, which each task needs to set its flag; holding it here would
        // deadlock.
        for (Task& task : taken) task.thread.join();
    }
}

} // namespace tarnwell
