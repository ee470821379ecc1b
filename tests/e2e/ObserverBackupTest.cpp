// A file that reaches the photo folder while the application runs is backed up by the run the
// library observer starts for it.

#include "platform/Sha256.h"
#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

std::optional<CreatedMediaItem> itemNamed(const FakeGoogleServer& server, const std::string& name) {
    for (const CreatedMediaItem& item : server.createdMediaItems())
        if (item.fileName == name) return item;
    return std::nullopt;
}

TEST(ObserverBackupTest, AFileAddedWhileRunningIsBackedUpByTheRunItStarts) {
    TempHome home;
    FakeGoogleServer server;
    ManualClock clock;
    TestMainThread mainThread;
    TempDir outside;
    makeImage(ImageKind::jpeg, home.pictures() / "first.jpg", "2022:01:02 03:04:05");
    makeImage(ImageKind::jpeg, outside.path() / "later.jpg", "2023:06:07 08:09:10");

    BackupRoad road({server.endpoints(), server.options().clientId, server.grantTokens().refreshToken}, clock,
                    mainThread);
    road.startObserver();
    EXPECT_EQ(readStoredRow(BackupRoad::databaseFile(), road.identifierOf("first.jpg").value())->status, "STAGED");
    EXPECT_TRUE(server.createdMediaItems().empty());

    // Moved in whole, as a file manager or a camera import does.
    fs::rename(outside.path() / "later.jpg", home.pictures() / "later.jpg");

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!itemNamed(server, "later.jpg") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    road.observer().waitForBackgroundTasks();

    const auto later = itemNamed(server, "later.jpg");
    ASSERT_TRUE(later);
    // The observer's run took every pending record, the one of the first scan included.
    for (const char* name : {"first.jpg", "later.jpg"}) {
        const auto stored = readStoredRow(BackupRoad::databaseFile(), road.identifierOf(name).value());
        ASSERT_TRUE(stored) << name;
        EXPECT_EQ(stored->status, "VERIFIED") << name;
    }
    EXPECT_EQ(server.createdMediaItems().size(), 2u);
    const auto uploaded = uploadedBytes(server, later->uploadToken);
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(Sha256::hex(*uploaded), fileSha256(road.stagedCopyOf("later.jpg").value()));
    EXPECT_EQ(road.deletionQuestions(), 0);
}

} // namespace
} // namespace tarnwell
