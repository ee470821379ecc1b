#include "library/AssetStagingService.h"

#include "core/DatabaseManager.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoMetadata.h"
#include "library/StagedFileName.h"
#include "platform/Console.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/PhotoLibrary.h"
#include "platform/Sha256.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwell {
namespace fs = std::filesystem;
namespace {

// lstat does not follow links, so even a dangling symbolic link counts as existing and its path is
// not taken for a free target.
bool itemExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A symbolic link to a regular file gives false, because lstat describes the link itself;
// stageAsset() therefore refuses to reuse a linked file.
bool isRegularFile(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The resource staged for an asset: the first photo, video or full-size photo, in the library's
// order. A live photo's paired video, audio, alternates and adjustment data are never taken.
std::optional<PhotoResource> stagedResource(const std::vector<PhotoResource>& resources) {
    for (const PhotoResource& r : resources) {
        if (r.type == PhotoResourceType::photo || r.type == PhotoResourceType::video ||
            r.type == PhotoResourceType::fullSizePhoto)
            return r;
    }
    return std::nullopt;
}

// Calls `visit` with every entry of `folder` in listing order until it returns true; a folder
// that cannot be listed is skipped.
template <typename Visit>
void forEachEntry(const fs::path& folder, Visit visit) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (visit(it->path())) return;
    }
}

// Library exports write "<folder>/.tarnwell-export-XXXXXX" (a regular file) and rename it when
// complete.
constexpr std::string_view kExportTemporaryPrefix = FolderPhotoLibrary::kExportTemporaryPrefix;
constexpr std::size_t kExportTemporaryNameLength = kExportTemporaryPrefix.size() + 6;  // six random characters

