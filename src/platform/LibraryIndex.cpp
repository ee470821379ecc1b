/*
 * Keeps a SQLite table of media files, each under a lasting identifier with its place and stamp,
 * and a second table of identifiers for folders. Each call that touches the database holds mutex_
 * throughout; the first one opens the file, and statements are prepared on first use and then
 * kept. Lookups bind a kept statement, read its rows and reset it before the lock is released.
 * Changes to the set of files go through apply, as one transaction. When the database cannot be
 * opened, lookups return nothing, writes return false, and the next call tries again.
 */
#include "platform/LibraryIndex.h"

#include "platform/PrivateFiles.h"
#include "platform/SystemLog.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <openssl/rand.h>
#include <random>
#include <sqlite3.h>
#include <system_error>

namespace tarnwell {
namespace fs = std::filesystem;
namespace {

// changed_ns is the change time (st_ctime) of the file when it was recorded; NULL in rows written
// before it was kept. content_sha256 is the SHA-256 of the bytes last exported (or, for those
// older rows, of the bytes found when the change time was first recorded); NULL when the file was
// never exported since it was recorded.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS files ("
    " identifier TEXT PRIMARY KEY NOT NULL,"
    " folder BLOB NOT NULL, name BLOB NOT NULL,"
    " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, modified_ns INTEGER NOT NULL,"
    " media_type INTEGER NOT NULL, creation_date_ns INTEGER,"
    " latitude REAL, longitude REAL, altitude REAL,"
    " changed_ns INTEGER, content_sha256 TEXT,"
    " UNIQUE (folder, name));"
    "CREATE TABLE IF NOT EXISTS folders ("
    " folder BLOB NOT NULL, role INTEGER NOT NULL, identifier TEXT NOT NULL UNIQUE,"
    " PRIMARY KEY (folder, role));";

// Index files from before the change time was kept lack its two columns.
constexpr int kSchemaVersion = 1;
// Both columns are added without a default, so existing rows read as NULL in them, which stands
// for "not known".
constexpr const char* kAddChangeColumns =
    "ALTER TABLE files ADD COLUMN changed_ns INTEGER;"
    "ALTER TABLE files ADD COLUMN content_sha256 TEXT;";

// This order is a contract: queryFilesLocked reads the columns by position from 0, and the insert
// binds them from 1. The first eight must also match bindPlaceAndStamp. A column added in the
// middle shifts all of these.
#define FILE_COLUMNS \
    "identifier, folder, name, device, inode, size, modified_ns, changed_ns, media_type, creation_date_ns," \
    " latitude, longitude, altitude, content_sha256"

// Indexes for both kStatements and the prepared statements_, so the order here must be the order
// of the SQL texts.
enum Statement {
    kFilesInFolder,
    kFileWithIdentifier,
    kFileAt,
    kFoldersUnder,
    kAnyUnder,
    kDelete,
    kMove,
    kInsert,
    kFolderIdentifier,
    kInsertFolder,
    kFolderWithIdentifier,
    kRecordContent,
    kStatementCount
};

// In the move and the insert, OR REPLACE deletes another row that already holds the target folder
// and name, so a place never has two identifiers. The insert also replaces a row with the same
// identifier. The folder insert has no such clause and fails on a duplicate.
constexpr std::array<const char*, kStatementCount> kStatements = {
    "SELECT " FILE_COLUMNS " FROM files WHERE folder = ?1 ORDER BY name",
    "SELECT " FILE_COLUMNS " FROM files WHERE identifier = ?1",
    "SELECT " FILE_COLUMNS " FROM files WHERE folder = ?1 AND name = ?2",
    "SELECT DISTINCT folder FROM files WHERE folder = ?1 OR (folder >= ?2 AND folder < ?3)",
    "SELECT 1 FROM files WHERE folder = ?1 OR (folder >= ?2 AND folder < ?3) LIMIT 1",
    "DELETE FROM files WHERE identifier = ?1",
    "UPDATE OR REPLACE files SET folder = ?2, name = ?3, device = ?4, inode = ?5, size = ?6, modified_ns = ?7,"
    " changed_ns = ?8, content_sha256 = ?9 WHERE identifier = ?1",
    "INSERT OR REPLACE INTO files (" FILE_COLUMNS ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
    "SELECT identifier FROM folders WHERE folder = ?1 AND role = ?2",
    "INSERT INTO folders (folder, role, identifier) VALUES (?1, ?2, ?3)",
    "SELECT folder FROM folders WHERE identifier = ?1 AND role = ?2",
    "UPDATE files SET content_sha256 = ?9 WHERE identifier = ?1 AND folder = ?2 AND name = ?3 AND device = ?4"
    " AND inode = ?5 AND size = ?6 AND modified_ns = ?7 AND changed_ns = ?8",
};

// Folders and names are bound as blobs because they are arbitrary bytes and are compared byte by
// byte. SQLITE_TRANSIENT makes SQLite copy them, so the string may go before the statement runs,
// as the local Range in bindRange does.
void bindBlob(sqlite3_stmt* s, int index, const std::string& bytes) {
    sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bindOptionalText(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
    if (text) bindText(s, index, *text);
    else sqlite3_bind_null(s, index);
}

// The file's identifier, place and stamp: parameters 1 to 8 of the move, the insert and the
// content record (a change time of 0 is stored as NULL: not known).
void bindPlaceAndStamp(sqlite3_stmt* s, const IndexedFile& f) {
    bindText(s, 1, f.identifier);
    bindBlob(s, 2, f.folder);
    bindBlob(s, 3, f.name);
    sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(f.stamp.device));
    sqlite3_bind_int64(s, 5, static_cast<sqlite3_int64>(f.stamp.inode));
    sqlite3_bind_int64(s, 6, f.stamp.size);
    sqlite3_bind_int64(s, 7, f.stamp.modifiedNs);
    if (f.stamp.changedNs != 0) sqlite3_bind_int64(s, 8, f.stamp.changedNs);
    else sqlite3_bind_null(s, 8);
}

// SQLite returns a null pointer for NULL and for an empty blob alike; both become an empty string.
std::string columnBytes(sqlite3_stmt* s, int column) {
    const void* data = sqlite3_column_blob(s, column);
    const int size = sqlite3_column_bytes(s, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
}

// Bounds of the folders at or below `top`: top itself, or within [prefix, upper).
struct Range {
    std::string prefix;
    std::string upper;
};

// Turns "at or below" into a byte range an index can search. For "/pics" the bounds are "/pics/"
// and "/pics0": "/pics/2024" lies inside, while "/pics-old" sorts before the first and "/picsX"
// after the second.
Range rangeBelow(const std::string& top) {
    Range range;
    // The root already ends in a slash; adding another would give "//", which no ordinary path
    // starts with.
    range.prefix = top == "/" ? std::string("/") : top + "/";
    range.upper = range.prefix;
    // '0' is the byte right after '/', so this is the smallest string above everything that starts
    // with the prefix.
    range.upper.back() = static_cast<char>('/' + 1);
    return range;
}

// Fills ?1 to ?3, which the three queries over a folder tree use with the same meaning.
void bindRange(sqlite3_stmt* s, const std::string& top) {
    const Range range = rangeBelow(top);
    bindBlob(s, 1, top);
    bindBlob(s, 2, range.prefix);
    bindBlob(s, 3, range.upper);
}

// Resets a statement when the scope ends, so it never holds a read transaction open.
struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
        if (s) {
            sqlite3_reset(s);
            // A reset alone keeps the old bindings. Clearing them makes unbound parameters NULL on
            // the next use, which apply needs for files without a date or location.
            sqlite3_clear_bindings(s);
        }
    }
};

const char* suffixFor(FolderRole role) { return role == FolderRole::album ? "/L0/040" : "/L0/020"; }

bool hasColumn(sqlite3* db, const char* table, const char* column) {
    sqlite3_stmt* s = nullptr;
    const std::string sql = std::string("PRAGMA table_info(") + table + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return false;
    bool found = false;
    while (!found && sqlite3_step(s) == SQLITE_ROW) {
        // Column 1 of each table_info row is the column's name.
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
        found = name && std::string_view(name) == column;
    }
    sqlite3_finalize(s);
    return found;
}

// Gives 0 for a file whose version was never set, and also when it cannot be read.
int userVersion(sqlite3* db) {
    sqlite3_stmt* s = nullptr;
    int version = 0;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        version = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    return version;
}

// Brings an index file of an earlier version up to this schema, in one transaction. Its rows
// keep their identifiers; their change time stays NULL until the file is next looked at (see
// FolderPhotoLibrary: the file is then hashed once and kept as the same asset).
bool migrate(sqlite3* db, char** message) {
    if (userVersion(db) >= kSchemaVersion) return true;
    std::string script = "BEGIN IMMEDIATE;";
    // A new file also has version 0, but kSchema has just created it with these columns, and
    // adding them again would fail. So the table itself is asked, and a new file only gets its
    // version number.
    if (!hasColumn(db, "files", "changed_ns")) script += kAddChangeColumns;
    script += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + "; COMMIT;";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, message) == SQLITE_OK) return true;
    // A failed script may leave its transaction open. If BEGIN itself failed there is nothing to
    // undo, and the error from this call is ignored.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

} // namespace

