/*
 * Exercises a GoogleBatchCoordinator against a fake Google server, a hand-moved clock and a real
 * SQLite file in a temporary directory. A test stages records with upload tokens, enqueues them,
 * and lets a full batch, the timer or forceFlush() send them. It then compares the request bodies
 * the server received and the rows read back from the database. The fixture's members share one
 * server and one database, so tests that loop over cases use fresh record ids and count requests,
 * albums and notices as differences.
 */
#include "core/DatabaseManager.h"
#include "core/SyncRunState.h"
#include "google/AccessTokenProvider.h"
#include "google/GoogleAlbumManager.h"
#include "google/GoogleBatchCoordinator.h"
#include "google/OAuthError.h"
#include "platform/HttpClient.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/FakeGoogleServer.h"
#include "support/ManualClock.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <thread>

namespace tarnwell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakeGoogleServer;

const std::string kBatchPath = "/v1/mediaItems:batchCreate";
// Compared whole with the stored lastError, so a change of a single character, down to the Turkish
// thousands point in 20.000, has to be made on both sides.
const std::string kAlbumFull = "Google Photos albüm sınırı (20.000 medya) doldu!";
// The unaccented "yaniti" here and the accented "yanıtı" in the next text are both part of what is
// compared.
const std::string kNoMediaItemID = "Google yaniti mediaItem.id icermedi; yerel medya güvenlik için saklandı.";
const std::string kNoResult = "Google yanıtı bu medya için sonuç içermedi; yerel medya güvenlik için saklandı.";

// The account's token, or a failure the test sets.
class ScriptedTokens final : public AccessTokenProvider {
public:
    explicit ScriptedTokens(std::string token) : token_(std::move(token)) {}
    // Throws the scripted failure on each call until fail(nullptr) clears it. The lock is needed
    // because a batch sent by the timer asks for its token on another thread than the test's.
    std::string validAccessToken() override {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
        return token_;
    }
    // A null pointer clears the failure, since an empty exception_ptr tests false in
    // validAccessToken().
    void fail(std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }

private:
    std::mutex mutex_;  // guards failure_
    const std::string token_;
    std::exception_ptr failure_;
};

// Keeps the upload token next to the record, so that a test can match the server's results and the
// stored row to the item it enqueued.
struct Item {
    std::string token;
    SyncRecord record;
    // Both nullopt and an empty string stand for no name; the first test checks that an empty one
    // leaves the fileName field out of the request.
    std::optional<std::string> fileName;
};

class GoogleBatchCoordinatorTest : public ::testing::Test {
protected:
    // Each limit notice must arrive on the test's main thread. The counter is atomic and is read
    // through notices(), which first runs what is queued for that thread.
    GoogleBatchCoordinatorTest() {
        notices_ = notifications_.addObserver(googlePhotosAlbumLimitReached, [this] {
            EXPECT_TRUE(mainThread_.isCurrent());
            ++limitNotices_;
        });
    }

    // A STAGED record whose bytes the server holds under a fresh upload token.
    Item staged(const std::string& id, std::optional<std::string> fileName = "IMG.jpg") {
        Item item{server_.issueUploadToken(), SyncRecord{}, std::move(fileName)};
        item.record.assetLocalIdentifier = id;
        item.record.syncStatus = SyncStatus::staged;
        item.record.uploadToken = item.token;
        // The row must exist before the item is enqueued: the tests read their results from it,
        // and row() throws when there is none.
        db_.upsertRecord(item.record);
        return item;
    }
    // Stages and enqueues one item after the other, so a count of 25 would send the batch inside
    // this loop. Tests that want to choose the moment of sending stay at 24 or fewer. The prefix
    // must be new within a test, because rows are looked up by identifier.
    std::vector<Item> enqueueItems(const std::string& prefix, int count) {
        std::vector<Item> items;
        for (int i = 0; i < count; ++i) {
            items.push_back(staged(prefix + "-" + std::to_string(i)));
            enqueue(items.back());
        }
        return items;
    }
    void enqueue(const Item& item) { coordinator_.enqueue(item.token, item.record, item.fileName); }

