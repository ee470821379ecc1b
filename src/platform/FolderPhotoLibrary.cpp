/*
 * Presents a folder tree on disk as a photo library whose files keep their identifiers in an
 * index. A synchronisation compares folder listings with the recorded rows in a ScanScope, and
 * finishSync turns the differences into one index update, whose results go back to the caller and,
 * as a change, to the observers' queue. Fetching all assets or one album synchronises first;
 * fetching by identifier checks just the files asked for. The folder watcher feeds small batches
 * into the same path, and a separate thread calls the observers. scanMutex_ lets one
 * synchronisation run at a time.
 */
#include "platform/FolderPhotoLibrary.h"

#include "platform/FolderScanner.h"
#include "platform/FreedesktopTrash.h"
#include "platform/InotifyWatcher.h"
#include "platform/LibraryIndex.h"
#include "platform/Sha256.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "platform/XdgPaths.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tarnwell {
namespace fs = std::filesystem;

struct FolderPhotoLibrary::Observer {
    ChangeObserver callback;
    // Recursive, so that a callback may unregister its own observer: removeObserver then locks it
    // a second time on the same thread.
    std::recursive_mutex callMutex;  // held while `callback` runs; guards `active`
    bool active = true;
};

// What registerChangeObserver hands out: unregisters when the last copy goes.
struct FolderPhotoLibrary::Token {
    // Usable only while `alive` can be locked. The library's destructor drops its side first, so a
    // token that outlives the library does nothing when it goes.
    FolderPhotoLibrary* library;
    std::weak_ptr<int> alive;
    std::shared_ptr<Observer> observer;
    ~Token() {
        if (alive.lock()) library->removeObserver(observer);
    }
};

// The state of one index synchronisation.
struct FolderPhotoLibrary::ScanScope {
    std::string root;
    std::vector<IndexedFile> present;                          // recorded and unchanged
    std::vector<IndexedFile> removed;                          // recorded, but gone or changed
    // Guards `removed` against taking a row twice, which could happen when the trees of one watch
    // batch overlap.
    std::unordered_set<std::string> removedIdentifiers;
    std::vector<std::pair<std::string, ScannedFile>> found;    // on disk, not recorded as they are
    std::unordered_set<std::string> visited;                   // folders listed
    std::vector<std::pair<std::string, int>> unreadable;       // folders that could not be listed, errno
    std::vector<IndexedFile> restamped;                        // same bytes, stamp moved on
};

// A failed synchronisation leaves `ok` false and `files` empty; the fetches then simply return no
// assets.
struct FolderPhotoLibrary::SyncResult {
    bool ok = false;
    std::vector<IndexedFile> files;  // present after the synchronisation
};

namespace {

constexpr const char* kAssetSuffix = "/L0/001";
// The stored authorisation, by status number.
constexpr std::array<const char*, 5> kStatusNames = {"notDetermined", "restricted", "denied", "authorized", "limited"};

// Stamps by everything but the change time, which a move changes as well.
struct WriteHash {
    // Must stay consistent with WriteEqual: stamps that sameWrite calls equal need equal hashes,
    // so the change time may not enter here. Stamps that merely collide are told apart by
    // WriteEqual.
    std::size_t operator()(const FileStamp& s) const {
        return std::hash<std::uint64_t>()(s.inode * 1000003u ^ s.device) ^ std::hash<std::int64_t>()(s.modifiedNs);
    }
};
struct WriteEqual {
    bool operator()(const FileStamp& a, const FileStamp& b) const { return sameWrite(a, b); }
};

// Folders are compared as plain strings throughout, so one folder must have one spelling:
// "/p/Trips//" becomes "/p/Trips". The root "/" stays as it is because of the length check.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Expects a path without a trailing slash: "/p/Trips" gives "Trips", while "/p/Trips/" would give
// an empty name.
std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void sortFiles(std::vector<IndexedFile>& files, bool byCreationDate) {
    std::sort(files.begin(), files.end(), [byCreationDate](const IndexedFile& a, const IndexedFile& b) {
        // Two undated files compare equal here and fall through to folder and name, as do two
        // files of the same date. This keeps the order strict, which std::sort requires, and the
        // result repeatable.
        if (byCreationDate && a.creationDate != b.creationDate) {
            if (!a.creationDate) return false;  // undated files last
            if (!b.creationDate) return true;
            return *a.creationDate < *b.creationDate;
        }
        if (a.folder != b.folder) return a.folder < b.folder;
        return a.name < b.name;
    });
}

std::vector<PhotoAsset> assetsOf(const std::vector<IndexedFile>& files) {
    std::vector<PhotoAsset> assets;
    assets.reserve(files.size());
    for (const IndexedFile& f : files) assets.push_back(f.asset());
    return assets;
}

PhotoResourceType resourceTypeFor(PhotoMediaType type) {
    return type == PhotoMediaType::video ? PhotoResourceType::video : PhotoResourceType::photo;
}

std::string quotedName(const std::string& name) { return "'" + displayName(name) + "'"; }

// Returns false with errno set, which exportResource reads at once: EEXIST means that the target
// name is taken.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel without
    // the call. Other errors, EEXIST among them, are final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // Without RENAME_NOREPLACE a hard link refuses an existing name just as well.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

// Writing the folder itself to disk makes the new name survive a crash; syncing the file alone
// does not cover its folder entry. Errors are ignored because the file is already in place by
// then.
void syncFolderEntry(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies all of `in` to `out`, feeding the bytes to `digest`; the number of bytes copied, or -1
// with errno set. (Read and written by us rather than by the kernel: the bytes are hashed.)
std::int64_t copyBytes(int in, int out, Sha256& digest) {
    std::int64_t total = 0;
    // One mebibyte per thread, kept between calls, so that a run of exports does not allocate it
    // again for each file.
    static thread_local std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0) return total;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        digest.update(buffer.data(), static_cast<std::size_t>(n));
        // A write may take less than it was given, so the rest is offered again from `done` on. If
        // 1000 bytes were read and 600 written, the next round writes the remaining 400.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write of 0 bytes sets no errno, and the caller turns errno into its message.
                if (w == 0) errno = EIO;
                return -1;
            }
            done += w;
        }
        total += n;
    }
}

