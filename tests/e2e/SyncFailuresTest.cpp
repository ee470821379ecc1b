// Server errors, a dropped connection and a full album on the whole road: the back-off runs in
// virtual time and the rows end FAILED with texts that sort into the review categories; a date
// write that fails is a failure of the same kind.

#include "platform/NotificationCenter.h"
#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/StoreProbe.h"
#include "support/SyncInVirtualTime.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include <sys/resource.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

TEST(SyncFailuresTest, UploadErrorsBackOffInVirtualTimeAndSortIntoTheirReviewCategories) {
    TempHome home;
    FakeGoogleServer server;
    ManualClock clock;
    TestMainThread mainThread;
    makeImage(ImageKind::jpeg, home.pictures() / "photo-1.jpg", "2022:03:04 05:06:07");
    for (const char* name : {"photo-2.jpg", "photo-3.jpg"}) fs::copy_file(home.pictures() / "photo-1.jpg", home.pictures() / name);

    BackupRoad road({server.endpoints(), server.options().clientId, server.grantTokens().refreshToken}, clock,
                    mainThread);
    road.startObserver();
    std::vector<std::string> ids;
    for (const char* name : {"photo-1.jpg", "photo-2.jpg", "photo-3.jpg"}) ids.push_back(road.identifierOf(name).value());

    // The first upload's connection is dropped, the other two get 500 (the dropped request uses
    // up a canned answer too).
    server.dropNext("/v1/uploads");
    server.answerNext("/v1/uploads", 500, R"({"error":{"code":500,"message":"Internal error"}})", 3);
    syncInVirtualTime(road.engine(), clock);

    auto sleeps = clock.requestedSleeps();
    std::sort(sleeps.begin(), sleeps.end());
    EXPECT_EQ(sleeps, (std::vector<Clock::Duration>{2s, 4s, 8s}));

    int http500 = 0;
    int connection = 0;
    for (const std::string& id : ids) {
        const auto stored = readStoredRow(BackupRoad::databaseFile(), id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, "FAILED");
        const std::string error = stored->lastError.value_or("");
        http500 += error == "[Upload] HTTP 500";
        connection += error.starts_with("Connection failed");
    }
    EXPECT_EQ(http500, 2);
    EXPECT_EQ(connection, 1);
    auto summaries = road.db.fetchFailedCategorySummaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].categoryName, "Geçici Ağ / Sunucu Hatası");
    EXPECT_EQ(summaries[0].count, 3);
    EXPECT_TRUE(server.createdMediaItems().empty());

    // Re-queued into an album with room for one item, with neither album-limit setting on.
    const std::string album = server.addAlbum("Dolu", 19'999);
    road.googleAlbums.setTargetAlbumID(album);
    std::atomic<int> limitNotices{0};
    const auto notice = road.notifications.addObserver(googlePhotosAlbumLimitReached, [&] { ++limitNotices; });
    road.db.retryFailedRecords(true);
    road.engine().syncOnce(false, nullptr);
    mainThread.drain();

    EXPECT_EQ(server.createdMediaItems().size(), 1u);
    EXPECT_EQ(limitNotices, 1);
    summaries = road.db.fetchFailedCategorySummaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].categoryName, "Albüm Sınırı Aşıldı");
    EXPECT_EQ(summaries[0].count, 2);
    road.notifications.removeObserver(notice);
}

// A date that cannot be written (here the process's file size limit stops the write, as a full
// disk would) fails the record with the write's text; re-queued with room again, it is backed up
// with its date.
TEST(SyncFailuresTest, ADateWriteThatRunsOutOfRoomFailsAndIsBackedUpWhenRequeued) {
    TempHome home;
    FakeGoogleServer server;
    ManualClock clock;
    TestMainThread mainThread;
    makeImage(ImageKind::jpeg, home.pictures() / "undated.jpg", std::nullopt, 4000, 3000);

    BackupRoad road({server.endpoints(), server.options().clientId, server.grantTokens().refreshToken}, clock,
                    mainThread);
    road.startObserver();
    const std::string id = road.identifierOf("undated.jpg").value();
    // Staged (undated: staging takes no fallback) before the limit, so only the date write meets it.
    road.staging.stageDiscoveredAssets();
    const auto staged = road.stagedCopyOf("undated.jpg");
    ASSERT_TRUE(staged);
    const std::string before = fileSha256(*staged);
    road.defaults.setValue("com.tarnwell.dateFallbackMode", "fileSaveDate");

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(fs::file_size(*staged) / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    syncInVirtualTime(road.engine(), clock);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    auto stored = readStoredRow(BackupRoad::databaseFile(), id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "FAILED");
    EXPECT_EQ(stored->lastError, "CGImageDestination finalize başarısız: File too large");
    EXPECT_EQ(fileSha256(*staged), before);
    EXPECT_TRUE(server.uploads().empty());
    const auto summaries = road.db.fetchFailedCategorySummaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].categoryName, "Diğer Hatalar");

    road.db.retryFailedRecords(false);
    syncInVirtualTime(road.engine(), clock);

    stored = readStoredRow(BackupRoad::databaseFile(), id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, "VERIFIED");
    ASSERT_EQ(server.createdMediaItems().size(), 1u);
    const auto bytes = uploadedBytes(server, server.createdMediaItems()[0].uploadToken);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(exiftoolTagOf(*bytes, "jpg", "DateTimeOriginal"));
}

} // namespace
} // namespace tarnwell