    // Reads the database file by its path rather than through db_, so it sees what was really
    // written. A missing row makes value() throw, which fails the test.
    test::StoredRow row(const Item& item) { return test::readStoredRow(dbPath_, item.record.assetLocalIdentifier).value(); }
    // The id the server gave the media item made from this upload token, if it made one.
    std::optional<std::string> createdID(const std::string& token) {
        for (const auto& made : server_.createdMediaItems())
            if (made.uploadToken == token) return made.id;
        return std::nullopt;
    }
    // The index counts the batch requests since the server was created, not since the current case
    // began; at() throws when that request was not made.
    json batchBody(std::size_t index) { return json::parse(server_.requests(kBatchPath).at(index).body); }
    // The queue of the main thread is drained first, because a notice posted but not yet delivered
    // would be missing from the count.
    int notices() {
        mainThread_.drain();
        return limitNotices_.load();
    }

    // Declared first, so the directory exists before the database and settings files are opened in
    // it and is removed after both are closed.
    test::TempDir dir_;
    const std::filesystem::path dbPath_ = dir_.path() / "tarnwell.sqlite";
    DatabaseManager db_{dbPath_};
    UserDefaults defaults_{dir_.path() / "defaults.json"};
    FakeGoogleServer server_;
    // Takes a token the server itself has granted, so server_ must be declared before this member.
    ScriptedTokens tokens_{server_.grantTokens().accessToken};
    GoogleAlbumManager albums_{HttpClient::shared(), tokens_, defaults_, server_.endpoints()};
    SyncRunState runState_;
    test::TestMainThread mainThread_;
    NotificationCenter notifications_;
    NotificationCenter::ObserverToken notices_ = 0;
    std::atomic<int> limitNotices_{0};
    test::ManualClock clock_;
    // Declared last because it is built from the members above; being destroyed first, it can
    // still use them while it shuts down.
    GoogleBatchCoordinator coordinator_{{db_, HttpClient::shared(), tokens_, albums_, runState_, mainThread_,
                                         notifications_, clock_, server_.endpoints()}};
};

// The 25th enqueue() sends on the caller's own thread: the request count and the rows are checked
// straight after it, with no wait in between.
TEST_F(GoogleBatchCoordinatorTest, TheTwentyFifthItemSendsTheBatchBeforeItReturns) {
    std::vector<Item> items;
    for (int i = 0; i < 25; ++i) {
        // Item 3 gets an empty file name; the others are called IMG_0.jpg, IMG_1.jpg and so on.
        items.push_back(staged("full-" + std::to_string(i), i == 3 ? std::optional<std::string>("") : "IMG_" + std::to_string(i) + ".jpg"));
        // Indexes 0 to 23 go in here, which makes 24 items. The last one is staged but held back,
        // so the zero below proves that 24 items do not send.
        if (i < 24) enqueue(items.back());
    }
    EXPECT_EQ(server_.requestCount(kBatchPath), 0u);

    enqueue(items.back());

    ASSERT_EQ(server_.requestCount(kBatchPath), 1u);
    for (const auto& item : items) {
        EXPECT_EQ(row(item).status, "VERIFIED") << item.record.assetLocalIdentifier;
        // The ids are paired through the upload token, so a result written to the wrong row would
        // show here.
        EXPECT_EQ(row(item).remoteMediaID, createdID(item.token));
        EXPECT_EQ(row(item).uploadToken, item.token);
    }
    const json body = batchBody(0);
    // No target album was set in this test, and the field is then absent instead of null or empty.
    EXPECT_FALSE(body.contains("albumId"));
    ASSERT_EQ(body["newMediaItems"].size(), 25u);
    // Whole objects are compared, so an additional field would fail the test as well as a missing
    // one.
    EXPECT_EQ(body["newMediaItems"][0], json::parse(R"({"simpleMediaItem":{"uploadToken":")" + items[0].token +
                                                    R"(","fileName":"IMG_0.jpg"}})"));
    EXPECT_EQ(body["newMediaItems"][3], json::parse(R"({"simpleMediaItem":{"uploadToken":")" + items[3].token + R"("}})"));
    const auto request = server_.requests(kBatchPath)[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer " + tokens_.validAccessToken());
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    // That flush disarmed the timer of the batch: thirty seconds later nothing more is sent.
    ASSERT_TRUE(clock_.waitForSleepers(0));
    clock_.advance(30s);
    // Real time, not clock time: a timer that was still armed would send from another thread and
    // needs a moment to do so before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server_.requestCount(kBatchPath), 1u);
}