// The SHA-256 of the regular file at `path` (any path length), only when its stamp is `expected`
// before and after the read; none otherwise or when it cannot be read.
std::optional<std::string> contentHash(const std::string& path, const FileStamp& expected) {
    const int fd = openFileForReading(path);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> hash;
    // The check is made on the open descriptor, not on the path, so that the stamp belongs to the
    // very bytes read below, even if the name is given to another file meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && stampFrom(st) == expected) {
        Sha256 digest;
        static thread_local std::vector<char> buffer(1 << 20);
        ssize_t n = 0;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) digest.update(buffer.data(), static_cast<std::size_t>(n));
        }
        // n == 0 means that the loop ended at the end of the file; a read error leaves it negative
        // and yields no hash.
        if (n == 0 && ::fstat(fd, &st) == 0 && stampFrom(st) == expected) hash = digest.finishHex();
    }
    ::close(fd);
    return hash;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The process's library

namespace {
// The static inside a function is initialised on first use, so install() also works while other
// static objects are still being set up.
std::atomic<PhotoLibrary*>& installedLibrary() {
    static std::atomic<PhotoLibrary*> installed{nullptr};
    return installed;
}
} // namespace

PhotoLibrary& PhotoLibrary::shared() {
    // Looked up on every call, so a library installed after the fallback was made still takes
    // over. References handed out earlier keep pointing to the fallback.
    if (PhotoLibrary* library = installedLibrary().load()) return *library;
    // Without the application's wiring: no metadata reader and no dialogs (requests and
    // deletions are refused).
    static FolderPhotoLibrary fallback(UserDefaults::shared(), Clock::system(), {});
    return fallback;
}

// Keeps just the address and takes no ownership: the library must outlive every use through
// shared(). A second call replaces the first.
void PhotoLibrary::install(PhotoLibrary& library) { installedLibrary().store(&library); }

// ---------------------------------------------------------------------------------------------

FolderPhotoLibrary::FolderPhotoLibrary(UserDefaults& defaults, Clock& clock, Options options)
    : defaults_(defaults),
      clock_(clock),
      options_(std::move(options)),
      indexFile_(options_.indexFile.empty() ? xdg::appDataDir() / kIndexFileName : options_.indexFile),
      trash_(std::make_unique<FreedesktopTrash>(clock_, options_.trashFolder)),
      index_(std::make_unique<LibraryIndex>(indexFile_)) {}

FolderPhotoLibrary::~FolderPhotoLibrary() {
    // The order matters. Tokens are cut off first, so that dropping one no longer reaches this
    // object. With observing_ false, updateWatching stops the watcher, which is a source of
    // changes, before the delivery thread is asked to end.
    alive_.reset();
    observing_ = false;
    updateWatching(false);
    if (delivery_.joinable()) {
        delivery_.request_stop();
        delivery_.join();
    }
}

LibraryIndex& FolderPhotoLibrary::index() { return *index_; }

fs::path FolderPhotoLibrary::root() const {
    // A stored value that is empty or relative is passed over in favour of the pictures folder.
    // This works without authorisation too: requestAuthorization offers the result to the dialog
    // as its starting point.
    if (auto stored = defaults_.string(kRootKey); stored && !stored->empty() && stored->front() == '/') return *stored;
    return xdg::picturesDir();
}

PhotoAuthorizationStatus FolderPhotoLibrary::authorizationStatus() {
    // Accepts the name or the number of a status: "limited" and 4 mean the same. The position in
    // kStatusNames is cast to the enumeration, so the two must stay in the same order. Unknown
    // names, numbers outside 0 to 4 and other JSON types count as notDetermined.
    const std::optional<nlohmann::json> stored = defaults_.value(kAuthorizationKey);
    if (!stored) return PhotoAuthorizationStatus::notDetermined;
    if (stored->is_string()) {
        const std::string text = stored->get<std::string>();
        for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
            if (text == kStatusNames[i]) return static_cast<PhotoAuthorizationStatus>(i);
        }
    } else if (stored->is_number_integer()) {
        const std::int64_t number = stored->get<std::int64_t>();
        if (number >= 0 && number < static_cast<std::int64_t>(kStatusNames.size()))
            return static_cast<PhotoAuthorizationStatus>(number);
    }
    return PhotoAuthorizationStatus::notDetermined;
}

PhotoAuthorizationStatus FolderPhotoLibrary::requestAuthorization() {
    // Only `authorized` is answered without the dialog; after an earlier denial the user is asked
    // again. No dialog, a cancelled one and an unusable folder all end the same way, with `denied`
    // stored.
    const PhotoAuthorizationStatus current = authorizationStatus();
    if (current == PhotoAuthorizationStatus::authorized) return current;

    std::optional<fs::path> chosen;
    if (options_.chooseRoot) chosen = options_.chooseRoot(root());
    std::error_code error;
    std::string folder;
    // Made absolute and normal before it is stored, as root() accepts nothing but absolute paths:
    // "/p/./x/../Trips/" is kept as "/p/Trips".
    if (chosen && !chosen->empty()) folder = withoutTrailingSlash(fs::absolute(*chosen, error).lexically_normal().string());
    // The root is kept in the JSON defaults, which hold only valid UTF-8.
    if (folder.empty() || error || !fs::is_directory(folder, error) || displayName(folder) != folder) {
        defaults_.setValue(kAuthorizationKey, kStatusNames[static_cast<int>(PhotoAuthorizationStatus::denied)]);
        return PhotoAuthorizationStatus::denied;
    }
    // The root goes in before the status, so that a thread that reads `authorized` finds the
    // chosen folder and not the earlier one.
    defaults_.setValue(kRootKey, folder);
    defaults_.setValue(kAuthorizationKey, kStatusNames[static_cast<int>(PhotoAuthorizationStatus::authorized)]);
    updateWatching(true);  // a new root is watched from now on
    return PhotoAuthorizationStatus::authorized;
}

