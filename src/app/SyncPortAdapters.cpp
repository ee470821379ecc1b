/*
 * Carries the sync engine's calls to the staging, metadata, upload, batch and deletion services.
 * Most calls pass straight through; the work lies in translating the fallback mode and metadata
 * result between the two sides' types, and in turning an empty file name into an absent one.
 * Results come back on the calling thread.
 */
#include "app/SyncPortAdapters.h"

#include "google/GoogleBatchCoordinator.h"
#include "google/GoogleUploadTask.h"
#include "library/AssetStagingService.h"
#include "library/MediaMetadataService.h"
#include "library/SafeDeletionService.h"

namespace tarnwell {
namespace {

// The switch has no default, so compilers can warn when a mode is added without a mapping. A value
// outside the enumeration ends at strictNone.
DateFallbackMode serviceMode(SyncCaptureDatePort::FallbackMode mode) {
    switch (mode) {
    case SyncCaptureDatePort::FallbackMode::strictNone: return DateFallbackMode::strictNone;
    case SyncCaptureDatePort::FallbackMode::fileSaveDate: return DateFallbackMode::fileSaveDate;
    case SyncCaptureDatePort::FallbackMode::today: return DateFallbackMode::today;
    }
    return DateFallbackMode::strictNone;
}

// An empty name is sent as none (no name header, no name on the media item).
std::optional<std::string> nameOrNone(const std::string& fileName) {
    if (fileName.empty()) return std::nullopt;
    return fileName;
}

} // namespace

std::optional<std::filesystem::path> StagingPortAdapter::findStagingFile(const std::string& localIdentifier) {
    return staging_.findStagingFile(localIdentifier);
}

void StagingPortAdapter::stageDiscoveredAssets() { staging_.stageDiscoveredAssets(); }

bool CaptureDatePortAdapter::hasEmbeddedDate(const std::filesystem::path& file) {
    return metadata_.hasEmbeddedDate(file);
}

SyncCaptureDatePort::Result CaptureDatePortAdapter::ensureMetadata(const std::filesystem::path& file,
                                                                   const std::string& assetLocalIdentifier,
                                                                   FallbackMode fallbackMode) {
    // The null argument stands for the asset the engine does not have; assetLocalIdentifier takes
    // its place.
    const MetadataResult result = metadata_.ensureMetadata(file, nullptr, assetLocalIdentifier, serviceMode(fallbackMode));
    // Only success carries a date and only failed carries an error. A kind outside these three is
    // reported as an unresolved date, never as a success.
    switch (result.kind) {
    case MetadataResult::Kind::success: return Result::success(result.date);
    case MetadataResult::Kind::failed: return Result::failed(result.error);
    case MetadataResult::Kind::unresolvedDate: return Result::unresolvedDate();
    }
    return Result::unresolvedDate();
}

std::string UploadPortAdapter::upload(const SyncRecord& record, const std::filesystem::path& file,
                                      const std::string& fileName) {
    // Both this call and enqueue go through nameOrNone, so the upload and the later media item
    // agree on whether there is a name.
    return task_.upload(record, file, nameOrNone(fileName));
}

void BatchPortAdapter::enqueue(const std::string& uploadToken, const SyncRecord& record, const std::string& fileName) {
    batches_.enqueue(uploadToken, record, nameOrNone(fileName));
}

void BatchPortAdapter::forceFlush() { batches_.forceFlush(); }

void DeletionPortAdapter::performDeletion(bool deletionEnabled) { deletion_.performDeletion(deletionEnabled); }

} // namespace tarnwell
