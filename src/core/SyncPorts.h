#pragma once

#include "core/SyncRecord.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarnwell {

// What the sync engine needs of the services around it, one small interface each, so that the
// engine (src/core) depends on no library or Google code. The real services are adapted to
// these in the wiring of the application; tests pass scriptable fakes.
//
// The engine calls every port from its record worker threads, up to two at once (two records in
// work), and from the thread that runs the sync. Implementations must be safe for that. Every
// call blocks its caller until the work is done.

// Staging: finding a record's staged copy and exporting the next slice of DISCOVERED assets.
class SyncStagingPort {
public:
    SyncStagingPort() = default;
    SyncStagingPort(const SyncStagingPort&) = delete;
    SyncStagingPort& operator=(const SyncStagingPort&) = delete;
    virtual ~SyncStagingPort() = default;

    // The staged copy of the asset with this local identifier, or none when there is no such
    // file. Throws nothing.
    virtual std::optional<std::filesystem::path> findStagingFile(const std::string& localIdentifier) = 0;
    // The name shown, sent to Google and handed on for a staged copy: the asset's original file
    // name (a staged name may have been shortened to fit the file system). Throws nothing.
    virtual std::string originalFileName(const std::string& localIdentifier,
                                         const std::filesystem::path& stagedFile) = 0;
    // Exports one slice (the DISCOVERED records among the oldest pending ones) and returns when
    // done. Throws nothing; failures end in the records' status.
    virtual void stageDiscoveredAssets() = 0;
};

// Capture dates: whether a file carries one, and resolving and writing one into it.
class SyncCaptureDatePort {
public:
    // What the resolution may fall back to when no real source gives a date.
    enum class FallbackMode { strictNone, fileSaveDate, today };

    // The outcome of ensureMetadata.
    struct Result {
        enum class Kind { success, failed, unresolvedDate };
        Kind kind = Kind::unresolvedDate;
        std::chrono::system_clock::time_point date{};  // success: the date written into the file
        std::string error;                             // failed: the message text

        static Result success(std::chrono::system_clock::time_point date) { return {Kind::success, date, {}}; }
        static Result failed(std::string error) { return {Kind::failed, {}, std::move(error)}; }
        static Result unresolvedDate() { return {Kind::unresolvedDate, {}, {}}; }
    };

    SyncCaptureDatePort() = default;
    SyncCaptureDatePort(const SyncCaptureDatePort&) = delete;
    SyncCaptureDatePort& operator=(const SyncCaptureDatePort&) = delete;
    virtual ~SyncCaptureDatePort() = default;

    // True when the file itself carries a readable capture date. Throws nothing.
    virtual bool hasEmbeddedDate(const std::filesystem::path& file) = 0;
    // Resolves a date for the staged file of the asset and writes it into the file (no library
    // asset is passed: the engine has only the identifier). Throws nothing: every problem is a
    // failed result or unresolvedDate.
    virtual Result ensureMetadata(const std::filesystem::path& file, const std::string& assetLocalIdentifier,
                                  FallbackMode fallbackMode) = 0;
};

// "strictNone", "fileSaveDate", "today".
inline std::string_view rawValue(SyncCaptureDatePort::FallbackMode mode) {
    switch (mode) {
    case SyncCaptureDatePort::FallbackMode::strictNone: return "strictNone";
    case SyncCaptureDatePort::FallbackMode::fileSaveDate: return "fileSaveDate";
    case SyncCaptureDatePort::FallbackMode::today: return "today";
    }
    return "strictNone";
}

// Exact, case-sensitive match of a raw value; anything else is none.
inline std::optional<SyncCaptureDatePort::FallbackMode> syncFallbackModeFromRaw(std::string_view text) {
    for (auto mode : {SyncCaptureDatePort::FallbackMode::strictNone, SyncCaptureDatePort::FallbackMode::fileSaveDate,
                      SyncCaptureDatePort::FallbackMode::today}) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

// What the upload throws when no Google account is signed in (never signed in, signed out, or
// its grant revoked and its tokens removed): nothing can be uploaded until the user signs in.
// The upload has written nothing to the record. what() is the account's own description.
class SyncSignedOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The byte upload of one staged file.
class SyncUploadPort {
public:
    SyncUploadPort() = default;
    SyncUploadPort(const SyncUploadPort&) = delete;
    SyncUploadPort& operator=(const SyncUploadPort&) = delete;
    virtual ~SyncUploadPort() = default;

    // Sets the record UPLOADING, sends the file under `fileName`, sets it STAGED with the upload
    // token and returns the token. Throws a std::exception on any failure; what() is the
    // error's description. A request that was cancelled throws HttpError with Kind::cancelled
    // (or any error whose description contains "cancel"); no signed-in account throws
    // SyncSignedOutError.
    virtual std::string upload(const SyncRecord& record, const std::filesystem::path& file,
                               const std::string& fileName) = 0;
};

// The batch coordinator: takes uploaded items and creates their media items in batches.
class SyncBatchPort {
public:
    SyncBatchPort() = default;
    SyncBatchPort(const SyncBatchPort&) = delete;
    SyncBatchPort& operator=(const SyncBatchPort&) = delete;
    virtual ~SyncBatchPort() = default;

    // Takes the item into the buffer; may send a full batch before it returns (which can request
    // the engine's album-limit stop). Throws nothing.
    virtual void enqueue(const std::string& uploadToken, const SyncRecord& record, const std::string& fileName) = 0;
    // Sends whatever the buffer holds and returns when done. Throws nothing.
    virtual void forceFlush() = 0;
};

// Safe deletion of verified originals.
class SyncDeletionPort {
public:
    SyncDeletionPort() = default;
    SyncDeletionPort(const SyncDeletionPort&) = delete;
    SyncDeletionPort& operator=(const SyncDeletionPort&) = delete;
    virtual ~SyncDeletionPort() = default;

    // With false only notes that automatic deletion is off; with true deletes the verified
    // originals after the user's confirmation. Throws nothing.
    virtual void performDeletion(bool deletionEnabled) = 0;
};

// The engine's collaborators outside the core, passed together.
struct SyncPorts {
    SyncStagingPort& staging;
    SyncCaptureDatePort& captureDates;
    SyncUploadPort& upload;
    SyncBatchPort& batches;
    SyncDeletionPort& deletion;
};

} // namespace tarnwell