// The access gate for the fetches, the deletion and the watcher: none unless the status is
// authorized or limited. The path is normalised the same way each time because index rows and
// scanned folders are compared with it as text.
std::optional<std::string> FolderPhotoLibrary::usableRoot() {
    const PhotoAuthorizationStatus status = authorizationStatus();
    if (status != PhotoAuthorizationStatus::authorized && status != PhotoAuthorizationStatus::limited) return std::nullopt;
    return withoutTrailingSlash(root().lexically_normal().string());
}

// ---------------------------------------------------------------------------------------------
// Index synchronisation

FolderPhotoLibrary::Verdict FolderPhotoLibrary::compareWithRecord(const IndexedFile& row, const std::string& path,
                                                                const FileStamp& now, IndexedFile& kept) {
    // Decides whether the file at `path` is still the one in `row`. `same` leaves `kept`
    // untouched, which finishSync relies on; `restamped` fills it with the row under its new
    // stamp; after `changed` its content means nothing. The cheap stamp checks come first, so a
    // file is read only when its change time alone differs and there is a reason to look at the
    // bytes.
    if (!sameWrite(row.stamp, now)) return Verdict::changed;
    if (row.stamp.changedNs == now.changedNs) return Verdict::same;
    // Only the change time moved: a rename, a new mode or link, or an edit whose modification time
    // was set back. The content decides where some of it was backed up.
    kept = row;
    kept.stamp = now;
    // Zero stands for a change time that was not recorded, so it differs from a real one and leads
    // such a row past the `same` check above.
    const bool olderIndexRow = row.stamp.changedNs == 0;
    if (!olderIndexRow && !row.contentSha256) return Verdict::restamped;  // never exported: nothing to protect
    const std::optional<std::string> hash = contentHash(path, now);
    if (!hash) return Verdict::changed;
    // A row from before change times were kept is taken as it is, once, and its bytes are the
    // base that later changes are told apart from.
    if (olderIndexRow) {
        kept.contentSha256 = *hash;
        return Verdict::restamped;
    }
    return *hash == *row.contentSha256 ? Verdict::restamped : Verdict::changed;
}

// Checks one file without a synchronisation and, on success, leaves `row` with the stamp that is
// now valid. The usual case takes no lock. Once the change time has moved, scanMutex_ is taken, so
// the callers call this without holding it. After false, `row` may already hold the newer record
// and should be dropped.
bool FolderPhotoLibrary::confirmUnchanged(IndexedFile& row) {
    const std::optional<FileStamp> stamp = stampOf(row.path());
    if (!stamp) return false;
    if (*stamp == row.stamp) return true;
    if (!sameWrite(*stamp, row.stamp)) return false;
    std::lock_guard lock(scanMutex_);
    // A synchronisation may have decided already.
    const std::optional<IndexedFile> current = index().fileWithIdentifier(row.identifier);
    // A row that was removed, or that now lies at another path, no longer describes the file whose
    // stamp was taken above.
    if (!current || current->folder != row.folder || current->name != row.name) return false;
    row = *current;
    if (row.stamp == *stamp) return true;
    IndexedFile kept;
    switch (compareWithRecord(row, row.path(), *stamp, kept)) {
    case Verdict::same: return true;
    case Verdict::changed: return false;
    case Verdict::restamped: break;
    }
    IndexUpdate update;
    update.restamped.push_back(kept);
    // Without the new stamp in the index, the row handed back would disagree with the recorded
    // one, so a failed write counts as not confirmed.
    if (!index().apply(update)) return false;
    row = std::move(kept);
    return true;
}

void FolderPhotoLibrary::reportUnreadable(const ScanScope& scope) {
    std::set<std::string> reported;
    for (const auto& [folder, error] : scope.unreadable) {
        // Overlapping trees can meet the same folder more than once; it is reported once per
        // synchronisation.
        if (!reported.insert(folder).second) continue;
        const std::string line = "[PhotoKit] ⚠️ Klasör taranamadı: " + displayName(folder) + " (" + folderErrorReason(error) + ")";
        if (options_.log) options_.log(line);
        else writeSystemLog(line);
    }
}

// Sorts the files directly in one folder into the lists of `scope` without changing the index.
// With rows a, b, d and files b, c, d on disk, a goes to `removed`, c to `found`, and b and d are
// compared with their records.
void FolderPhotoLibrary::diffFolder(ScanScope& scope, const std::string& folder, const std::vector<ScannedFile>& files) {
    const std::vector<IndexedFile> rows = index().filesInFolder(folder);
    // Both lists are in byte order of their names: one merge pass.
    std::size_t r = 0;
    std::size_t f = 0;
    while (r < rows.size() || f < files.size()) {
        // The lesser name is always used up first. This needs both lists sorted by the same byte
        // comparison; otherwise a file that is in both would show up as removed and found.
        if (f == files.size() || (r < rows.size() && rows[r].name < files[f].name)) {
            if (scope.removedIdentifiers.insert(rows[r].identifier).second) scope.removed.push_back(rows[r]);
            ++r;
        } else if (r == rows.size() || files[f].name < rows[r].name) {
            scope.found.emplace_back(folder, files[f]);
            ++f;
        } else {
            IndexedFile kept;
            const Verdict verdict = compareWithRecord(rows[r], joinPath(folder, files[f].name), files[f].stamp, kept);
            if (verdict == Verdict::same) {
                scope.present.push_back(rows[r]);
            } else if (verdict == Verdict::restamped) {
                scope.present.push_back(kept);
                scope.restamped.push_back(std::move(kept));
            } else {
                // A file with new content counts as two things, an asset that is gone and one that
                // is new, so it gets a new identifier. finishSync compares the pair again and does
                // not mistake it for a move.
                if (scope.removedIdentifiers.insert(rows[r].identifier).second) scope.removed.push_back(rows[r]);
                scope.found.emplace_back(folder, files[f]);
            }
            ++r;
            ++f;
        }
    }
}

