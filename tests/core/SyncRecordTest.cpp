/*
 * Pins the stored texts of statuses and media types in both directions, then the field values of a
 * freshly built record. One table drives the status test: each row is converted both ways, and its
 * order is then compared with the declared list. The tests share no state.
 */
#include "core/SyncRecord.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(SyncRecordTest, StatusesConvertToAndFromTheirStoredTexts) {
    const std::vector<std::pair<SyncStatus, std::string_view>> cases = {
        {SyncStatus::discovered, "DISCOVERED"},         {SyncStatus::staged, "STAGED"},
        {SyncStatus::uploading, "UPLOADING"},           {SyncStatus::verified, "VERIFIED"},
        {SyncStatus::deletedLocally, "DELETED_LOCALLY"}, {SyncStatus::failed, "FAILED"},
        {SyncStatus::excluded, "EXCLUDED"},             {SyncStatus::dateUnresolved, "DATE_UNRESOLVED"},
    };
    // Collects the table's statuses in row order, so a status missing from the table, or one
    // listed in another order, fails the comparison after the loop.
    std::vector<SyncStatus> declared;
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(rawValue(status), text);
        EXPECT_EQ(syncStatusFromRaw(text), status);
        EXPECT_EQ(isPending(status), status == SyncStatus::discovered || status == SyncStatus::staged) << text;
        declared.push_back(status);
    }
    EXPECT_EQ(allSyncStatuses(), declared);
    // Matching is exact: other letter case, a trailing space or a missing underscore gives no
    // status.
    for (std::string_view text : {"Discovered", "discovered", "", "DISCOVERED ", "DELETEDLOCALLY"})
        EXPECT_FALSE(syncStatusFromRaw(text)) << text;
}

TEST(SyncRecordTest, MediaTypesConvertToAndFromTheirStoredTexts) {
    EXPECT_EQ(rawValue(MediaType::photo), "photo");
    EXPECT_EQ(rawValue(MediaType::video), "video");
    EXPECT_EQ(rawValue(MediaType::livePhoto), "live_photo");
    EXPECT_EQ(mediaTypeFromRaw("live_photo"), MediaType::livePhoto);
    EXPECT_EQ(mediaTypeFromRaw("video"), MediaType::video);
    for (std::string_view text : {"livePhoto", "Photo", "gif", ""}) EXPECT_FALSE(mediaTypeFromRaw(text)) << text;
}

TEST(SyncRecordTest, ANewRecordCarriesTheConstantsAndNothingElse) {
    SyncRecord record;
    record.assetLocalIdentifier = "A/L0/001";
    EXPECT_EQ(record.providerID, "google_photos");
    EXPECT_EQ(record.accountID, "pending_oauth");
    EXPECT_EQ(record.syncStatus, SyncStatus::discovered);
    EXPECT_EQ(record.retryCount, 0);
    // One check covers five optionals: a single one holding a value, even 0 or an empty text,
    // would make it fail.
    EXPECT_FALSE(record.sha256Hash || record.fileSizeBytes || record.uploadToken || record.remoteMediaID ||
                 record.lastError);
    EXPECT_EQ(record.createdAt, record.updatedAt);
}

} // namespace
} // namespace tarnwell