TEST_F(GoogleBatchCoordinatorTest, EndOfPassFlushSendsWhatWaitsIntoTheTargetAlbum) {
    coordinator_.forceFlush();  // nothing waits: nothing is sent
    EXPECT_EQ(server_.requestCount(kBatchPath), 0u);

    const std::string album = server_.addAlbum("Hedef");
    albums_.setTargetAlbumID(album);
    // 24 is the largest number that waits without being sent, so the single request below can come
    // from forceFlush() alone.
    const auto items = enqueueItems("pass", 24);
    coordinator_.forceFlush();

    ASSERT_EQ(server_.requestCount(kBatchPath), 1u);
    EXPECT_EQ(batchBody(0)["albumId"], album);
    EXPECT_EQ(batchBody(0)["newMediaItems"].size(), 24u);
    for (const auto& item : items) EXPECT_EQ(row(item).status, "VERIFIED");
    EXPECT_EQ(server_.album(album)->mediaItemsCount, 24);

    // An empty stored target sends no album id.
    albums_.setTargetAlbumID("");
    enqueueItems("library", 1);
    coordinator_.forceFlush();
    EXPECT_FALSE(batchBody(1).contains("albumId"));
}

// The 30 seconds run from the first item of a batch: 29 s pass, a second item joins, and 1 s more
// sends both together.
TEST_F(GoogleBatchCoordinatorTest, TimerSendsTheBatchThirtySecondsAfterItsFirstItem) {
    const auto first = staged("timer-a");
    enqueue(first);
    // The timer must be asleep before the clock is moved, otherwise the advance could come before
    // the sleep it is meant to end.
    ASSERT_TRUE(clock_.waitForSleepers(1));
    EXPECT_EQ(clock_.requestedSleeps(), std::vector<Clock::Duration>{30s});

    clock_.advance(29s);
    const auto second = staged("timer-b");
    enqueue(second);  // a later item neither re-arms nor pushes the timer back
    EXPECT_EQ(clock_.requestedSleeps().size(), 1u);
    EXPECT_EQ(server_.requestCount(kBatchPath), 0u);

    clock_.advance(1s);
    ASSERT_TRUE(server_.waitForRequests(kBatchPath, 1));
    // The request has reached the server at this point, but its answer may not be in the database
    // yet. forceFlush() waits for the batch in flight, so the rows below are settled.
    coordinator_.forceFlush();
    EXPECT_EQ(batchBody(0)["newMediaItems"].size(), 2u);
    EXPECT_EQ(row(first).status, "VERIFIED");
    EXPECT_EQ(row(second).status, "VERIFIED");

    // The next item arms a new timer.
    const auto third = staged("timer-c");
    enqueue(third);
    ASSERT_TRUE(clock_.waitForSleepers(1));
    clock_.advance(30s);
    // The count covers the whole test: the first batch was request 1, this one is request 2.
    ASSERT_TRUE(server_.waitForRequests(kBatchPath, 2));
    coordinator_.forceFlush();
    EXPECT_EQ(row(third).status, "VERIFIED");
}