PhotoAsset IndexedFile::asset() const {
    PhotoAsset asset;
    asset.localIdentifier = identifier;
    asset.mediaType = mediaType;
    asset.creationDate = creationDate;
    asset.location = location;
    return asset;
}

LibraryIndex::LibraryIndex(fs::path file) : file_(std::move(file)), statements_(kStatementCount, nullptr) {}

LibraryIndex::~LibraryIndex() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

// Makes a random UUID in capitals and appends the suffix. The system's random device fills in when
// OpenSSL has no random bytes to give.
std::string LibraryIndex::newIdentifier(const char* suffix) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    // Only the upper bits are fixed: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF on the next
    // line.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
    // 32 hex digits, 4 hyphens and the closing zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text) + suffix;
}

// Opens the database once. db_ is set only at the very end, so a non-null db_ means that the
// schema is in place and migrated; any failure leaves it null for a later call to retry.
bool LibraryIndex::openLocked() {
    if (db_) return true;
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    // Done before SQLite opens the file, so a file that cannot be made private is never used.
    if (auto problem = restrictToOwner(file_)) {
        writeSystemLog("Photo library index " + file_.string() + " cannot be made private: " + *problem);
        return false;
    }
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so db_ and its statements may be
    // used only while mutex_ is held.
    if (sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        writeSystemLog("Photo library index " + file_.string() + " cannot be opened: " +
                       (db ? sqlite3_errmsg(db) : "out of memory"));
        // SQLite usually hands back a handle even when opening fails, and it must be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return false;
    }
    // Waits up to 5 seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    // The order matters: the tables must exist before migrate looks at their columns. `message`
    // stays null when the first step fails, hence the fallback to sqlite3_errmsg.
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, &message) != SQLITE_OK || !migrate(db, &message)) {
        writeSystemLog("Photo library index " + file_.string() + " cannot be used: " +
                       (message ? message : sqlite3_errmsg(db)));
        sqlite3_free(message);
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    return true;
}

