/*
 * Translates statuses and media types to their stored texts and back. Both directions search the
 * same table, so they cannot disagree; the texts must match those in the SQL statements.
 */
#include "core/SyncRecord.h"

#include <array>
#include <utility>

namespace tarnwell {
namespace {

// The size must equal the number of entries. A larger one would add entries with an empty text,
// which allSyncStatuses would list too.
constexpr std::array<std::pair<SyncStatus, std::string_view>, 8> kStatusTexts{{
    {SyncStatus::discovered, "DISCOVERED"},
    {SyncStatus::staged, "STAGED"},
    {SyncStatus::uploading, "UPLOADING"},
    {SyncStatus::verified, "VERIFIED"},
    {SyncStatus::deletedLocally, "DELETED_LOCALLY"},
    {SyncStatus::failed, "FAILED"},
    {SyncStatus::excluded, "EXCLUDED"},
    {SyncStatus::dateUnresolved, "DATE_UNRESOLVED"},
}};

constexpr std::array<std::pair<MediaType, std::string_view>, 3> kMediaTypeTexts{{
    {MediaType::photo, "photo"},
    {MediaType::video, "video"},
    {MediaType::livePhoto, "live_photo"},
}};

// A value missing from the table gives an empty text.
template <class Table, class Value>
std::string_view textOf(const Table& table, Value value) {
    for (const auto& [candidate, text] : table)
        if (candidate == value) return text;
    return {};
}

// Value comes first so that callers name it and Table is deduced. The match is exact: "staged"
// gives none.
template <class Value, class Table>
std::optional<Value> valueOf(const Table& table, std::string_view text) {
    for (const auto& [value, candidate] : table)
        if (candidate == text) return value;
    return std::nullopt;
}

} // namespace

std::string_view rawValue(SyncStatus status) { return textOf(kStatusTexts, status); }
std::string_view rawValue(MediaType type) { return textOf(kMediaTypeTexts, type); }

std::optional<SyncStatus> syncStatusFromRaw(std::string_view text) { return valueOf<SyncStatus>(kStatusTexts, text); }
std::optional<MediaType> mediaTypeFromRaw(std::string_view text) { return valueOf<MediaType>(kMediaTypeTexts, text); }

// Built once on first use, in table order; the reference stays valid afterwards.
const std::vector<SyncStatus>& allSyncStatuses() {
    static const std::vector<SyncStatus> all = [] {
        std::vector<SyncStatus> cases;
        for (const auto& entry : kStatusTexts) cases.push_back(entry.first);
        return cases;
    }();
    return all;
}

// Must name the same statuses as the pending SQL statements.
bool isPending(SyncStatus status) { return status == SyncStatus::discovered || status == SyncStatus::staged; }

} // namespace tarnwell
