#pragma once

#include "core/SyncRecord.h"
#include "platform/Endpoints.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell {

class AccessTokenProvider;
class DatabaseManager;
class HttpClient;
class TransferActivityTracker;

// Sends the bytes of one staged file to the Photos Library raw upload endpoint and returns the
// upload token Google answers. The sync engine owns the only instance.
//
// upload() may run on several threads at once: the task keeps no state besides its fixed
// collaborators, so two record tasks can have two transfers in flight. It writes no log lines.
class GoogleUploadTask {
public:
    GoogleUploadTask(DatabaseManager& db, HttpClient& http, AccessTokenProvider& tokens,
                     TransferActivityTracker& tracker, const Endpoints& endpoints);
    GoogleUploadTask(const GoogleUploadTask&) = delete;
    GoogleUploadTask& operator=(const GoogleUploadTask&) = delete;

    // Uploads `fileURL` for `record` (only its key is used) and returns the trimmed upload token.
    // The record is UPLOADING from just before the bytes go out and STAGED with the token when
    // this returns. The body is streamed from the file; the bytes sent so far are reported to the
    // tracker under record.assetLocalIdentifier. `fileName` (none or empty: not sent) is the name
    // the media item will carry.
    //
    // Throws, and leaves the store as described: the token service's error (nothing written,
    // nothing sent); DBError of the UPLOADING write (nothing sent); HttpError of the transfer,
    // UploadError::httpError for any status but 200, UploadError::emptyToken for a 200 answer
    // that is not UTF-8 or holds only white space (record left UPLOADING); DBError of the
    // STAGED write (record left UPLOADING).
    std::string upload(const SyncRecord& record, const std::filesystem::path& fileURL,
                       const std::optional<std::string>& fileName);

    const std::string& uploadEndpoint() const { return uploadEndpoint_; }

private:
    DatabaseManager& db_;
    HttpClient& http_;
    AccessTokenProvider& tokens_;
    TransferActivityTracker& tracker_;
    const std::string uploadEndpoint_;
};

} // namespace tarnwell
