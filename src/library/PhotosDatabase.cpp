/*
 * Looks up when a photo was created in the SQLite database of a Photos library. One function finds
 * the database under a pictures folder; another opens it read-only, matches the asset by its short
 * or full identifier and converts the stored seconds to a system clock time. Each query opens and
 * closes its own connection, so no state is shared between calls. Failures and unusable dates come
 * back as none.
 */
#include "library/PhotosDatabase.h"

#include <dirent.h>
#include <memory>

#include <sqlite3.h>

namespace tarnwell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDateQuery =
    "SELECT ZDATECREATED, ZADDEDDATE FROM ZGENERICASSET \nWHERE ZUUID = ? OR ZUUID = ? \nLIMIT 1;";
// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double kReferenceDateOffset = 978307200.0;

// The error code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool itemExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// SQLite reads NULL as 0.0, so the type is checked first. Zero and negative values count as no
// date too.
std::optional<double> positiveColumn(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const double value = sqlite3_column_double(statement, column);
    if (!(value > 0)) return std::nullopt;
    return value;
}

} // namespace

// \"ABC/L0/001\" and \"ABC_L0_001\" both give \"ABC\". With neither separator the cut is npos and
// the whole text is returned.
std::string shortAssetIdentifier(const std::string& localIdentifier) {
    auto cut = localIdentifier.find('/');
    if (cut == std::string::npos) cut = localIdentifier.find('_');
    return localIdentifier.substr(0, cut);
}

std::optional<fs::path> findPhotosDatabase(const fs::path& pictures) {
    if (pictures.empty()) return std::nullopt;
    const fs::path standard = pictures / "Photos Library.photoslibrary" / "database" / "Photos.sqlite";
    if (itemExists(standard)) return standard;

    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::opendir(pictures.c_str()));
    if (!dir) return std::nullopt;
    constexpr std::string_view suffix = ".photoslibrary";
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix) continue;
        const fs::path candidate = pictures / std::string(name) / "database" / "Photos.sqlite";
        // Takes the first match in directory order, which is not sorted.
        if (itemExists(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> queryPhotosDatabaseDate(const fs::path& database,
                                                                             const std::string& localIdentifier) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails, and it still has to be
        // closed.
        if (db) sqlite3_close(db);
        return std::nullopt;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, kDateQuery, -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return std::nullopt;
    }
    const std::string shortID = shortAssetIdentifier(localIdentifier);
    sqlite3_bind_text(statement, 1, shortID.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, localIdentifier.c_str(), -1, SQLITE_TRANSIENT);

    std::optional<double> seconds;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        seconds = positiveColumn(statement, 0);
        // The date added stands in when the creation date is missing or not positive.
        if (!seconds) seconds = positiveColumn(statement, 1);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // Beyond what a time point holds (about 292 years either side of 1970): no usable date.
    if (!seconds || *seconds + kReferenceDateOffset > 9.0e9) return std::nullopt;
    using TimePoint = std::chrono::system_clock::time_point;
    // Stored seconds count from 2001: 700000000 becomes 1678307200 in Unix time.
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::duration<double>(*seconds + kReferenceDateOffset)));
}

} // namespace tarnwell
