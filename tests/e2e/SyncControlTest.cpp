// Stopping a run and the album limit, through every real service, against the fake Google server.

#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace test;

const std::string kUploads = "/v1/uploads";

class SyncControlTest : public ::testing::Test {
protected:
    // `count` dated photos named photo-01.jpg ... (copies of one file).
    void makePhotos(int count) {
        // Every photo is a byte copy of the first, so all carry the same capture date and content
        // and differ in name alone.
        const fs::path first = home.pictures() / "photo-01.jpg";
        makeImage(ImageKind::jpeg, first, "2022:03:04 05:06:07");
        for (int i = 2; i <= count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo-%02d.jpg", i);
            fs::copy_file(first, home.pictures() / name);
            names.push_back(name);
        }
        // The loop pushes from the second photo on, so the first name goes in front here and
        // `names` ends with `count` entries in file order.
        names.insert(names.begin(), "photo-01.jpg");
    }

    void startRoad() {
        road = std::make_unique<BackupRoad>(
            BackupRoad::Account{server.endpoints(), server.options().clientId, server.grantTokens().refreshToken},
            clock, mainThread);
        road->startObserver();
    }

    // Reads the rows from the database file instead of asking the engine. Looking up a status no
    // row has, through operator[] on the result, gives 0.
    std::map<std::string, int> statusCounts() {
        std::map<std::string, int> counts;
        for (const std::string& name : names)
            ++counts[readStoredRow(BackupRoad::databaseFile(), road->identifierOf(name).value())->status];
        return counts;
    }

    // Members are destroyed in reverse order, so `road` goes first, while the server, clock and
    // main thread it was built with still exist.
    TempHome home;
    FakeGoogleServer server;
    ManualClock clock;
    TestMainThread mainThread;
    std::vector<std::string> names;
    std::unique_ptr<BackupRoad> road;
};

TEST_F(SyncControlTest, StopMidRunFinishesTheRecordsInWorkAndTouchesNothingElse) {
    makePhotos(6);
    startRoad();
    // Deletion would be granted if asked for, so the zero questions and the surviving files below
    // show that the step was not reached, not that it was refused.
    road->setDeletionAnswer(true);
    ASSERT_EQ(statusCounts()["STAGED"], 6);

    // The hold must be in place before the run starts; otherwise uploads could finish before
    // stopSync is called.
    server.holdRequests(kUploads);
    std::jthread run([&] { road->engine().syncOnce(true, nullptr); });
    ASSERT_TRUE(server.waitForRequests(kUploads, 2));
    road->engine().stopSync();
    // Releasing has to come before join, because the run is still waiting for its two held
    // uploads.
    server.releaseRequests(kUploads);
    run.join();

    // The two uploads in work went all the way; the others stay pending as they were.
    EXPECT_EQ(server.uploads().size(), 2u);
    EXPECT_EQ(server.createdMediaItems().size(), 2u);
    auto after = statusCounts();
    EXPECT_EQ(after["VERIFIED"], 2);
    EXPECT_EQ(after["STAGED"], 4);
    // No deletion step after a stop.
    EXPECT_EQ(road->deletionQuestions(), 0);
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(home.pictures() / name)) << name;

    // The next run takes the rest.
    road->engine().syncOnce(false, nullptr);
    EXPECT_EQ(statusCounts()["VERIFIED"], 6);
}

TEST_F(SyncControlTest, AFullAlbumRollsOverIntoTheNextPartAndTheRunGoesOn) {
    makePhotos(12);
    // An album holds 20,000 items, so 19,990 leaves room for 10 of the 12 photos and the last 2
    // need a new album.
    const std::string full = server.addAlbum("Yedek", 19'990);
    startRoad();
    road->googleAlbums.setTargetAlbumID(full);
    road->googleAlbums.setTargetAlbumTitle("Yedek");
    road->googleAlbums.setAutoRolloverOnLimit(true);

    road->engine().syncOnce(false, nullptr);

    EXPECT_EQ(statusCounts()["VERIFIED"], 12);
    const auto albums = server.albums();
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[1].title, "Yedek - Parça 2");
    // The stored target moves to the new album too, both id and title.
    EXPECT_EQ(road->googleAlbums.targetAlbumID(), albums[1].id);
    EXPECT_EQ(road->googleAlbums.targetAlbumTitle(), "Yedek - Parça 2");
    std::map<std::string, int> perAlbum;
    // An item created without an album would be counted under the empty key, and the two sums
    // below would then fall short.
    for (const CreatedMediaItem& item : server.createdMediaItems()) ++perAlbum[item.albumId.value_or("")];
    EXPECT_EQ(perAlbum[full], 10);
    EXPECT_EQ(perAlbum[albums[1].id], 2);
    EXPECT_EQ(server.album(full)->mediaItemsCount, 20'000);
}

} // namespace
} // namespace tarnwell
