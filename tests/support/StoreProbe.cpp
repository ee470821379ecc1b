/*
 * Reads one sync_records row over its own read-only SQLite connection, opened and closed within
 * each call. A failed open, a failed prepare and a missing row all come back as nullopt, so a
 * caller can't tell them apart.
 */
#include "support/StoreProbe.h"

#include <sqlite3.h>

namespace tarnwell::test {
namespace {

// NULL is tested first because sqlite3_column_text gives a null pointer for it, which std::string
// must not be built from.
std::optional<std::string> text(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
}

} // namespace

std::optional<StoredRow> readStoredRow(const std::filesystem::path& database, const std::string& identifier) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, so it still has to be
        // closed.
        sqlite3_close(db);
        return std::nullopt;
    }
    // Waits up to 5 seconds for another connection's lock instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* statement = nullptr;
    std::optional<StoredRow> row;
    const char* sql =
        "SELECT sync_status, sha256_hash, file_size_bytes, upload_token, remote_media_id, retry_count, last_error "
        "FROM sync_records WHERE asset_local_identifier = ?";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, identifier.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            StoredRow r;
            r.status = text(statement, 0).value_or("");
            r.sha256Hash = text(statement, 1);
            if (sqlite3_column_type(statement, 2) != SQLITE_NULL) r.fileSizeBytes = sqlite3_column_int64(statement, 2);
            r.uploadToken = text(statement, 3);
            r.remoteMediaID = text(statement, 4);
            r.retryCount = sqlite3_column_int(statement, 5);
            r.lastError = text(statement, 6);
            row = r;
        }
    }
    // Finalize comes before close, since sqlite3_close refuses while a statement is open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return row;
}

} // namespace tarnwell::test