TEST_F(GoogleBatchCoordinatorTest, EndOfPassFlushWaitsForTheTimersBatchInFlight) {
    // Set before the timer fires, so the answer is withheld and the batch stays in flight for as
    // long as the test needs.
    server_.holdRequests(kBatchPath);
    const auto item = staged("in-flight");
    enqueue(item);
    ASSERT_TRUE(clock_.waitForSleepers(1));
    clock_.advance(30s);
    ASSERT_TRUE(server_.waitForRequests(kBatchPath, 1));

    std::atomic<bool> returned{false};
    std::string statusWhenReturned;
    // The status is read on this thread right after forceFlush() returns. Read later by the test,
    // it could be VERIFIED even if the flush had not waited. The string needs no lock because it
    // is read after join(); the flag is polled while the thread runs and is therefore atomic.
    std::thread pass([&] {
        coordinator_.forceFlush();
        statusWhenReturned = row(item).status;
        returned = true;
    });
    // Gives a flush that does not wait the time to return, which the next check would catch.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(returned.load());
    server_.releaseRequests(kBatchPath);
    pass.join();
    EXPECT_EQ(statusWhenReturned, "VERIFIED");
}

// Each case sends a batch of three items and names the expected row of each, in the order they
// were enqueued. The failure of one item must not touch its neighbours; a failure of the whole
// answer marks all three.
TEST_F(GoogleBatchCoordinatorTest, EachResultDecidesItsOwnItem) {
    struct Expect {
        std::string status;
        std::optional<std::string> error;
        std::optional<std::string> remoteID;  // for VERIFIED; none: the id the server made
    };
    struct Case {
        std::string name;
        std::function<void(const std::vector<Item>&)> arrange;
        std::vector<Expect> expect;
    };
    const Expect verified{"VERIFIED", std::nullopt, std::nullopt};
    // Left STAGED, such an item would be uploaded and created again on every pass.
    const Expect unanswered{"FAILED", kNoResult, std::nullopt};
    // A canned answer names its own media item ids, so the cases that use it and expect VERIFIED
    // give the id, such as "m-1", instead of asking the server.
    auto canned = [this](int status, const std::string& body) { server_.answerNext(kBatchPath, status, body); };
    const std::vector<Case> cases{
        {"200, all created", [](auto&) {}, {verified, verified, verified}},
        {"207 with a refused item",
         [this](auto& items) { server_.refuseUploadToken(items[1].token, 3, "Failed: invalid upload token"); },
         {verified, {"FAILED", R"(["code": 3, "message": "Failed: invalid upload token"])", {}}, verified}},
        {"code 0 without a media item id", [this](auto& items) { server_.answerWithoutMediaItemId(items[2].token); },
         {verified, verified, {"FAILED", kNoMediaItemID, {}}}},
        {"results in reverse order", [this](auto&) { server_.tweakNextBatchAnswer({.reverse = true}); },
         {verified, verified, verified}},
        {"last result missing", [this](auto&) { server_.tweakNextBatchAnswer({.dropLast = 1}); },
         {verified, verified, unanswered}},
        {"results without upload tokens pair by position",
         [this](auto&) { server_.tweakNextBatchAnswer({.withoutUploadToken = true}); }, {verified, verified, verified}},
        {"a result for no item of the batch, one by token, one by position",
         [&](auto& items) {
             // The first result carries a foreign token, so it must not fall back to position 0,
             // and item 0 stays unanswered. The second is matched by token. The third has no token
             // and goes by position to item 2.
             canned(200, json{{"newMediaItemResults",
                               {{{"uploadToken", "someone-else"}, {"mediaItem", {{"id", "m-x"}}}},
                                {{"uploadToken", items[1].token}, {"mediaItem", {{"id", "m-1"}}}},
                                {{"mediaItem", {{"id", "m-2"}}}}}}}
                              .dump());
         },
         {unanswered, {"VERIFIED", {}, "m-1"}, {"VERIFIED", {}, "m-2"}}},
        {"a non-zero code outweighs a media item id; an empty id is none",
         [&](auto& items) {
             // Item 0 fails with code 13 although an id came with it. Item 1 has code 0 but an
             // empty id, which counts as a missing one. Item 2 has a status without a code, which
             // counts as success.
             canned(200, json{{"newMediaItemResults",
                               {{{"uploadToken", items[0].token},
                                 {"status", {{"code", 13}, {"message", "internal"}}},
                                 {"mediaItem", {{"id", "m-0"}}}},
                                {{"uploadToken", items[1].token},
                                 {"status", {{"code", 0}, {"message", "OK"}}},
                                 {"mediaItem", {{"id", ""}}}},
                                {{"uploadToken", items[2].token}, {"status", {{"message", "OK"}}}, {"mediaItem", {{"id", "m-2"}}}}}}}
                              .dump());
         },
         {{"FAILED", R"(["code": 13, "message": "internal"])", {}}, {"FAILED", kNoMediaItemID, {}}, {"VERIFIED", {}, "m-2"}}},
        {"body not JSON", [&](auto&) { canned(200, "<html>"); },
         {{"FAILED", "[Batch] Gecersiz yanit", {}}, {"FAILED", "[Batch] Gecersiz yanit", {}}, {"FAILED", "[Batch] Gecersiz yanit", {}}}},
        {"no result list", [&](auto&) { canned(200, R"({"results":[]})"); },
         {{"FAILED", "[Batch] Gecersiz yanit", {}}, {"FAILED", "[Batch] Gecersiz yanit", {}}, {"FAILED", "[Batch] Gecersiz yanit", {}}}},
        {"HTTP 400", [&](auto&) { canned(400, R"({"error":{"code":400}})"); },
         {{"FAILED", "[Batch] HTTP 400", {}}, {"FAILED", "[Batch] HTTP 400", {}}, {"FAILED", "[Batch] HTTP 400", {}}}},
        {"HTTP 503", [&](auto&) { canned(503, ""); },
         {{"FAILED", "[Batch] HTTP 503", {}}, {"FAILED", "[Batch] HTTP 503", {}}, {"FAILED", "[Batch] HTTP 503", {}}}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.name);
        // The case number is part of the identifier, as in "shape4-1", because all cases write to
        // the same database.
        std::vector<Item> items{staged("shape" + std::to_string(n) + "-0"), staged("shape" + std::to_string(n) + "-1"),
                                staged("shape" + std::to_string(n) + "-2")};
        // Runs after staging, since some cases need the items' upload tokens, and before the
        // flush, which makes the request being arranged.
        c.arrange(items);
        for (const auto& item : items) enqueue(item);
        coordinator_.forceFlush();
        for (std::size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i));
            const auto stored = row(items[i]);
            EXPECT_EQ(stored.status, c.expect[i].status);
            EXPECT_EQ(stored.lastError, c.expect[i].error);
            // The upload token stays in the row whatever the result was.
            EXPECT_EQ(stored.uploadToken, items[i].token);
            // A row that is not VERIFIED must hold no remote id, even where the answer named one,
            // as with "m-0" beside code 13.
            if (stored.status == "VERIFIED")
                EXPECT_EQ(stored.remoteMediaID, c.expect[i].remoteID ? c.expect[i].remoteID : createdID(items[i].token));
            else
                EXPECT_EQ(stored.remoteMediaID, std::nullopt);
        }
    }
}

