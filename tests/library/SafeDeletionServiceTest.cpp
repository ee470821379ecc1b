/*
 * Checks the deletion of local photos whose upload is verified: the library is asked once for all
 * of them, and after consent the rows are marked and the copies removed. The in-memory library
 * keeps the requests and gives a preset answer, while the callback collects the ids whose copies
 * would be removed. Rows are read back from the database file.
 */
#include "library/SafeDeletionService.h"

#include "core/DatabaseManager.h"
#include "support/MemoryPhotoLibrary.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {
using test::MemoryPhotoLibrary;

class SafeDeletionServiceTest : public ::testing::Test {
protected:
    SafeDeletionServiceTest()
        : db(home.path() / "state.sqlite"),
          service(db, library, [this](const std::string& id) { removed.push_back(id); }) {}

    // Takes a row through staged to verified. The second update passes no token, and the one from
    // the first must survive it, as a test below expects.
    void addVerified(const std::string& id, bool inLibrary = true) {
        SyncRecord record;
        record.assetLocalIdentifier = id;
        db.insertIfNotExists(record);
        db.updateStatus(id, record.providerID, record.accountID, SyncStatus::staged, "token-" + id, std::nullopt,
                        std::nullopt);
        db.updateStatus(id, record.providerID, record.accountID, SyncStatus::verified, std::nullopt, "media-" + id,
                        std::nullopt);
        if (inLibrary) library.addAsset(PhotoAsset{id, PhotoMediaType::image, 0, std::nullopt, std::nullopt});
    }

    std::string status(const std::string& id) {
        // A missing row falls back to a default one, so a comparison fails instead of reading an
        // empty optional.
        return test::readStoredRow(home.path() / "state.sqlite", id).value_or(test::StoredRow{}).status;
    }

    test::TempHome home;
    DatabaseManager db;
    MemoryPhotoLibrary library;
    std::vector<std::string> removed;
    SafeDeletionService service;
};

TEST_F(SafeDeletionServiceTest, DisabledDeletionAsksNothing) {
    addVerified("A");
    service.performDeletion(false);
    EXPECT_TRUE(library.deletionRequests().empty());
    EXPECT_EQ(status("A"), "VERIFIED");
}

TEST_F(SafeDeletionServiceTest, ConfirmedDeletionMarksEveryKeptRowAndRemovesItsCopies) {
    addVerified("A");
    addVerified("B");
    addVerified("GONE", /*inLibrary=*/false);
    service.performDeletion(true);

    ASSERT_EQ(library.deletionRequests().size(), 1u);  // one confirmation for all assets
    // Three rows are verified, but GONE is no longer in the library, so the request names two
    // assets. Its row is still marked below.
    EXPECT_EQ(library.deletionRequests()[0].size(), 2u);
    for (const char* id : {"A", "B", "GONE"}) {
        const auto row = test::readStoredRow(home.path() / "state.sqlite", id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->status, "DELETED_LOCALLY") << id;
        EXPECT_EQ(row->remoteMediaID, "media-" + std::string(id));  // kept for the record
        EXPECT_EQ(row->uploadToken, "token-" + std::string(id));
    }
    // The callback runs for GONE as well, as its copies may remain after the asset has left the
    // library.
    EXPECT_EQ(removed.size(), 3u);
}

TEST_F(SafeDeletionServiceTest, RefusedConfirmationChangesNothing) {
    addVerified("A");
    library.setDeletionResult({false, "Kullanıcı silmeyi reddetti"});
    service.performDeletion(true);

    EXPECT_EQ(library.deletionRequests().size(), 1u);
    // The row keeps its status, and its copies stay in place too.
    EXPECT_EQ(status("A"), "VERIFIED");
    EXPECT_TRUE(removed.empty());
}

TEST_F(SafeDeletionServiceTest, NothingIsAskedWhenNoCandidateIsInTheLibrary) {
    addVerified("GONE", /*inLibrary=*/false);
    SyncRecord pending;
    pending.assetLocalIdentifier = "PENDING";
    db.insertIfNotExists(pending);
    library.addAsset(PhotoAsset{"PENDING", PhotoMediaType::image, 0, std::nullopt, std::nullopt});
    service.performDeletion(true);

    EXPECT_TRUE(library.deletionRequests().empty());
    // Unlike in the confirmed case, nothing was asked here, so there is no consent that would
    // allow the row to be marked.
    EXPECT_EQ(status("GONE"), "VERIFIED");
    // Being in the library is not enough: without a verified upload the asset is no candidate.
    EXPECT_EQ(status("PENDING"), "DISCOVERED");
}

} // namespace
} // namespace tarnwell