// Statements go first, because sqlite3_close refuses to close a connection that still has some.
void LibraryIndex::closeLocked() {
    for (auto& s : statements_) {
        sqlite3_finalize(s);
        s = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// Returns null when the database cannot be opened or the SQL cannot be prepared. The slot then
// stays null, so the next call tries again. The caller must hold mutex_ and reset the statement
// after use.
sqlite3_stmt* LibraryIndex::statementLocked(int which) {
    if (!openLocked()) return nullptr;
    if (!statements_[which] &&
        sqlite3_prepare_v3(db_, kStatements[which], -1, SQLITE_PREPARE_PERSISTENT, &statements_[which], nullptr) != SQLITE_OK) {
        statements_[which] = nullptr;
    }
    return statements_[which];
}

// The caller binds the parameters first and resets the statement afterwards. Reading ends at the
// first step that yields no row, whether at the end or on an error.
std::vector<IndexedFile> LibraryIndex::queryFilesLocked(sqlite3_stmt* s) {
    std::vector<IndexedFile> files;
    while (sqlite3_step(s) == SQLITE_ROW) {
        IndexedFile f;
        f.identifier = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        f.folder = columnBytes(s, 1);
        f.name = columnBytes(s, 2);
        f.stamp.device = static_cast<std::uint64_t>(sqlite3_column_int64(s, 3));
        f.stamp.inode = static_cast<std::uint64_t>(sqlite3_column_int64(s, 4));
        f.stamp.size = sqlite3_column_int64(s, 5);
        f.stamp.modifiedNs = sqlite3_column_int64(s, 6);
        f.stamp.changedNs = sqlite3_column_int64(s, 7);  // 0 when NULL: not known
        f.mediaType = static_cast<PhotoMediaType>(sqlite3_column_int(s, 8));
        if (sqlite3_column_type(s, 9) != SQLITE_NULL) {
            f.creationDate = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(sqlite3_column_int64(s, 9))));
        }
        // Latitude speaks for all three columns, since apply binds them together or not at all.
        if (sqlite3_column_type(s, 10) != SQLITE_NULL) {
            f.location = PhotoLocation{sqlite3_column_double(s, 10), sqlite3_column_double(s, 11),
                                       sqlite3_column_double(s, 12)};
        }
        if (sqlite3_column_type(s, 13) != SQLITE_NULL)
            f.contentSha256 = reinterpret_cast<const char*>(sqlite3_column_text(s, 13));
        files.push_back(std::move(f));
    }
    return files;
}