// True for the temporaries our own writers leave in the folder open as `folderFd` when they are
// stopped half-way: a partial export (a regular file), or a photo rewrite's new content (a
// regular file) or the link it shows exiftool the photo through. A link is judged, and later
// unlinked, as itself: its target is never touched.
bool isLeftoverTemporary(int folderFd, std::string_view name) {
    bool linkAllowed = false;
    if (name.starts_with(kExportTemporaryPrefix)) {
        if (name.size() != kExportTemporaryNameLength) return false;
    } else if (name.starts_with(kRewriteTemporaryPrefix)) {
        if (name.size() == kRewriteTemporaryPrefix.size()) return false;
        linkAllowed = true;
    } else {
        return false;
    }
    struct stat st {};
    if (::fstatat(folderFd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(st.st_mode) || (linkAllowed && S_ISLNK(st.st_mode));
}

// Removes the leftover temporaries directly in `folder`, never following a link; the number
// removed.
int sweepLeftoverTemporaries(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::vector<std::string> leftovers;
    while (const dirent* entry = ::readdir(dir)) {
        if (isLeftoverTemporary(fd, entry->d_name)) leftovers.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string& name : leftovers) {
        if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

} // namespace

AssetStagingService::AssetStagingService(DatabaseManager& db, PhotoLibrary& library, MediaMetadataService& metadata,
                                         StagingFolders folders)
    : db_(db), library_(library), metadata_(metadata), folders_(std::move(folders)) {
    std::error_code ignored;
    fs::create_directories(folders_.permanent, ignored);
    const bool temporaryUsable = !preparePrivateFolder(folders_.temporary);
    // Nothing of this process writes into the folders yet: every temporary found now was left by
    // a run that ended half-way (a crash, a kill) and would otherwise stay for ever.
    int swept = sweepLeftoverTemporaries(folders_.permanent);
    if (temporaryUsable) swept += sweepLeftoverTemporaries(folders_.temporary);
    if (swept > 0) printLine("[Staging] 🧹 Yarım kalmış " + std::to_string(swept) + " geçici dosya silindi");
}

AssetStagingService& AssetStagingService::shared() {
    static AssetStagingService service(DatabaseManager::shared(), PhotoLibrary::shared(), MediaMetadataService::shared());
    return service;
}

std::optional<fs::path> AssetStagingService::findStagingFile(const std::string& localIdentifier) {
    const std::string safeID = safeIdentifier(localIdentifier);
    std::optional<fs::path> found;
    for (const fs::path& folder : {folders_.permanent, folders_.temporary}) {
        // A temporary folder that is not ours (a link, another user's) is never searched.
        if (folder == folders_.temporary && preparePrivateFolder(folder)) continue;
        forEachEntry(folder, [&](const fs::path& entry) {
            if (!isStagedCopyOf(entry.filename().string(), safeID)) return false;
            found = entry;
            return true;
        });
        if (found) return found;
    }
    return std::nullopt;
}

void AssetStagingService::stageDiscoveredAssets() {
    std::vector<SyncRecord> pending;
    try {
        pending = db_.fetchPendingRecords(10);
    } catch (const DBError&) {
        return;
    }
    for (const SyncRecord& record : pending) {
        if (record.syncStatus != SyncStatus::discovered) continue;
        if (!claim(record.assetLocalIdentifier)) continue;  // an overlapping slice has it
        stageAsset(record);
        release(record.assetLocalIdentifier);
    }
}

void AssetStagingService::removeFromStaging(const std::string& localIdentifier) {
    const std::string safeID = safeIdentifier(localIdentifier);
    for (const fs::path& folder : {folders_.permanent, folders_.temporary}) {
        // Paths are gathered first and unlinked afterwards, so the folder does not change while it
        // is being listed. The visitor returns false throughout to reach every copy, where
        // findStagingFile() stops at the first.
        std::vector<fs::path> copies;
        forEachEntry(folder, [&](const fs::path& entry) {
            if (isStagedCopyOf(entry.filename().string(), safeID)) copies.push_back(entry);
            return false;
        });
        for (const fs::path& copy : copies) ::unlink(copy.c_str());
    }
}

std::string AssetStagingService::originalFileName(const std::string& localIdentifier, const fs::path& stagedFile) {
    const std::string name = stagedFile.filename().string();
    const std::vector<PhotoAsset> assets = library_.fetchAssets({localIdentifier});
    if (!assets.empty()) {
        const std::optional<PhotoResource> resource = stagedResource(library_.resources(assets.front()));
        if (resource && stagedFileName(localIdentifier, resource->originalFilename) == name)
            return resource->originalFilename;
    }
    return withoutStagedPrefix(name, localIdentifier);
}

void AssetStagingService::stageAsset(const SyncRecord& record) {
    const std::string& id = record.assetLocalIdentifier;

    const std::vector<PhotoAsset> assets = library_.fetchAssets({id});
    if (assets.empty()) {
        // The row leaves the queue as FAILED: left DISCOVERED it would head every later slice.
        const std::string line = "[Staging] Asset bulunamadı: " + id;
        printLine(line);
        markFailed(record, line);
        return;
    }
    const PhotoAsset& asset = assets.front();
    const std::optional<PhotoResource> resource = stagedResource(library_.resources(asset));
    if (!resource) {
        const std::string line = "[Staging] Resource bulunamadı: " + id;
        printLine(line);
        markFailed(record, line);
        return;
    }
    if (!isSafeFileName(resource->originalFilename)) {
        fail(record, "Geçersiz özgün dosya adı, staging yolu oluşturulamadı", {});
        return;
    }

    std::string problem;
    const std::optional<fs::path> folder = targetFolder(problem);
    if (!folder) {
        fail(record, problem, {});
        return;
    }
    const fs::path target = *folder / stagedFileName(id, resource->originalFilename);
    // A name that still held a separator would give the joined path another parent, so comparing
    // parents keeps the export directly inside the chosen folder.
    if (target.parent_path() != *folder) {
        fail(record, "Staging yolu staging klasörünün dışında: " + target.string(), {});
        return;
    }

    if (itemExists(target)) {
        if (!isRegularFile(target)) {
            fail(record, "Staging yolunda dosya olmayan bir öğe var: " + target.string(), {});
            return;
        }
        // An earlier copy is reused: dated and hashed again, never exported again.
        metadata_.ensureMetadata(target, &asset, std::nullopt, DateFallbackMode::strictNone);
        FileDigest digest;
        try {
            digest = digestFile(target);
        } catch (const std::exception& e) {
            // Left DISCOVERED, an unreadable copy would block the queue; the copy itself stays.
            fail(record, e.what(), {});
            return;
        }
        try {
            writeStaged(record, digest.sha256, digest.sizeBytes);
        } catch (const DBError&) {
        }
        return;
    }

    const PhotoLibrary::ExportResult exported = library_.exportResource(asset, *resource, target);
    // Nothing was found at the target before the export, so whatever a failed export left there
    // may be deleted by fail(). A partial file left behind would be taken for an earlier finished
    // copy on the next attempt.
    if (!exported.ok) {
        fail(record, exported.error, target);
        return;
    }
    // The date goes in before the digest is taken: writing metadata can change the file's bytes,
    // and the stored hash and size must describe the file as it finally stands.
    metadata_.ensureMetadata(target, &asset, std::nullopt, DateFallbackMode::strictNone);

    FileDigest digest;
    try {
        digest = digestFile(target);
    } catch (const std::exception& e) {
        fail(record, e.what(), target);
        return;
    }
    printLine("[Staging] Tamamlandı (Metadata Enjekte Edildi): " + resource->originalFilename + " (" +
              std::to_string(digest.sizeBytes) + " bytes)");
    try {
        writeStaged(record, digest.sha256, digest.sizeBytes);
    } catch (const DBError& e) {
        // Without its STAGED row the fresh export is removed again, and the record is marked
        // FAILED if the database accepts that update.
        fail(record, e.what(), target);
    }
}

void AssetStagingService::writeStaged(const SyncRecord& record, const std::string& sha256, std::int64_t size) {
    // Starting from a copy of the whole record carries its other fields into the upsert unchanged.
    SyncRecord staged = record;
    staged.sha256Hash = sha256;
    staged.fileSizeBytes = size;
    staged.syncStatus = SyncStatus::staged;
    db_.upsertRecord(staged);
}

// An empty target means there is no file to delete; stageAsset() passes one when no usable path
// was found and when the copy was there before this run.
void AssetStagingService::fail(const SyncRecord& record, const std::string& message, const fs::path& target) {
    printLine("[Staging] Hata " + record.assetLocalIdentifier + ": " + message);
    if (!target.empty()) ::unlink(target.c_str());
    markFailed(record, message);
}

// A database error is swallowed, so that one row that cannot be updated does not end the slice for
// the records after it.
void AssetStagingService::markFailed(const SyncRecord& record, const std::string& text) {
    try {
        db_.updateStatus(record.assetLocalIdentifier, record.providerID, record.accountID, SyncStatus::failed,
                         std::nullopt, std::nullopt, text);
    } catch (const DBError&) {
    }
}

// Decided anew for each asset: the permanent folder wins whenever something exists at its path.
// `problem` is filled only when no folder is returned.
std::optional<fs::path> AssetStagingService::targetFolder(std::string& problem) {
    if (itemExists(folders_.permanent)) return folders_.permanent;
    if (auto refused = preparePrivateFolder(folders_.temporary)) {
        problem = *refused;
        return std::nullopt;
    }
    return folders_.temporary;
}

// insert().second is false when the identifier is already in the set, so test and claim are one
// step under the lock. The key is the asset alone, because rows of one asset for different
// accounts can lead to the same target path. A true result must be paired with release(), or later
// slices in this process skip the asset.
bool AssetStagingService::claim(const std::string& localIdentifier) {
    std::lock_guard lock(mutex_);
    return inWork_.insert(localIdentifier).second;
}

void AssetStagingService::release(const std::string& localIdentifier) {
    std::lock_guard lock(mutex_);
    inWork_.erase(localIdentifier);
}

} // namespace tarnwell