// Walks the tree with a stack of its own instead of recursion, so the depth of the folders does
// not use up the call stack. Afterwards it looks for recorded folders that the walk did not reach.
void FolderPhotoLibrary::scanTree(ScanScope& scope, const std::string& top) {
    std::vector<std::string> pending = {top};
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const FolderListing listing = listFolder(folder, true, folder == scope.root);
        if (!listing.readable) {
            // A folder that is gone takes its files with it; one that cannot be read keeps them.
            if (listing.error != ENOENT && listing.error != ENOTDIR) scope.unreadable.emplace_back(folder, listing.error);
            continue;
        }
        scope.visited.insert(folder);
        diffFolder(scope, folder, listing.files);
        for (const std::string& name : listing.folders) pending.push_back(joinPath(folder, name));
    }
    // Rows in folders that no longer exist are found here, since the walk sees only what is on
    // disk. If /p/a was deleted and /p/b gave a permission error, the rows of /p/a are removed and
    // those of /p/b and /p/b/c stay.
    for (const std::string& folder : index().foldersWithFilesUnder(top)) {
        if (scope.visited.count(folder)) continue;
        const bool kept = std::any_of(scope.unreadable.begin(), scope.unreadable.end(),
                                      [&](const auto& u) { return isSameOrBelow(folder, u.first); });
        if (kept) continue;
        for (IndexedFile& row : index().filesInFolder(folder)) {
            if (scope.removedIdentifiers.insert(row.identifier).second) scope.removed.push_back(std::move(row));
        }
    }
}

// Tells moves from removals and additions, writes all of it to the index as one update and, if
// asked to, publishes the change. Its callers hold scanMutex_ through the whole synchronisation,
// so the rows collected in `scope` still match the index when the update is applied.
FolderPhotoLibrary::SyncResult FolderPhotoLibrary::finishSync(ScanScope& scope, bool notify) {
    IndexUpdate update;

    // A recorded file that turns up elsewhere with the same device, inode, size and time moved.
    std::unordered_map<FileStamp, std::size_t, WriteHash, WriteEqual> removedByStamp;
    // A move needs a found file as well as a removed one, so the table is not built when nothing
    // was found. Of several removed rows with equal stamps, emplace keeps the first.
    if (!scope.found.empty()) {
        for (std::size_t i = 0; i < scope.removed.size(); ++i) removedByStamp.emplace(scope.removed[i].stamp, i);
    }
    // A removed row can pass on its identifier once. If two hard links to the same file turn up,
    // both match its stamp; the first takes over the identifier and the second becomes a new
    // asset.
    std::vector<bool> movedAway(scope.removed.size(), false);
    std::vector<const std::pair<std::string, ScannedFile>*> fresh;
    for (const auto& entry : scope.found) {
        auto it = removedByStamp.find(entry.second.stamp);
        IndexedFile moved;
        // The stamp alone is not enough: an edit with its modification time set back keeps it too.
        // compareWithRecord looks at the content in that case, and `changed` sends the file on as
        // new.
        if (it != removedByStamp.end() && !movedAway[it->second] &&
            compareWithRecord(scope.removed[it->second], joinPath(entry.first, entry.second.name), entry.second.stamp,
                              moved) != Verdict::changed) {
            movedAway[it->second] = true;
            // compareWithRecord fills `moved` only for a new change time. After `same` it is still
            // empty and the row has to be taken from the scope.
            if (moved.identifier.empty()) moved = scope.removed[it->second];  // the very same stamp
            moved.folder = entry.first;
            moved.name = entry.second.name;
            update.moved.push_back(std::move(moved));
        } else {
            fresh.push_back(&entry);
        }
    }
    for (std::size_t i = 0; i < scope.removed.size(); ++i) {
        if (!movedAway[i]) update.removed.push_back(scope.removed[i].identifier);
    }
    update.restamped = std::move(scope.restamped);

    // New files get their identifier here and, if a reader is set, their date and place. A reader
    // that throws costs just those facts: the file is still recorded, without a date, and sorts
    // last by date.
    for (const auto* entry : fresh) {
        IndexedFile file;
        file.identifier = LibraryIndex::newIdentifier(kAssetSuffix);
        file.folder = entry->first;
        file.name = entry->second.name;
        file.stamp = entry->second.stamp;
        file.mediaType = entry->second.mediaType;
        if (options_.readFacts) {
            try {
                const FileFacts facts = options_.readFacts(file.path());
                file.creationDate = facts.creationDate;
                file.location = facts.location;
            } catch (const std::exception& error) {
                writeSystemLog("Photo library: the metadata of " + displayName(file.path()) + " cannot be read: " + error.what());
            }
        }
        update.inserted.push_back(std::move(file));
    }

    SyncResult result;
    result.ok = true;
    result.files = std::move(scope.present);
    // Identifiers that could not be recorded are never handed out: they would not be found again.
    if (!index().apply(update)) return result;

    // Built before the rows are moved into the result below, which leaves the strings in `update`
    // unspecified. Restamped files are not mentioned, as their bytes are the same for an observer.
    PhotoLibraryChange change;
    change.removedIdentifiers = update.removed;
    change.changed = assetsOf(update.moved);
    change.inserted = assetsOf(update.inserted);
    result.files.insert(result.files.end(), std::make_move_iterator(update.moved.begin()),
                        std::make_move_iterator(update.moved.end()));
    result.files.insert(result.files.end(), std::make_move_iterator(update.inserted.begin()),
                        std::make_move_iterator(update.inserted.end()));
    if (notify && !(change.inserted.empty() && change.removedIdentifiers.empty() && change.changed.empty())) {
        publish(std::move(change));
    }
    return result;
}

FolderPhotoLibrary::SyncResult FolderPhotoLibrary::syncTree(const std::string& root) {
    ScanScope scope;
    scope.root = root;
    // The first indexing of a library is no change of it.
    const bool notify = index().hasFilesUnder(root);
    scanTree(scope, root);
    reportUnreadable(scope);
    // A root that is missing or unreadable (an unplugged disk, say) leaves the index alone.
    if (!scope.visited.count(root)) {
        // Listed again just for the error number, because scanTree does not keep the one of a
        // folder that does not exist.
        const int error = listFolder(root, false, true).error;
        writeSystemLog("Photo library folder " + displayName(root) + " cannot be read: " + std::strerror(error));
        return {};
    }
    return finishSync(scope, notify);
}