// Files directly in the folder, not in those below it. The order is by the bytes of the names, as
// blobs compare.
std::vector<IndexedFile> LibraryIndex::filesInFolder(const std::string& folder) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = statementLocked(kFilesInFolder);
    if (!s) return {};
    // Declared after the lock and so destroyed before it: the statement is reset while mutex_ is
    // still held.
    Reset reset{s};
    bindBlob(s, 1, folder);
    return queryFilesLocked(s);
}

std::optional<IndexedFile> LibraryIndex::fileWithIdentifier(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = statementLocked(kFileWithIdentifier);
    if (!s) return std::nullopt;
    Reset reset{s};
    bindText(s, 1, identifier);
    // At most one row can match, because the identifier is the primary key.
    std::vector<IndexedFile> files = queryFilesLocked(s);
    if (files.empty()) return std::nullopt;
    return std::move(files.front());
}

std::optional<IndexedFile> LibraryIndex::fileAt(const std::string& folder, const std::string& name) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = statementLocked(kFileAt);
    if (!s) return std::nullopt;
    Reset reset{s};
    bindBlob(s, 1, folder);
    bindBlob(s, 2, name);
    std::vector<IndexedFile> files = queryFilesLocked(s);
    if (files.empty()) return std::nullopt;
    return std::move(files.front());
}

// Each folder comes once however many files it holds, and `top` itself is among them when it has
// files directly.
std::vector<std::string> LibraryIndex::foldersWithFilesUnder(const std::string& top) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = statementLocked(kFoldersUnder);
    if (!s) return {};
    Reset reset{s};
    bindRange(s, top);
    std::vector<std::string> folders;
    while (sqlite3_step(s) == SQLITE_ROW) folders.push_back(columnBytes(s, 0));
    return folders;
}

// Stops at the first match instead of counting. False also when the index cannot be used.
bool LibraryIndex::hasFilesUnder(const std::string& top) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = statementLocked(kAnyUnder);
    if (!s) return false;
    Reset reset{s};
    bindRange(s, top);
    return sqlite3_step(s) == SQLITE_ROW;
}

