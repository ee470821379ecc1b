// Server errors, a dropped connection and a full album on the whole road: the back-off runs in
// virtual time and the rows end FAILED with texts that sort into the review categories.

#include "platform/NotificationCenter.h"
#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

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
    std::atomic<bool> done{false};
    std::jthread run([&] {
        road.engine().syncOnce(false, nullptr);
        done = true;
    });
    // Virtual time moves only while the engine waits.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (clock.sleepers() > 0) clock.advance(1s);
        else std::this_thread::sleep_for(1ms);
    }
    run.join();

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

} // namespace
} // namespace tarnwell