// Compares the files directly in `folder` and does not go into its subfolders. If the folder
// cannot be listed, the index is left alone and the result has ok == false.
FolderPhotoLibrary::SyncResult FolderPhotoLibrary::syncFolder(const std::string& folder) {
    const FolderListing listing = listFolder(folder, true);
    if (!listing.readable) return {};
    ScanScope scope;
    scope.root = folder;
    const bool notify = !index().filesInFolder(folder).empty();
    diffFolder(scope, folder, listing.files);
    return finishSync(scope, notify);
}

// Handles what the watcher collected, whole trees first and then single files, in one scope. This
// is what lets a rename across folders keep its identifier: for a/x.jpg moved to b/x.jpg, the
// first name has a row but no file, the second a file but no row, and finishSync joins them by
// stamp.
void FolderPhotoLibrary::syncWatchBatch(const std::string& root, std::vector<std::pair<std::string, std::string>> files,
                                        std::vector<std::string> trees) {
    ScanScope scope;
    scope.root = root;
    std::sort(trees.begin(), trees.end());
    trees.erase(std::unique(trees.begin(), trees.end()), trees.end());
    for (const std::string& top : trees) {
        scanTree(scope, top);
        // The root is a prefix of the other paths below it, so it sorts before them, and they need
        // no scan once it cannot be listed.
        if (top == root && !scope.visited.count(root)) break;
    }
    reportUnreadable(scope);
    if (!scope.visited.count(root) && std::find(trees.begin(), trees.end(), root) != trees.end())
        return;  // the root went away: the index stays
    std::set<std::pair<std::string, std::string>> seen;
    for (auto& [folder, name] : files) {
        // A folder listed above has already been compared whole; taking its files again would add
        // them to `found` twice. `seen` does the same for names reported several times in a batch.
        if (scope.visited.count(folder) || !seen.emplace(folder, name).second) continue;
        const std::string path = joinPath(folder, name);
        const std::optional<IndexedFile> row = index().fileAt(folder, name);
        const std::optional<FileStamp> stamp = stampOf(path);
        const std::optional<PhotoMediaType> mediaType = mediaTypeForFileName(name);
        if (row && stamp) {
            IndexedFile kept;
            const Verdict verdict = compareWithRecord(*row, path, *stamp, kept);
            if (verdict == Verdict::same) continue;
            if (verdict == Verdict::restamped) {
                scope.restamped.push_back(std::move(kept));
                continue;
            }
        }
        // Reached when the file vanished, appeared or changed. A changed file passes both steps,
        // as in diffFolder; a file whose name has no media type can be removed here but not added.
        if (row && scope.removedIdentifiers.insert(row->identifier).second) scope.removed.push_back(*row);
        if (stamp && mediaType) {
            ScannedFile file;
            file.name = name;
            file.stamp = *stamp;
            file.mediaType = *mediaType;
            scope.found.emplace_back(folder, std::move(file));
        }
    }
    finishSync(scope, true);
}

// ---------------------------------------------------------------------------------------------
// Asset fetches

std::vector<PhotoAsset> FolderPhotoLibrary::fetchAllAssets(bool sortedByCreationDate) {
    const std::optional<std::string> root = usableRoot();
    if (!root) return {};
    SyncResult result;
    {
        // Held for the synchronisation only; sorting works on the caller's own copy of the rows.
        std::lock_guard lock(scanMutex_);
        result = syncTree(*root);
    }
    sortFiles(result.files, sortedByCreationDate);
    return assetsOf(result.files);
}

std::int64_t FolderPhotoLibrary::assetCount() {
    const std::optional<std::string> root = usableRoot();
    // Counts the rows in the index and does not look at the disk, so the number is that of the
    // last synchronisation.
    return root ? index().countFilesUnder(*root) : 0;
}

std::vector<PhotoAsset> FolderPhotoLibrary::fetchAssetsInCollection(const std::string& collectionIdentifier,
                                                                    bool sortedByCreationDate) {
    const std::optional<std::string> root = usableRoot();
    if (!root) return {};
    const std::optional<std::string> folder = index().folderWithIdentifier(collectionIdentifier, FolderRole::album);
    // The index may still know folders of an earlier root, so a known identifier is not enough:
    // the folder must also belong to the present one. The root itself is not offered as an album.
    if (!folder || *folder == *root || !isLibraryFolder(*root, *folder)) return {};
    SyncResult result;
    {
        std::lock_guard lock(scanMutex_);
        result = syncFolder(*folder);
    }
    sortFiles(result.files, sortedByCreationDate);
    return assetsOf(result.files);
}

// Does not scan: each row is looked up by identifier and its file checked on its own. Unknown,
// vanished and changed files are left out without an error, and a repeated identifier gives one
// asset, so the result can be shorter than the request.
std::vector<PhotoAsset> FolderPhotoLibrary::fetchAssets(const std::vector<std::string>& localIdentifiers,
                                                        bool sortedByCreationDate) {
    const std::optional<std::string> root = usableRoot();
    if (!root) return {};
    std::vector<IndexedFile> files;
    std::unordered_set<std::string> seen;
    for (const std::string& identifier : localIdentifiers) {
        if (!seen.insert(identifier).second) continue;
        std::optional<IndexedFile> row = index().fileWithIdentifier(identifier);
        if (!row || !isSameOrBelow(row->folder, *root)) continue;  // also files of an earlier root
        if (!confirmUnchanged(*row)) continue;
        files.push_back(std::move(*row));
    }
    // Otherwise the order of the request is kept; the other asset fetches sort by folder and name
    // in that case.
    if (sortedByCreationDate) sortFiles(files, true);
    return assetsOf(files);
}

// ---------------------------------------------------------------------------------------------
// Collections

