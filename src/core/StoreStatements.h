/*
 * Keeps one row per asset, provider and account in sync_records and moves it between statuses.
 * Rows enter as DISCOVERED or STAGED, kFetchPending picks them up oldest first, kUpdateStatus
 * records how each step went, and the retry statements put FAILED and DATE_UNRESOLVED rows back to
 * DISCOVERED. The set of pending statuses is spelled out again in kFetchPending, kCountPending and
 * kDeletePending, so a change to one must be made in all three. Placeholders are positional, so
 * their order is part of each statement's contract.
 */
#pragma once

// The SQL texts of the state store, each exactly as the store runs it. Shared with the store's
// benchmark, whose baseline runs the same statements without the store.

namespace tarnwell::store {

// Holds three statements, so it needs a call that runs a whole script, such as sqlite3_exec;
// preparing it would compile only the first. The three-column primary key is what the upsert
// conflicts on and what lets the OR IGNORE inserts skip known assets. datetime('now') gives UTC
// text to the second, which sorts correctly as text.
inline constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS sync_records (\n"
    "    asset_local_identifier TEXT NOT NULL,\n"
    "    provider_id            TEXT NOT NULL,\n"
    "    account_id             TEXT NOT NULL,\n"
    "    media_type             TEXT NOT NULL,\n"
    "    sha256_hash            TEXT,\n"
    "    file_size_bytes        INTEGER,\n"
    "    upload_token           TEXT,\n"
    "    remote_media_id        TEXT,\n"
    "    sync_status            TEXT NOT NULL DEFAULT 'DISCOVERED',\n"
    "    retry_count            INTEGER NOT NULL DEFAULT 0,\n"
    "    last_error             TEXT,\n"
    "    created_at             DATETIME NOT NULL DEFAULT (datetime('now')),\n"
    "    updated_at             DATETIME NOT NULL DEFAULT (datetime('now')),\n"
    "    PRIMARY KEY (asset_local_identifier, provider_id, account_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_sync_status ON sync_records(sync_status);\n"
    "CREATE INDEX IF NOT EXISTS idx_updated_at  ON sync_records(updated_at);";

// A conflict overwrites the listed columns even with NULL, so the caller must pass the full
// record, not just its changes. created_at is left out of the update list, which keeps the row's
// place in the kFetchPending order.
inline constexpr const char* kUpsert =
    "INSERT INTO sync_records\n"
    "    (asset_local_identifier, provider_id, account_id, media_type,\n"
    "     sha256_hash, file_size_bytes, upload_token, remote_media_id,\n"
    "     sync_status, retry_count, last_error, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, datetime('now'), datetime('now'))\n"
    "ON CONFLICT(asset_local_identifier, provider_id, account_id) DO UPDATE SET\n"
    "    media_type      = excluded.media_type,\n"
    "    sha256_hash     = excluded.sha256_hash,\n"
    "    file_size_bytes = excluded.file_size_bytes,\n"
    "    upload_token    = excluded.upload_token,\n"
    "    remote_media_id = excluded.remote_media_id,\n"
    "    sync_status     = excluded.sync_status,\n"
    "    retry_count     = excluded.retry_count,\n"
    "    last_error      = excluded.last_error,\n"
    "    updated_at      = datetime('now')";

// An existing row stays untouched whatever its status, so discovering an asset again cannot send a
// VERIFIED row back to the queue.
inline constexpr const char* kInsertDiscovered =
    "INSERT OR IGNORE INTO sync_records\n"
    "    (asset_local_identifier, provider_id, account_id, media_type,\n"
    "     sync_status, retry_count, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, 'DISCOVERED', 0, datetime('now'), datetime('now'))";

// Does not raise an existing DISCOVERED row to STAGED, nor fill in its size; that takes an update.
inline constexpr const char* kInsertStaged =
    "INSERT OR IGNORE INTO sync_records\n"
    "    (asset_local_identifier, provider_id, account_id, media_type,\n"
    "     file_size_bytes, sync_status, retry_count, created_at, updated_at)\n"
    "VALUES (?, ?, ?, ?, ?, 'STAGED', 0, datetime('now'), datetime('now'))";

// The new status is bound twice, as parameters 1 and 5. A NULL token or media id keeps the stored
// value, while a NULL error clears the old one. With FAILED a retry_count of 2 becomes 3; with
// another status it stays 2. A key that matches no row changes nothing and raises no error.
inline constexpr const char* kUpdateStatus =
    "UPDATE sync_records\n"
    "SET sync_status     = ?,\n"
    "    upload_token    = COALESCE(?, upload_token),\n"
    "    remote_media_id = COALESCE(?, remote_media_id),\n"
    "    last_error      = ?,\n"
    "    retry_count     = CASE WHEN ? = 'FAILED' THEN retry_count + 1 ELSE retry_count END,\n"
    "    updated_at      = datetime('now')\n"
    "WHERE asset_local_identifier = ?\n"
    "  AND provider_id = ?\n"
    "  AND account_id  = ?";

// Rows created in the same second tie, and their order is then unspecified.
inline constexpr const char* kFetchPending =
    "SELECT asset_local_identifier, provider_id, account_id, media_type,\n"
    "       sha256_hash, file_size_bytes, upload_token, remote_media_id,\n"
    "       sync_status, retry_count, last_error, created_at, updated_at\n"
    "FROM sync_records\n"
    "WHERE sync_status IN ('DISCOVERED', 'STAGED')\n"
    "ORDER BY created_at ASC\n"
    "LIMIT ?";

inline constexpr const char* kFetchVerified =
    "SELECT asset_local_identifier, provider_id, account_id, media_type,\n"
    "       sha256_hash, file_size_bytes, upload_token, remote_media_id,\n"
    "       sync_status, retry_count, last_error, created_at, updated_at\n"
    "FROM sync_records\n"
    "WHERE sync_status = 'VERIFIED'\n"
    "  AND remote_media_id IS NOT NULL\n"
    "  AND remote_media_id != ''\n"
    "ORDER BY updated_at ASC";

// Must count the statuses kFetchPending returns: the sync run repeats while this is above zero,
// and a status counted but not fetched would keep it going.
inline constexpr const char* kCountPending =
    "SELECT COUNT(*) FROM sync_records WHERE sync_status IN ('DISCOVERED', 'STAGED');";
inline constexpr const char* kCountFailed = "SELECT COUNT(*) FROM sync_records WHERE sync_status = 'FAILED';";
inline constexpr const char* kCountDateUnresolved =
    "SELECT COUNT(*) FROM sync_records WHERE sync_status = 'DATE_UNRESOLVED';";
// Rows without an error text form one group of their own, with a NULL key.
inline constexpr const char* kGroupFailed =
    "SELECT last_error, COUNT(*) FROM sync_records WHERE sync_status = 'FAILED' GROUP BY last_error;";
inline constexpr const char* kDeletePending = "DELETE FROM sync_records WHERE sync_status IN ('DISCOVERED', 'STAGED');";
// Binding 1 resets the counter, so a retry_count of 4 becomes 0; with 0 it stays 4.
inline constexpr const char* kRetryFailed =
    "UPDATE sync_records SET sync_status = 'DISCOVERED', last_error = NULL, retry_count = CASE WHEN ? = 1 THEN 0 "
    "ELSE retry_count END, updated_at = datetime('now') WHERE sync_status = 'FAILED';";
inline constexpr const char* kRetryDateUnresolved =
    "UPDATE sync_records SET sync_status = 'DISCOVERED', last_error = NULL, updated_at = datetime('now') WHERE "
    "sync_status = 'DATE_UNRESOLVED';";
// Has no age or owner condition, so it may run only while no upload is in flight.
inline constexpr const char* kResetUploading =
    "UPDATE sync_records SET sync_status = 'STAGED', updated_at = datetime('now') WHERE sync_status = 'UPLOADING'";

} // namespace tarnwell::store
