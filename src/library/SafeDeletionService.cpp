/*
 * Turns the database's deletion candidates into one request to the photo library and records the
 * outcome. performDeletion groups the rows by asset, drops each asset that has an unproven row,
 * and hands the remaining identifiers plus the full candidate list to deleteFromPhotoLibrary. That
 * step touches rows and staged copies only after the library reports success. A DBError while
 * fetching counts as having no candidates, and one while updating skips just that row.
 */
#include "library/SafeDeletionService.h"

#include "core/AppLogger.h"
#include "core/DatabaseManager.h"
#include "library/AssetStagingService.h"
#include "platform/PhotoLibrary.h"

#include <algorithm>
#include <map>

namespace tarnwell {
namespace {

// An asset may go only when every one of its candidate rows is VERIFIED with a remote media id.
bool passesSafetyRule(const std::vector<const SyncRecord*>& rows) {
    // One weak row holds back the whole asset: with two accounts, one verified with an id and one
    // verified with an empty id, the result is false. all_of is true for an empty list, but groups
    // only come into being with a first row.
    return std::all_of(rows.begin(), rows.end(), [](const SyncRecord* r) {
        return r->syncStatus == SyncStatus::verified && r->remoteMediaID && !r->remoteMediaID->empty();
    });
}

// ["a", "b"]
std::string quotedList(const std::vector<std::string>& identifiers) {
    std::string text = "[";
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i > 0) text += ", ";
        text += "\"" + identifiers[i] + "\"";
    }
    return text + "]";
}

} // namespace

// Both references are kept, so db and library must outlive the service. The remover must hold a
// callable, because calling an empty std::function throws.
SafeDeletionService::SafeDeletionService(DatabaseManager& db, PhotoLibrary& library,
                                         StagedCopyRemover removeStagedCopies)
    : db_(db), library_(library), removeStagedCopies_(std::move(removeStagedCopies)) {}

SafeDeletionService& SafeDeletionService::shared() {
    static SafeDeletionService service(DatabaseManager::shared(), PhotoLibrary::shared(),
                                       [](const std::string& id) { AssetStagingService::shared().removeFromStaging(id); });
    return service;
}

void SafeDeletionService::performDeletion(bool deletionEnabled) {
    AppLogger& logger = AppLogger::shared();
    if (!deletionEnabled) {
        logger.log("[SafeDeletion] Otomatik silme kapalı, işlem atlandı.");
        return;
    }
    std::vector<SyncRecord> candidates;
    try {
        candidates = db_.fetchVerifiedForDeletion();
    } catch (const DBError&) {
        // Without a readable candidate list nothing may be deleted, so a failed fetch ends like an
        // empty one.
        candidates.clear();
    }
    if (candidates.empty()) {
        logger.log("[SafeDeletion] Silinecek VERIFIED aday bulunamadı.");
        return;
    }
    logger.log("[SafeDeletion] " + std::to_string(candidates.size()) +
               " silme adayı bulundu, güvenlik doğrulaması yapılıyor...");

    // The groups point into candidates, which must not be changed while they are in use. Rows
    // A/first account, A/second account and B give two groups, so an asset is requested once
    // however many rows it has.
    std::map<std::string, std::vector<const SyncRecord*>> groups;
    for (const SyncRecord& record : candidates) groups[record.assetLocalIdentifier].push_back(&record);
    std::vector<std::string> kept;
    for (const auto& [identifier, rows] : groups) {
        if (passesSafetyRule(rows)) kept.push_back(identifier);
    }
    if (kept.empty()) {
        logger.log("[SafeDeletion] Güvenlik kontrolünden geçen aday yok (Zero-Data-Loss koruması devrede).");
        return;
    }
    logger.log("[SafeDeletion] " + std::to_string(kept.size()) +
               " doğrulanmış medya için Apple Photos sistem onayına sunuluyor...");
    deleteFromPhotoLibrary(kept, candidates);
}

void SafeDeletionService::deleteFromPhotoLibrary(const std::vector<std::string>& identifiers,
                                                 const std::vector<SyncRecord>& records) {
    AppLogger& logger = AppLogger::shared();
    const std::vector<PhotoAsset> assets = library_.fetchAssets(identifiers);
    if (assets.empty()) {
        logger.log("[SafeDeletion] PHAsset bulunamadı: " + quotedList(identifiers));
        return;
    }
    const PhotoLibrary::DeletionResult result = library_.deleteAssets(assets);
    if (!result.ok) {
        logger.log("[SafeDeletion] ℹ️ Sistem silme diyaloğu iptal edildi veya reddedildi: " + result.error);
        return;
    }
    for (const SyncRecord& record : records) {
        const std::string& id = record.assetLocalIdentifier;
        // The records still include rows of assets that failed the safety rule; those must keep
        // their status.
        if (std::find(identifiers.begin(), identifiers.end(), id) == identifiers.end()) continue;
        try {
            db_.updateStatus(id, record.providerID, record.accountID, SyncStatus::deletedLocally, std::nullopt,
                             std::nullopt, std::nullopt);
        } catch (const DBError& e) {
            logger.log(std::string("[SafeDeletion] ⚠️ DB güncelleme hatası: ") + e.what());
            // Skipping here leaves the staged copies alone on behalf of a row that could not be
            // marked as deleted.
            continue;
        }
        removeStagedCopies_(id);
        logger.log("[SafeDeletion] ✅ Güvenle silindi ve staging temizlendi: " + id);
    }
}

} // namespace tarnwell