namespace {

// The album of a folder that holds `fileCount` media files.
PhotoCollection folderAlbum(const std::string& identifier, const std::string& title, std::size_t fileCount) {
    PhotoCollection album;
    album.localIdentifier = identifier;
    album.kind = PhotoCollectionKind::assetCollection;
    album.type = kCollectionTypeAlbum;
    album.subtype = kAlbumSubtypeRegular;
    album.localizedTitle = title;
    album.estimatedAssetCount = static_cast<std::int64_t>(fileCount);
    return album;
}

// The collection list of a folder that holds folders.
PhotoCollection folderList(const std::string& identifier, const std::string& title) {
    PhotoCollection list;
    list.localIdentifier = identifier;
    list.kind = PhotoCollectionKind::collectionList;
    list.type = kCollectionListTypeFolder;
    list.subtype = FolderPhotoLibrary::kCollectionListSubtypeRegularFolder;
    list.localizedTitle = title;
    list.estimatedAssetCount = 0;
    return list;
}

} // namespace

// Lists the folders below `parent`, leaving out `parent` itself. `recursive` goes down through all
// levels, while `albums` and `lists` choose what a folder is shown as. A folder that cannot be
// listed is left out together with what lies below it.
std::vector<PhotoCollection> FolderPhotoLibrary::collectionsBelow(const std::string& root, const std::string& parent,
                                                                  bool recursive, bool albums, bool lists) {
    std::vector<PhotoCollection> collections;
    const FolderListing top = listFolder(parent, false, parent == root);
    if (!top.readable) return collections;
    // Depth first, in name order, so that a folder's collections follow it.
    std::vector<std::string> pending;
    // Pushed in reverse because the stack gives back the last one first: of the folders A and B, B
    // goes in before A, so A comes out first.
    for (auto it = top.folders.rbegin(); it != top.folders.rend(); ++it) pending.push_back(joinPath(parent, *it));
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const FolderListing listing = listFolder(folder, false);
        if (!listing.readable) continue;
        const bool hasFolders = !listing.folders.empty();
        const std::string title = displayName(baseName(folder));
        // A folder with media files and subfolders appears as an album and as a list, each under
        // an identifier of its own role. One with subfolders alone is just a list, and an empty
        // one is an album with 0 files.
        if (albums && (!listing.files.empty() || !hasFolders)) {
            if (auto identifier = index().folderIdentifier(folder, FolderRole::album))
                collections.push_back(folderAlbum(*identifier, title, listing.files.size()));
        }
        if (lists && hasFolders) {
            if (auto identifier = index().folderIdentifier(folder, FolderRole::collectionList))
                collections.push_back(folderList(*identifier, title));
        }
        if (recursive) {
            for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it) pending.push_back(joinPath(folder, *it));
        }
    }
    return collections;
}

std::vector<PhotoCollection> FolderPhotoLibrary::fetchAssetCollections(int type, std::int64_t subtype) {
    const std::optional<std::string> root = usableRoot();
    // Folders are the only source of albums here, so a request for any other type or subtype is
    // answered with an empty list.
    if (!root || type != kCollectionTypeAlbum || (subtype != kAlbumSubtypeRegular && subtype != kSubtypeAny)) return {};
    return collectionsBelow(*root, *root, true, true, false);
}

std::vector<PhotoCollection> FolderPhotoLibrary::fetchTopLevelUserCollections() {
    const std::optional<std::string> root = usableRoot();
    if (!root) return {};
    return collectionsBelow(*root, *root, false, true, true);
}

std::vector<PhotoCollection> FolderPhotoLibrary::fetchCollectionLists(int type, std::int64_t subtype) {
    const std::optional<std::string> root = usableRoot();
    if (!root || type != kCollectionListTypeFolder ||
        (subtype != kCollectionListSubtypeRegularFolder && subtype != kSubtypeAny)) {
        return {};
    }
    return collectionsBelow(*root, *root, true, false, true);
}

std::vector<PhotoCollection> FolderPhotoLibrary::fetchCollectionsInList(const std::string& listIdentifier) {
    const std::optional<std::string> root = usableRoot();
    if (!root) return {};
    const std::optional<std::string> folder = index().folderWithIdentifier(listIdentifier, FolderRole::collectionList);
    if (!folder || *folder == *root || !isLibraryFolder(*root, *folder)) return {};
    return collectionsBelow(*root, *folder, false, true, true);
}

// Keeps the order of the request and, unlike fetchAssets, gives a repeated identifier back as
// often as it was asked for. The file counts come from a fresh listing.
std::vector<PhotoCollection> FolderPhotoLibrary::fetchAssetCollectionsWithIdentifiers(
    const std::vector<std::string>& localIdentifiers) {
    const std::optional<std::string> root = usableRoot();
    if (!root) return {};
    std::vector<PhotoCollection> collections;
    for (const std::string& identifier : localIdentifiers) {
        const std::optional<std::string> folder = index().folderWithIdentifier(identifier, FolderRole::album);
        if (!folder || *folder == *root || !isLibraryFolder(*root, *folder)) continue;
        const FolderListing listing = listFolder(*folder, false);
        if (!listing.readable) continue;
        collections.push_back(folderAlbum(identifier, displayName(baseName(*folder)), listing.files.size()));
    }
    return collections;
}

// ---------------------------------------------------------------------------------------------
// Resources and export

std::vector<PhotoResource> FolderPhotoLibrary::resources(const PhotoAsset& asset) {
    // An asset is one file and so has exactly one resource. This comes from the index alone;
    // whether the file still exists shows in exportResource.
    const std::optional<IndexedFile> row = index().fileWithIdentifier(asset.localIdentifier);
    if (!row) return {};
    PhotoResource resource;
    resource.type = resourceTypeFor(row->mediaType);
    resource.originalFilename = row->name;
    return {resource};
}

