/*
 * Translates between the ports the sync engine calls and the services that do the work, so that
 * the engine needs none of their types. Most calls pass straight through to the service held by
 * reference. The rest convert on the way: the fallback mode going in, the metadata result coming
 * out, an empty file name into no name, and a signed-out OAuth error into the engine's own
 * exception.
 */
#include "app/SyncPortAdapters.h"

#include "google/GoogleBatchCoordinator.h"
#include "google/GoogleUploadTask.h"
#include "google/OAuthError.h"
#include "library/AssetStagingService.h"
#include "library/MediaMetadataService.h"
#include "library/SafeDeletionService.h"

namespace tarnwell {
namespace {

// The switch has no default, so a compiler can warn when a new mode is left out. The return after
// it serves only a value outside the enumerators.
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

std::string StagingPortAdapter::originalFileName(const std::string& localIdentifier,
                                                 const std::filesystem::path& stagedFile) {
    return staging_.originalFileName(localIdentifier, stagedFile);
}

void StagingPortAdapter::stageDiscoveredAssets() { staging_.stageDiscoveredAssets(); }

bool CaptureDatePortAdapter::hasEmbeddedDate(const std::filesystem::path& file) {
    return metadata_.hasEmbeddedDate(file);
}

// Success carries the service's date on, and a failure keeps its error only for image and video
// extensions. For other files the error is dropped and the answer is an unresolved date, so the
// engine sees a missing date instead of a failure.
SyncCaptureDatePort::Result CaptureDatePortAdapter::ensureMetadata(const std::filesystem::path& file,
                                                                   const std::string& assetLocalIdentifier,
                                                                   FallbackMode fallbackMode) {
    const MetadataResult result = metadata_.ensureMetadata(file, nullptr, assetLocalIdentifier, serviceMode(fallbackMode));
    switch (result.kind) {
    case MetadataResult::Kind::success: return Result::success(result.date);
    case MetadataResult::Kind::failed: {
        // A file of a kind that cannot carry a date stays without one, whatever is retried.
        const std::string ext = MediaMetadataService::lowerCaseExtension(file);
        // Both tests must fail before the file counts as unable to carry a date; a video is not an
        // image, yet its failure is still reported as one.
        if (!MediaMetadataService::isImageExtension(ext) && !MediaMetadataService::isVideoExtension(ext))
            return Result::unresolvedDate();
        return Result::failed(result.error);
    }
    case MetadataResult::Kind::unresolvedDate: return Result::unresolvedDate();
    }
    return Result::unresolvedDate();
}

std::string UploadPortAdapter::upload(const SyncRecord& record, const std::filesystem::path& file,
                                      const std::string& fileName) {
    try {
        return task_.upload(record, file, nameOrNone(fileName));
    } catch (const OAuthError& error) {
        // Only notSignedIn is translated. The bare throw below passes other OAuth errors on as the
        // original object, keeping its dynamic type, and exceptions of other types never enter
        // this handler.
        if (error.kind() == OAuthError::Kind::notSignedIn) throw SyncSignedOutError(error.what());
        throw;
    }
}

// The name goes through the same conversion as in upload(), so an empty one is absent from both
// steps.
void BatchPortAdapter::enqueue(const std::string& uploadToken, const SyncRecord& record, const std::string& fileName) {
    batches_.enqueue(uploadToken, record, nameOrNone(fileName));
}

void BatchPortAdapter::forceFlush() { batches_.forceFlush(); }

void DeletionPortAdapter::performDeletion(bool deletionEnabled) { deletion_.performDeletion(deletionEnabled); }

} // namespace tarnwell