// The album starts at 19,999 items and three are sent: the first fills it to 20,000, the other two
// are refused. The two settings decide what becomes of those two, of the run and of the target
// album.
TEST_F(GoogleBatchCoordinatorTest, AFullAlbumFollowsTheLimitSettings) {
    struct Case {
        std::string name;
        bool autoRollover, stopAtLimit, albumCreationFails;
        std::string heldStatus;  // of the two items the full album refused
        std::optional<std::string> heldError;
        bool stopped;
        int notices;
        std::size_t newAlbums;
    };
    // The three flags are autoRollover, stopAtLimit and albumCreationFails. After the expected
    // status and error come whether the run is cancelled, the number of notices and the number of
    // new albums. With rollover on, a full album does not cancel the run, not even when creating
    // the next album fails.
    const std::vector<Case> cases{
        {"neither setting", false, false, false, "FAILED", kAlbumFull, true, 1, 0},
        {"stop at the limit", false, true, false, "STAGED", std::nullopt, true, 0, 0},
        {"rollover wins over stop", true, true, false, "VERIFIED", std::nullopt, false, 0, 1},
        {"rollover whose album creation fails", true, false, true, "FAILED", "[Album] HTTP 500", false, 0, 0},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.name);
        const std::string full = server_.addAlbum("Yedek", 19'999);
        albums_.setTargetAlbumID(full);
        // The title matters as well as the id, because the name of the next album is built from
        // it: "Yedek" becomes "Yedek - Parça 2".
        albums_.setTargetAlbumTitle("Yedek");
        albums_.setAutoRolloverOnLimit(c.autoRollover);
        albums_.setStopAtLimit(c.stopAtLimit);
        if (c.albumCreationFails) server_.answerNext("/v1/albums", 500, R"({"error":{"code":500}})");
        // The second case leaves its run cancelled and the third expects one that is not, so each
        // case begins and ends a run of its own.
        ASSERT_TRUE(runState_.beginRun());
        // Albums, requests and notices add up over the cases, so the checks below compare with
        // these starting values.
        const auto albumsBefore = server_.albums().size();
        const auto requestsBefore = server_.requestCount(kBatchPath);
        const int noticesBefore = notices();

        const auto items = enqueueItems("limit" + std::to_string(n), 3);
        coordinator_.forceFlush();

        EXPECT_EQ(row(items[0]).status, "VERIFIED");  // the 20,000th item got in
        for (std::size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(row(items[i]).status, c.heldStatus);
            EXPECT_EQ(row(items[i]).lastError, c.heldError);
        }
        EXPECT_EQ(runState_.isCancelled(), c.stopped);
        EXPECT_EQ(notices() - noticesBefore, c.notices);
        EXPECT_EQ(server_.albums().size() - albumsBefore, c.newAlbums);
        if (c.newAlbums == 1) {
            // The held items alone went again, into the new part album, which is now the target.
            const auto part = server_.albums().back();
            EXPECT_EQ(part.title, "Yedek - Parça 2");
            EXPECT_EQ(albums_.targetAlbumID(), part.id);
            ASSERT_EQ(server_.requestCount(kBatchPath), requestsBefore + 2);
            // Index requestsBefore is the first request of this case, the one with three items;
            // the next index is the resend.
            const json resend = batchBody(requestsBefore + 1);
            EXPECT_EQ(resend["albumId"], part.id);
            ASSERT_EQ(resend["newMediaItems"].size(), 2u);
            EXPECT_EQ(resend["newMediaItems"][0]["simpleMediaItem"]["uploadToken"], items[1].token);
            EXPECT_EQ(resend["newMediaItems"][1]["simpleMediaItem"]["uploadToken"], items[2].token);
            EXPECT_EQ(server_.album(part.id)->mediaItemsCount, 2);
        }
        runState_.endRun();
    }
}

