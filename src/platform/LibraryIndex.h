#pragma once

#include "platform/FolderScanner.h"
#include "platform/PhotoLibrary.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwell {

// One file as the index knows it.
struct IndexedFile {
    std::string identifier;  // "<UUID>/L0/001"
    std::string folder;      // absolute folder path, bytes
    std::string name;        // file name, bytes
    FileStamp stamp;
    PhotoMediaType mediaType = PhotoMediaType::unknown;
    std::optional<std::chrono::system_clock::time_point> creationDate;
    std::optional<PhotoLocation> location;
    // SHA-256 of the bytes last exported, or of the bytes found when a row of an older index
    // first got its change time; none when nothing was exported since the file was recorded.
    std::optional<std::string> contentSha256;

    std::string path() const { return joinPath(folder, name); }
    PhotoAsset asset() const;
};

// One batch of index changes, written in one transaction.
struct IndexUpdate {
    std::vector<std::string> removed;   // identifiers
    std::vector<IndexedFile> moved;     // identifier kept; new folder, name and stamp
    std::vector<IndexedFile> inserted;  // new identifiers
    std::vector<IndexedFile> restamped; // same file, same bytes: new stamp (and content hash) only
    bool empty() const { return removed.empty() && moved.empty() && inserted.empty() && restamped.empty(); }
};

enum class FolderRole { album, collectionList };

// The library's own index: a SQLite file of the files seen under the library root and of the
// identifiers of its folders. Created 0600 (with its -wal and -shm files). Safe from any thread (one connection, guarded by a mutex). The
// file is opened on first use and again after a failure; while it cannot be opened, reads give
// nothing and writes fail.
class LibraryIndex {
public:
    explicit LibraryIndex(std::filesystem::path file);
    ~LibraryIndex();
    LibraryIndex(const LibraryIndex&) = delete;
    LibraryIndex& operator=(const LibraryIndex&) = delete;

    // The files recorded directly in `folder`, in name order.
    std::vector<IndexedFile> filesInFolder(const std::string& folder);
    std::optional<IndexedFile> fileWithIdentifier(const std::string& identifier);
    std::optional<IndexedFile> fileAt(const std::string& folder, const std::string& name);
    // The folders at or below `top` that hold recorded files.
    std::vector<std::string> foldersWithFilesUnder(const std::string& top);
    bool hasFilesUnder(const std::string& top);
    // The number of files recorded at or below `top`; 0 when the index cannot be read.
    std::int64_t countFilesUnder(const std::string& top);

    // Writes the whole update or nothing; false when it could not be written.
    bool apply(const IndexUpdate& update);
    // Records `sha256` as the exported content of `file`, only while its row still has this
    // folder, name and stamp; false otherwise.
    bool recordExportedContent(const IndexedFile& file, const std::string& sha256);

    // The identifier of a folder in a role ("<UUID>/L0/040" for albums, "<UUID>/L0/020" for
    // collection lists), made and kept on first request; none when the index cannot be written.
    std::optional<std::string> folderIdentifier(const std::string& folder, FolderRole role);
    // The folder of an identifier of that role; none when unknown.
    std::optional<std::string> folderWithIdentifier(const std::string& identifier, FolderRole role);

    // A fresh identifier "<UUID><suffix>" from random bytes.
    static std::string newIdentifier(const char* suffix);

private:
    bool openLocked();
    void closeLocked();
    sqlite3_stmt* statementLocked(int which);
    std::vector<IndexedFile> queryFilesLocked(sqlite3_stmt* statement);

    const std::filesystem::path file_;
    std::mutex mutex_;  // guards db_ and statements_
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

} // namespace tarnwell
