#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwell::test {

// One row of sync_records read straight from the database file, for assertions.
struct StoredRow {
    std::string status;
    std::optional<std::string> sha256Hash;
    std::optional<std::int64_t> fileSizeBytes;
    std::optional<std::string> uploadToken;
    std::optional<std::string> remoteMediaID;
    int retryCount = 0;
    std::optional<std::string> lastError;
};

// The row of `identifier` (any provider and account), or none.
std::optional<StoredRow> readStoredRow(const std::filesystem::path& database, const std::string& identifier);

} // namespace tarnwell::test