// Copies the file to a temporary name beside the target, checks that it did not change meanwhile,
// and gives it the final name last. The target name therefore never shows a half-written file, and
// an existing file is not replaced. Each failure is described in result.error.
PhotoLibrary::ExportResult FolderPhotoLibrary::exportResource(const PhotoAsset& asset, const PhotoResource& resource,
                                                              const fs::path& target) {
    ExportResult result;
    std::optional<IndexedFile> row = index().fileWithIdentifier(asset.localIdentifier);
    if (!row) {
        result.error = "The photo library has no asset " + displayName(asset.localIdentifier) + ".";
        return result;
    }
    if (resource.type != resourceTypeFor(row->mediaType)) {
        result.error = "The asset " + asset.localIdentifier + " has no resource " + quotedName(resource.originalFilename) + ".";
        return result;
    }
    const std::string fail = "Export of " + quotedName(row->name) + " failed: ";

    // Opened before any check, so that the stamps compared below and the bytes copied belong to
    // the same open file.
    const int in = openFileForReading(row->path());
    if (in < 0) {
        result.error = fail + (errno == ENOENT ? std::string("the file is no longer in the photo library")
                               : errno == ELOOP ? std::string("the file was replaced by a link")
                                                : std::string("the file cannot be read: ") + std::strerror(errno));
        return result;
    }
    struct stat before {};
    const bool regular = ::fstat(in, &before) == 0 && S_ISREG(before.st_mode);
    // If the stamps differ, confirmUnchanged may find that only the change time moved and bring
    // `row` up to date. The second comparison is needed because the path it looked at could by
    // then name another file than the one opened here.
    if (!regular || (stampFrom(before) != row->stamp && (!confirmUnchanged(*row) || stampFrom(before) != row->stamp))) {
        ::close(in);
        result.error = fail + "the file changed since it was indexed";
        return result;
    }

    const std::string targetPath = target.string();
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : std::string(".");
    // Placed in the target's own folder because a rename works only within one file system.
    // mkostemp replaces the six X characters in the string itself, so `temp` holds the real name
    // afterwards.
    std::string temp = joinPath(folder, std::string(kExportTemporaryPrefix) + "XXXXXX");
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(in);
        result.error = fail + "no file can be made in " + displayName(folder) + ": " + std::strerror(error);
        return result;
    }

    std::string problem;
    Sha256 digest;
    const std::int64_t copied = copyBytes(in, out, digest);
    struct stat after {};
    // The checks run in this order and stop at the first problem. A clean read is not enough: the
    // stamp must still match and the byte count must equal the recorded size. The hash enters the
    // index only after fsync has succeeded.
    if (copied < 0) problem = std::strerror(errno);
    else if (::fstat(in, &after) != 0 || stampFrom(after) != row->stamp || copied != row->stamp.size)
        problem = "the file changed while it was copied";
    else if (::fsync(out) != 0) problem = std::strerror(errno);
    // What was exported is what a later change of the file is told apart from.
    else if (!index().recordExportedContent(*row, digest.finishHex()))
        problem = "the file changed while it was copied";
    // Some file systems report a failed write only at close, so its result counts too. An earlier
    // problem is kept, as it is the actual cause.
    if (::close(out) != 0 && problem.empty()) problem = std::strerror(errno);
    ::close(in);
    if (problem.empty() && !renameNoReplace(temp, targetPath)) {
        problem = errno == EEXIST ? "a file " + quotedName(target.filename().string()) + " is in the way"
                                  : std::string(std::strerror(errno));
    }
    if (!problem.empty()) {
        ::unlink(temp.c_str());
        result.error = fail + problem;
        return result;
    }
    syncFolderEntry(folder);
    result.ok = true;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Deletion

PhotoLibrary::DeletionResult FolderPhotoLibrary::deleteAssets(const std::vector<PhotoAsset>& assets) {
    // Narrows the request down to files that are still as recorded, asks for confirmation once,
    // moves the files one by one and then removes the rows of those that went. One file's failure
    // does not stop the rest; `ok` is true only when none failed.
    DeletionResult result;
    const std::optional<std::string> root = usableRoot();
    if (!root) {
        result.error = kNothingToDelete;
        return result;
    }
    std::vector<IndexedFile> targets;
    std::unordered_set<std::string> seen;
    for (const PhotoAsset& asset : assets) {
        if (!seen.insert(asset.localIdentifier).second) continue;
        std::optional<IndexedFile> row = index().fileWithIdentifier(asset.localIdentifier);
        if (!row || !isSameOrBelow(row->folder, *root)) continue;
        if (!confirmUnchanged(*row)) continue;  // gone, or other bytes than the ones recorded
        targets.push_back(std::move(*row));
    }
    // The trash takes whole paths; a file deeper than the path limit is left where it is.
    std::vector<std::string> failures;
    std::size_t refused = 0;
    // erase returns the next element, so the iterator advances by itself only for files that are
    // kept. Removing them here also keeps them out of the list shown for confirmation.
    for (auto it = targets.begin(); it != targets.end();) {
        if (!isBeyondPathLimit(it->path())) {
            ++it;
            continue;
        }
        failures.push_back(quotedName(it->name) + " lies too deep in its folders to be moved to the trash (its path is longer"
                           " than " + std::to_string(PATH_MAX) + " bytes); move it to a shorter path or delete it by hand");
        ++refused;
        it = targets.erase(it);
    }
    if (targets.empty() && refused > 0) {
        result.error = "No file was moved to the trash. " + failures.front();
        for (std::size_t i = 1; i < failures.size(); ++i) result.error += "; " + failures[i];
        return result;
    }
    if (targets.empty()) {
        result.error = kNothingToDelete;
        return result;
    }
    std::vector<fs::path> files;
    for (const IndexedFile& t : targets) files.emplace_back(t.path());
    // Without a dialog nothing is deleted: a missing confirmDeletion counts as a refusal.
    if (!options_.confirmDeletion || !options_.confirmDeletion(files)) {
        result.error = kDeletionRefused;
        return result;
    }

    // Points into `targets`, which must not grow or shrink from here on.
    std::vector<const IndexedFile*> trashed;
    for (IndexedFile& t : targets) {
        // The dialog may have stayed open a long time: look again just before the move.
        if (!confirmUnchanged(t)) {
            failures.push_back(quotedName(t.name) + " changed or vanished while the deletion was confirmed");
            continue;
        }
        const FreedesktopTrash::Result moved = trash_->moveToTrash(t.path());
        if (moved.ok) trashed.push_back(&t);
        else failures.push_back(moved.error);
    }

    IndexUpdate update;
    {
        std::lock_guard lock(scanMutex_);
        for (const IndexedFile* t : trashed) {
            // The watcher may have noticed the missing file first and removed or moved the row.
            // Looking again under the lock removes only a row that still stands for the trashed
            // file, so observers are not told twice of the same removal.
            const std::optional<IndexedFile> row = index().fileWithIdentifier(t->identifier);
            if (row && row->folder == t->folder && row->name == t->name) update.removed.push_back(t->identifier);
        }
        index().apply(update);
    }
    if (!update.removed.empty()) {
        PhotoLibraryChange change;
        change.removedIdentifiers = update.removed;
        publish(std::move(change));
    }

    if (failures.empty()) {
        result.ok = true;
        return result;
    }
    // Files refused for their path length were taken out of `targets`, so they are added to the
    // total again. With 5 files, one too deep and one changed during the dialog, the text says "3
    // of 5 files".
    result.error = std::to_string(trashed.size()) + " of " + std::to_string(targets.size() + refused) +
                   " files were moved to the trash. ";
    for (std::size_t i = 0; i < failures.size(); ++i) result.error += (i ? "; " : "") + failures[i];
    return result;
}

