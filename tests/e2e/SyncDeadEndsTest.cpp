// Runs that can only repeat themselves: a batch answer that names no result for an item, and an
// account whose grant Google has revoked. Each must end the run at once instead of uploading,
// or failing, the same records again and again.

#include "google/GoogleOAuthManager.h"
#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/StoreProbe.h"
#include "support/SyncInVirtualTime.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace test;

const std::vector<std::string> kNames = {"photo-1.jpg", "photo-2.jpg", "photo-3.jpg"};

void makePhotos(const TempHome& home) {
    makeImage(ImageKind::jpeg, home.pictures() / kNames[0], "2022:03:04 05:06:07");
    for (std::size_t i = 1; i < kNames.size(); ++i) fs::copy_file(home.pictures() / kNames[0], home.pictures() / kNames[i]);
}

TEST(SyncDeadEndsTest, AnItemTheBatchAnswerNamesNoResultForIsFailedAndNotUploadedAgain) {
    TempHome home;
    FakeGoogleServer server;
    ManualClock clock;
    TestMainThread mainThread;
    makePhotos(home);
    BackupRoad road({server.endpoints(), server.options().clientId, server.grantTokens().refreshToken}, clock,
                    mainThread);
    road.startObserver();
    // Google makes every item but leaves the last one out of its first answer.
    server.tweakNextBatchAnswer({.dropLast = 1});

    syncInVirtualTime(road.engine(), clock);

    EXPECT_EQ(server.uploads().size(), kNames.size());
    EXPECT_EQ(server.createdMediaItems().size(), kNames.size());
    int verified = 0;
    for (const auto& name : kNames) {
        const auto stored = readStoredRow(BackupRoad::databaseFile(), road.identifierOf(name).value());
        ASSERT_TRUE(stored) << name;
        if (stored->status == "VERIFIED") {
            ++verified;
            continue;
        }
        EXPECT_EQ(stored->status, "FAILED") << name;
        EXPECT_EQ(stored->lastError, "Google yanıtı bu medya için sonuç içermedi; yerel medya güvenlik için saklandı.");
    }
    EXPECT_EQ(verified, 2);
    const auto summaries = road.db.fetchFailedCategorySummaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].categoryName, "Diğer Hatalar");
    EXPECT_EQ(summaries[0].count, 1);
}

TEST(SyncDeadEndsTest, ARevokedGrantSignsOutAndKeepsTheQueueForTheNextSignIn) {
    TempHome home;
    FakeGoogleServer server;
    ManualClock clock;
    TestMainThread mainThread;
    makePhotos(home);
    const std::string refreshToken = server.grantTokens().refreshToken;
    BackupRoad road({server.endpoints(), server.options().clientId, refreshToken}, clock, mainThread);
    road.startObserver();
    server.revokeRefreshToken(refreshToken);

    syncInVirtualTime(road.engine(), clock);

    EXPECT_TRUE(clock.requestedSleeps().empty());  // no back-off, record after record
    EXPECT_EQ(server.requestCount("/token"), 1u);
    EXPECT_EQ(server.requestCount("/v1/uploads"), 0u);
    EXPECT_FALSE(road.account.isSignedIn());
    EXPECT_TRUE(road.credentials.items().empty());
    for (const auto& name : kNames) {
        const auto stored = readStoredRow(BackupRoad::databaseFile(), road.identifierOf(name).value());
        ASSERT_TRUE(stored) << name;
        EXPECT_EQ(stored->status, "STAGED") << name;
        EXPECT_EQ(stored->retryCount, 0) << name;
        EXPECT_EQ(stored->lastError, std::nullopt) << name;
    }
    EXPECT_EQ(road.db.countFailedRecords(), 0);

    // Signed in again: the next run takes the whole queue.
    road.credentials.write(std::string(GoogleOAuthManager::refreshTokenKey), server.grantTokens().refreshToken);
    syncInVirtualTime(road.engine(), clock);
    EXPECT_EQ(server.createdMediaItems().size(), kNames.size());
    EXPECT_EQ(road.db.countPendingRecords(), 0);
}

} // namespace
} // namespace tarnwell