std::int64_t LibraryIndex::countFilesUnder(const std::string& top) {
    std::lock_guard lock(mutex_);
    if (!openLocked()) return 0;
    sqlite3_stmt* s = nullptr;
    // All rows less those outside: the whole-table count walks the smallest index and the outside
    // ranges are usually empty, several times faster than counting the range itself.
    static constexpr const char* kCountUnder =
        "SELECT (SELECT COUNT(*) FROM files) - (SELECT COUNT(*) FROM files WHERE folder < ?1)"
        " - (SELECT COUNT(*) FROM files WHERE folder > ?1 AND folder < ?2)"
        " - (SELECT COUNT(*) FROM files WHERE folder >= ?3)";
    if (sqlite3_prepare_v2(db_, kCountUnder, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return 0;
    }
    // With 10 rows, 2 before "/pics", 1 in "/pics-old" and 3 from "/pics0" on, the result is 10 -
    // 2 - 1 - 3 = 4.
    bindRange(s, top);
    const std::int64_t count = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    return count;
}

// Applies all of the update or none of it. Removals come first, then moves, then inserts. If a new
// file takes the old place of a moved one, inserting first would replace the moved file's row, and
// its identifier would be lost.
bool LibraryIndex::apply(const IndexUpdate& update) {
    if (update.empty()) return true;
    std::lock_guard lock(mutex_);
    if (!openLocked()) return false;
    // Takes the write lock at the start, so waiting for another writer happens here and not
    // halfway through the changes.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    // Runs a bound statement once and resets it. A null statement counts as a failure; a delete or
    // move that matches no row still ends in SQLITE_DONE and counts as done.
    const auto run = [](sqlite3_stmt* s) {
        if (!s) return false;
        Reset reset{s};
        return sqlite3_step(s) == SQLITE_DONE;
    };
    bool ok = true;
    for (const std::string& identifier : update.removed) {
        sqlite3_stmt* s = statementLocked(kDelete);
        if (s) bindText(s, 1, identifier);
        if (!(ok = run(s))) break;
    }
    for (const std::vector<IndexedFile>* kept : {&update.moved, &update.restamped}) {
        for (std::size_t i = 0; ok && i < kept->size(); ++i) {
            const IndexedFile& f = (*kept)[i];
            sqlite3_stmt* s = statementLocked(kMove);
            if (s) {
                bindPlaceAndStamp(s, f);
                bindOptionalText(s, 9, f.contentSha256);
            }
            ok = run(s);
        }
    }
    for (std::size_t i = 0; ok && i < update.inserted.size(); ++i) {
        const IndexedFile& f = update.inserted[i];
        sqlite3_stmt* s = statementLocked(kInsert);
        if (s) {
            bindPlaceAndStamp(s, f);
            // The enum's number is what gets stored, so renumbering PhotoMediaType would change
            // the meaning of existing rows.
            sqlite3_bind_int(s, 9, static_cast<int>(f.mediaType));
            // Without a date, parameter 10 stays unbound and is stored as NULL; the location's
            // three parameters work the same way.
            if (f.creationDate) {
                sqlite3_bind_int64(s, 10, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              f.creationDate->time_since_epoch()).count());
            }
            if (f.location) {
                sqlite3_bind_double(s, 11, f.location->latitude);
                sqlite3_bind_double(s, 12, f.location->longitude);
                sqlite3_bind_double(s, 13, f.location->altitude);
            }
            bindOptionalText(s, 14, f.contentSha256);
        }
        ok = run(s);
    }
    if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    // The message is read before the ROLLBACK, which would replace it. A failed COMMIT also ends
    // up here.
    writeSystemLog(std::string("Photo library index cannot be written: ") + sqlite3_errmsg(db_));
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

// Stores the hash only if the row still has the same identifier, place and stamp, so the hash of
// old bytes is not attached to a file that changed meanwhile. A change time of 0 is bound as NULL,
// which equals nothing in SQL, so such a file is not recorded.
bool LibraryIndex::recordExportedContent(const IndexedFile& file, const std::string& sha256) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = statementLocked(kRecordContent);
    if (!s) return false;
    Reset reset{s};
    bindPlaceAndStamp(s, file);
    bindText(s, 9, sha256);
    // An update that matches no row also finishes with SQLITE_DONE; the count of changed rows
    // tells the two apart.
    return sqlite3_step(s) == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

// Finds the folder's identifier for this role, or creates and stores one. The lock covers both
// steps, so two threads sharing this object cannot both create one.
std::optional<std::string> LibraryIndex::folderIdentifier(const std::string& folder, FolderRole role) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* find = statementLocked(kFolderIdentifier);
    if (!find) return std::nullopt;
    {
        // The inner block ends the lookup's read before the insert starts.
        Reset reset{find};
        bindBlob(find, 1, folder);
        sqlite3_bind_int(find, 2, static_cast<int>(role));
        // The text is copied into a string before the reset, which makes SQLite's pointer invalid.
        if (sqlite3_step(find) == SQLITE_ROW) return std::string(reinterpret_cast<const char*>(sqlite3_column_text(find, 0)));
    }
    sqlite3_stmt* insert = statementLocked(kInsertFolder);
    if (!insert) return std::nullopt;
    Reset reset{insert};
    const std::string identifier = newIdentifier(suffixFor(role));
    bindBlob(insert, 1, folder);
    sqlite3_bind_int(insert, 2, static_cast<int>(role));
    bindText(insert, 3, identifier);
    if (sqlite3_step(insert) != SQLITE_DONE) return std::nullopt;
    return identifier;
}

// The reverse lookup. It never creates a row, and an identifier stored under another role is not
// found.
std::optional<std::string> LibraryIndex::folderWithIdentifier(const std::string& identifier, FolderRole role) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* s = statementLocked(kFolderWithIdentifier);
    if (!s) return std::nullopt;
    Reset reset{s};
    bindText(s, 1, identifier);
    sqlite3_bind_int(s, 2, static_cast<int>(role));
    if (sqlite3_step(s) != SQLITE_ROW) return std::nullopt;
    return columnBytes(s, 0);
}

} // namespace tarnwell
