// The deletion step at the end of a run with deletion enabled, through the folder library's
// trash, as the user confirms or refuses it.

#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/Mp4Builder.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <map>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace test;

TEST(VerifiedDeletionTest, ConfirmedDeletionTrashesVerifiedOriginalsAndRefusalChangesNothing) {
    // Each case pairs the answer to the deletion question with what must follow: the row status of
    // the verified items and whether their originals stay.
    struct Case {
        bool allow;
        std::string verifiedRowsBecome;
        bool originalsStay;
    };
    for (const Case& c : {Case{true, "DELETED_LOCALLY", false}, Case{false, "VERIFIED", true}}) {
        SCOPED_TRACE(c.allow ? "confirmed" : "refused");
        TempHome home;
        FakeGoogleServer server;
        ManualClock clock;
        TestMainThread mainThread;
        makeImage(ImageKind::jpeg, home.pictures() / "a.jpg", "2020:02:03 04:05:06");
        makeFfmpegMovie(home.pictures() / "b.mp4", {"-metadata", "creation_time=2020-02-03T04:05:06Z"});
        // Without a capture date this picture cannot be backed up, which makes it the control that
        // neither answer may touch.
        makeImage(ImageKind::jpeg, home.pictures() / "undated.jpg");

        BackupRoad road({server.endpoints(), server.options().clientId, server.grantTokens().refreshToken}, clock,
                        mainThread);
        road.setDeletionAnswer(c.allow);
        road.startObserver();
        // The identifiers are taken before the run, since a confirmed deletion moves the files out
        // of the library folder.
        std::map<std::string, std::string> ids;
        for (const char* name : {"a.jpg", "b.mp4", "undated.jpg"}) ids[name] = road.identifierOf(name).value();

        road.engine().syncOnce(true, nullptr);

        // One question covers both verified items.
        EXPECT_EQ(road.deletionQuestions(), 1);
        const fs::path trash = BackupRoad::trashFolder();
        for (const char* name : {"a.jpg", "b.mp4"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(readStoredRow(BackupRoad::databaseFile(), ids[name])->status, c.verifiedRowsBecome);
            EXPECT_EQ(fs::exists(home.pictures() / name), c.originalsStay);
            // A trashed file shows up twice, as the file itself under "files" and as its
            // .trashinfo record under "info"; a refusal must leave neither.
            EXPECT_EQ(fs::exists(trash / "files" / name), !c.originalsStay);
            EXPECT_EQ(fs::exists(trash / "info" / (std::string(name) + ".trashinfo")), !c.originalsStay);
            // The staging copy shares the original's fate: gone after a confirmed deletion, kept
            // after a refusal.
            EXPECT_EQ(road.staging.findStagingFile(ids[name]).has_value(), c.originalsStay);
        }
        // Not backed up, so never deleted.
        EXPECT_EQ(readStoredRow(BackupRoad::databaseFile(), ids["undated.jpg"])->status, "DATE_UNRESOLVED");
        EXPECT_TRUE(fs::exists(home.pictures() / "undated.jpg"));
        EXPECT_TRUE(road.staging.findStagingFile(ids["undated.jpg"]));
        // Both media files are uploaded whatever the answer, because the question comes after the
        // backup.
        EXPECT_EQ(server.createdMediaItems().size(), 2u);
    }
}

} // namespace
} // namespace tarnwell