// ---------------------------------------------------------------------------------------------
// Change observation

PhotoLibrary::ObserverToken FolderPhotoLibrary::registerChangeObserver(ChangeObserver callback) {
    auto observer = std::make_shared<Observer>();
    observer->callback = std::move(callback);
    {
        // The delivery thread starts with the first observer and then runs until the library is
        // destroyed. The lock keeps two simultaneous registrations from starting two threads.
        std::lock_guard lock(deliveryMutex_);
        if (!delivery_.joinable()) delivery_ = std::jthread([this](std::stop_token stop) { deliveryLoop(stop); });
    }
    {
        std::lock_guard lock(observersMutex_);
        observers_.push_back(observer);
        observing_ = true;
    }
    // Starts the watcher if none is running. Without authorisation this does nothing, and
    // requestAuthorization starts it later, as observing_ is already set.
    updateWatching(false);
    auto token = std::make_shared<Token>();
    token->library = this;
    token->alive = alive_;
    token->observer = observer;
    return token;
}

void FolderPhotoLibrary::unregisterChangeObserver(const ObserverToken& token) {
    if (!token) return;
    // The token's destructor calls removeObserver again later; by then the observer is no longer
    // in the list and that call returns early.
    removeObserver(std::static_pointer_cast<Token>(token)->observer);
}

void FolderPhotoLibrary::removeObserver(const std::shared_ptr<Observer>& observer) {
    bool last = false;
    {
        std::lock_guard lock(observersMutex_);
        auto it = std::find(observers_.begin(), observers_.end(), observer);
        if (it == observers_.end()) return;
        observers_.erase(it);
        last = observers_.empty();
        if (last) observing_ = false;
    }
    {
        // Waits for a call in progress on another thread; a call on this thread holds it already.
        std::lock_guard lock(observer->callMutex);
        // The delivery thread may still hold this observer in its copy of the list. The flag makes
        // it skip the callback, so none starts after removeObserver has returned.
        observer->active = false;
    }
    if (last) updateWatching(false);
}

// Brings the watcher in line with the present state: it should run exactly when there are
// observers and a usable root. `restart` also replaces a running one, which is needed when the
// root changed.
void FolderPhotoLibrary::updateWatching(bool restart) {
    std::lock_guard lock(watcherMutex_);
    const std::optional<std::string> root = observing_ ? usableRoot() : std::nullopt;
    if (watcher_ && (restart || !root)) {
        watcher_->stop();
        watcher_.reset();
    }
    if (watcher_ || !root) return;
    const std::string watchedRoot = *root;
    // The root is captured by value, so a batch is handled against the folder it was collected
    // for. The callback takes scanMutex_ but not watcherMutex_, which is held here while a watcher
    // is stopped; keep it that way.
    auto watcher = std::make_unique<InotifyWatcher>(watchedRoot, [this, watchedRoot](InotifyWatcher::Batch batch) {
        std::lock_guard scan(scanMutex_);
        syncWatchBatch(watchedRoot, std::move(batch.files), std::move(batch.trees));
    });
    // watcher_ stays empty after a failed start, so the next call of updateWatching tries again.
    if (!watcher->start()) {
        writeSystemLog("Photo library folder " + displayName(watchedRoot) + " cannot be watched for changes");
        return;
    }
    watcher_ = std::move(watcher);
}

// Only queues the change. It is called with scanMutex_ held during a synchronisation, so running
// callbacks here would block one that fetches assets in turn. Changes with nobody observing are
// dropped, not saved for later observers.
void FolderPhotoLibrary::publish(PhotoLibraryChange change) {
    if (!observing_) return;
    {
        std::lock_guard lock(deliveryMutex_);
        pending_.push_back(std::move(change));
    }
    deliveryWake_.notify_one();
}

void FolderPhotoLibrary::deliveryLoop(std::stop_token stop) {
    for (;;) {
        PhotoLibraryChange change;
        {
            std::unique_lock lock(deliveryMutex_);
            // Wakes for a change or a stop request. After a stop request it returns at once, but
            // the loop ends only when the queue is empty, so changes already queued are still
            // delivered.
            deliveryWake_.wait(lock, stop, [this] { return !pending_.empty(); });
            if (pending_.empty()) return;  // stop requested
            change = std::move(pending_.front());
            pending_.pop_front();
        }
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard lock(observersMutex_);
            // Copied so that observersMutex_ is free during the callbacks, which may register or
            // unregister observers. The shared pointers keep an observer alive that is removed
            // meanwhile.
            observers = observers_;
        }
        for (const auto& observer : observers) {
            std::lock_guard call(observer->callMutex);
            if (!observer->active) continue;
            // An exception that left this thread's function would end the process. Caught here, it
            // costs one observer one change, and the others are still called.
            try {
                observer->callback(change);
            } catch (const std::exception& error) {
                writeSystemLog(std::string("Photo library change observer failed: ") + error.what());
            }
        }
    }
}

} // namespace tarnwell