TEST_F(GoogleBatchCoordinatorTest, RolloverHappensOnlyOncePerBatch) {
    // Every answer says the album is full, the new part album's too.
    albums_.setAutoRolloverOnLimit(true);
    // The title already ends in a part number, and the rollover raises it from 4 to 5 instead of
    // adding a second suffix.
    albums_.setTargetAlbumID(server_.addAlbum("Yedek - Parça 4", 20'000));
    albums_.setTargetAlbumTitle("Yedek - Parça 4");
    ASSERT_TRUE(runState_.beginRun());
    std::vector<Item> items{staged("again-0"), staged("again-1")};
    // Code 3 alone does not mean a full album: another test sends it with a different message and
    // expects an ordinary failure. The message text makes the difference.
    json results = json::array();
    for (const auto& item : items)
        results.push_back({{"uploadToken", item.token},
                           {"status", {{"code", 3}, {"message", "ERR_PHOTO_PER_ALBUM_LIMIT: album is full"}}}});
    // The last argument makes the answer serve two requests, the first batch and its resend.
    server_.answerNext(kBatchPath, 207, json{{"newMediaItemResults", results}}.dump(), 2);
    const auto albumsBefore = server_.albums().size();

    for (const auto& item : items) enqueue(item);
    coordinator_.forceFlush();

    // One new album and two requests in all: the second refusal does not create a third album. The
    // items then end as with rollover off, with FAILED rows, a cancelled run and one notice.
    EXPECT_EQ(server_.albums().size(), albumsBefore + 1);
    EXPECT_EQ(server_.albums().back().title, "Yedek - Parça 5");
    EXPECT_EQ(server_.requestCount(kBatchPath), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(row(item).status, "FAILED");
        EXPECT_EQ(row(item).lastError, kAlbumFull);
    }
    EXPECT_TRUE(runState_.isCancelled());
    EXPECT_EQ(notices(), 1);
}

TEST_F(GoogleBatchCoordinatorTest, AFailedTurnFailsItsItemsUnlessItWasCancelled) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::string status;
        std::optional<std::string> error;  // none with FAILED: any description
    };
    // STAGED without an error leaves the item for a later pass, FAILED records why it went wrong.
    // The cancelled case throws a plain runtime_error, so the text of the message is all that
    // marks it as a cancellation.
    const std::vector<Case> cases{
        {"token refresh failed", [this] { tokens_.fail(std::make_exception_ptr(OAuthError::refreshFailed())); }, "FAILED",
         std::string(OAuthError::refreshFailed().what())},
        {"cancelled", [this] { tokens_.fail(std::make_exception_ptr(std::runtime_error("Request was Cancelled"))); },
         "STAGED", std::nullopt},
        // The uploaded bytes wait for the next sign-in.
        {"signed out", [this] { tokens_.fail(std::make_exception_ptr(OAuthError::notSignedIn())); }, "STAGED",
         std::nullopt},
        {"connection dropped", [this] { server_.dropNext(kBatchPath); }, "FAILED", std::nullopt},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto items = enqueueItems("error" + std::to_string(n), 2);
        coordinator_.forceFlush();
        // Clears the token failure, so that the next case meets the one fault it arranges itself.
        tokens_.fail(nullptr);
        for (const auto& item : items) {
            const auto stored = row(item);
            EXPECT_EQ(stored.status, c.status);
            EXPECT_EQ(stored.uploadToken, item.token);
            // The text for a dropped connection is not fixed here, so that case checks merely that
            // some error was stored.
            if (c.error || c.status == "STAGED")
                EXPECT_EQ(stored.lastError, c.error);
            else
                EXPECT_TRUE(stored.lastError.has_value());
        }
    }
}

// By default nlohmann::json throws when it serialises a string that is not valid UTF-8, which
// would take the whole batch down with one name. Each bad byte in these names becomes one U+FFFD:
// two for "\xfe\xfd", one for the cut "\xc3", whose following dot is kept.
TEST_F(GoogleBatchCoordinatorTest, ANameThatIsNotUTF8FailsNeitherItselfNorItsBatch) {
    // Latin-1 "café", CP1254 "şık", a name cut inside a UTF-8 sequence, and a valid Turkish name.
    const std::vector<std::pair<std::string, std::string>> names{
        {"caf\xe9.jpg", "caf\uFFFD.jpg"},
        {"\xfe\xfdk.jpg", "\uFFFD\uFFFDk.jpg"},
        {"kes\xc3.jpg", "kes\uFFFD.jpg"},
        {"çiçek.jpg", "çiçek.jpg"},
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < names.size(); ++i) {
        items.push_back(staged("name-" + std::to_string(i), names[i].first));
        enqueue(items.back());
    }
    coordinator_.forceFlush();

    // A single request shows that the four items travelled together and that the odd names were
    // not split off or retried.
    ASSERT_EQ(server_.requestCount(kBatchPath), 1u);
    const json body = batchBody(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(names[i].second);
        EXPECT_EQ(row(items[i]).status, "VERIFIED");
        EXPECT_EQ(body["newMediaItems"][i]["simpleMediaItem"]["fileName"], names[i].second);
    }
}

} // namespace
} // namespace tarnwell
