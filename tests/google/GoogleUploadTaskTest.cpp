/*
 * Runs real uploads through GoogleUploadTask against a fake server, then checks three views of the
 * result: the requests the server recorded, the row stored in the database and the progress
 * snapshot of the tracker. The tests pin down the life of a record: it starts STAGED, becomes
 * UPLOADING before its bytes go out, and returns to STAGED with a new token only when a usable
 * answer arrives. A failed transfer leaves it UPLOADING, while a missing sign-in leaves it
 * untouched. Server behaviour such as canned answers, drops and holds has to be set up before the
 * upload it should affect.
 */
#include "core/DatabaseManager.h"
#include "core/TransferActivityTracker.h"
#include "google/AccessTokenProvider.h"
#include "google/GoogleUploadTask.h"
#include "google/OAuthError.h"
#include "google/UploadError.h"
#include "platform/HttpClient.h"
#include "platform/Sha256.h"
#include "support/FakeGoogleServer.h"
#include "support/FixedTokens.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

namespace tarnwell {
namespace {

using test::FakeGoogleServer;
using test::FixedTokens;

// The generator is seeded explicitly, so the same size and seed give the same bytes on every run.
// One draw is made per byte and its low eight bits are kept, so the content includes zero bytes
// and values that are not text.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// GoogleTest builds a new fixture for each test, so rows, recorded requests and tracker state
// never carry over between tests. Member order matters: the directory must exist before the
// database path is formed from it, and task_ comes last because it is built from the members above
// it. Destruction runs in reverse, so the database object goes before its directory.
class GoogleUploadTaskTest : public ::testing::Test {
protected:
    // Reading server_ here works because members are initialised in declaration order, and server_
    // is declared before tokens_.
    GoogleUploadTaskTest() : tokens_(server_.grantTokens().accessToken) {}

    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
        const auto path = dir_.path() / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. Binary mode prevents newline
        // translation, which could change the size and hash compared later.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Stores the record and also returns it, because upload() takes the record itself while the
    // later checks read the stored row. Passing a token simulates a record that was uploaded
    // before.
    SyncRecord stagedRecord(const std::string& id, std::optional<std::string> token = std::nullopt) {
        SyncRecord record;
        record.assetLocalIdentifier = id;
        record.syncStatus = SyncStatus::staged;
        record.uploadToken = std::move(token);
        db_.upsertRecord(record);
        return record;
    }

    // Reads through the database path rather than through db_, so the checks look at what was
    // actually stored.
    test::StoredRow row(const std::string& id) { return test::readStoredRow(dbPath_, id).value(); }

    test::TempDir dir_;
    const std::filesystem::path dbPath_ = dir_.path() / "tarnwell.sqlite";
    DatabaseManager db_{dbPath_};
    FakeGoogleServer server_;
    FixedTokens tokens_;
    TransferActivityTracker tracker_;
    GoogleUploadTask task_{db_, HttpClient::shared(), tokens_, tracker_, server_.endpoints()};
};

TEST_F(GoogleUploadTaskTest, StreamsTheFileWithTheUploadHeadersAndStoresTheToken) {
    // This is 3,145,745 bytes, 17 more than three whole MiB, so the body does not end on a round
    // block boundary.
    const std::string bytes = randomBytes(3 * 1024 * 1024 + 17, 7);
    // The name on disk differs from the name passed to upload(). The expected header matches the
    // argument, which shows that it is not taken from the path.
    const auto file = writeFile("A_B_IMG 7ç.HEIC", bytes);
    const SyncRecord record = stagedRecord("A/L0/001", "old-token");
    // The transfer is registered under the record's identifier before the upload, so the snapshot
    // at the end can show the bytes counted for it.
    tracker_.beginTransfer(record.assetLocalIdentifier, "IMG 7ç.HEIC", false, static_cast<std::int64_t>(bytes.size()));

    const std::string token = task_.upload(record, file, "IMG 7ç.HEIC");

    const auto requests = server_.requests("/v1/uploads");
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.bodySize, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(request.bodySha256, Sha256::hex(bytes));

    // The five headers, with these values, in this order (the client adds its own around them).
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Authorization", "Bearer " + tokens_.validAccessToken()},
        {"Content-Type", "application/octet-stream"},
        {"X-Goog-Upload-Content-Type", "image/heic"},
        {"X-Goog-Upload-Protocol", "raw"},
        {"X-Goog-Upload-File-Name", "IMG%207%C3%A7.HEIC"},
    };
    // Filtering keeps both order and repeats, so a listed header that is missing, sent twice or
    // out of order makes the comparison fail.
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& header : request.headers)
        if (std::any_of(expected.begin(), expected.end(), [&](const auto& e) { return e.first == header.first; }))
            ours.push_back(header);
    EXPECT_EQ(ours, expected);

    ASSERT_EQ(server_.uploads().size(), 1u);
    EXPECT_EQ(token, server_.uploads()[0].uploadToken);
    const auto stored = row("A/L0/001");
    EXPECT_EQ(stored.status, "STAGED");
    EXPECT_EQ(stored.uploadToken, token);
    EXPECT_EQ(stored.lastError, std::nullopt);

    const auto snapshot = tracker_.getSnapshot();
    ASSERT_EQ(snapshot.transfers.size(), 1u);
    EXPECT_EQ(snapshot.transfers[0].bytesTransferred, static_cast<std::int64_t>(bytes.size()));
}

TEST_F(GoogleUploadTaskTest, MediaTypeFollowsTheFileAndTheNameHeaderIsOptional) {
    struct Case {
        std::string file;
        std::optional<std::string> fileName;
        std::string mediaType;
        std::optional<std::string> nameHeader;
    };
    // The media type comes from the file's extension, whatever its case, and not from the given
    // name: c.MOV with the name clip.mp4 is still video/quicktime. An absent or empty name yields
    // no name header. In names, ';' becomes %3B and '%' becomes %25, while '/', ':', '@', '+',
    // parentheses and '~' pass unchanged.
    const std::vector<Case> cases{
        {"a.JPG", std::nullopt, "image/jpeg", std::nullopt},
        {"b.Jpeg", "", "image/jpeg", std::nullopt},
        {"c.MOV", "clip.mp4", "video/quicktime", "clip.mp4"},
        {"d.m4v", "a;b/c:@+(1)~.m4v", "video/x-m4v", "a%3Bb/c:@+(1)~.m4v"},
        {"e.png", "100%.png", "image/png", "100%25.png"},
        // Names that are not UTF-8 (Latin-1 "café", CP1254 "ş") go as U+FFFD, as in the batch.
        {"h.jpg", "caf\xe9.jpg", "image/jpeg", "caf%EF%BF%BD.jpg"},
        {"i.jpg", "\xfe.jpg", "image/jpeg", "%EF%BF%BD.jpg"},
        {"f.webp", std::nullopt, "image/webp", std::nullopt},
        {"g.tiff", std::nullopt, "application/octet-stream", std::nullopt},
        {"noextension", std::nullopt, "application/octet-stream", std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        const auto record = stagedRecord("id-" + std::to_string(i));
        task_.upload(record, writeFile(c.file, "bytes"), c.fileName);
        // Requests accumulate over the loop, so the last one belongs to the current case.
        const auto request = server_.requests("/v1/uploads").back();
        EXPECT_EQ(request.header("X-Goog-Upload-Content-Type"), c.mediaType);
        EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(request.header("X-Goog-Upload-File-Name"), c.nameHeader);
    }
}

TEST_F(GoogleUploadTaskTest, AnswersOtherThanAUsableTokenFail) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        std::optional<std::string> token;  // none: the upload fails with `error`
        std::string error;
    };
    // Only status 200 counts as success, so 201 fails even with a token in its body. White space
    // around the token is trimmed, including Unicode spaces, and a body that is then empty or is
    // not valid UTF-8 is reported with the same error as an empty one.
    const std::vector<Case> cases{
        {"line break after the token", 200, "tok-1\n", "tok-1", ""},
        {"Unicode spaces around the token", 200, "\u00A0\ttok-2\u2028 ", "tok-2", ""},
        {"empty body", 200, "", std::nullopt, "[Upload] Bos uploadToken"},
        {"white space only", 200, " \r\n\t\u3000", std::nullopt, "[Upload] Bos uploadToken"},
        {"not UTF-8", 200, "tok\xff\xfe", std::nullopt, "[Upload] Bos uploadToken"},
        {"201 with a token", 201, "tok-3", std::nullopt, "[Upload] HTTP 201"},
        {"server error", 503, "unavailable", std::nullopt, "[Upload] HTTP 503"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string id = "answer-" + std::to_string(i);
        const auto record = stagedRecord(id, "earlier-token");
        server_.answerNext("/v1/uploads", c.status, c.body, 1, "text/plain");
        const auto file = writeFile("f.jpg", "data");
        if (c.token) {
            EXPECT_EQ(task_.upload(record, file, "f.jpg"), *c.token);
            EXPECT_EQ(row(id).status, "STAGED");
            EXPECT_EQ(row(id).uploadToken, *c.token);
            continue;
        }
        try {
            task_.upload(record, file, "f.jpg");
            // This failure is not fatal, so the row checks below and the remaining cases still
            // run.
            ADD_FAILURE() << "upload succeeded";
        } catch (const UploadError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        // The record was marked before the answer was judged, and the earlier token survives
        // because a new one replaces it only on success.
        EXPECT_EQ(row(id).status, "UPLOADING");
        EXPECT_EQ(row(id).uploadToken, "earlier-token");
    }
}

TEST_F(GoogleUploadTaskTest, FailuresBeforeAndDuringTheTransfer) {
    // Signed out: nothing written, nothing sent.
    tokens_.signedOut = true;
    const auto signedOut = stagedRecord("signed-out");
    // The access token is needed before the record is marked, which is why this failure leaves the
    // row STAGED, unlike the two below.
    EXPECT_THROW(task_.upload(signedOut, writeFile("s.jpg", "x"), "s.jpg"), OAuthError);
    EXPECT_EQ(row("signed-out").status, "STAGED");
    EXPECT_EQ(server_.requestCount("/v1/uploads"), 0u);
    // The later cases share tokens_ and must get past the sign-in step to reach their own
    // failures.
    tokens_.signedOut = false;

    // The staged file vanished: the transfer fails, the record is left UPLOADING for the caller.
    const auto missing = stagedRecord("missing");
    // Transfer failures surface as HttpError, whereas an unsuitable answer from the server raises
    // UploadError.
    EXPECT_THROW(task_.upload(missing, dir_.path() / "gone.jpg", "gone.jpg"), HttpError);
    EXPECT_EQ(row("missing").status, "UPLOADING");

    // The connection drops without an answer.
    const auto dropped = stagedRecord("dropped");
    server_.dropNext("/v1/uploads");
    EXPECT_THROW(task_.upload(dropped, writeFile("d.jpg", "x"), "d.jpg"), HttpError);
    EXPECT_EQ(row("dropped").status, "UPLOADING");
}

TEST_F(GoogleUploadTaskTest, TwoUploadsAreInFlightAtOnce) {
    // Holding must begin before the threads start. Otherwise the first upload could finish before
    // the second arrives, and the overlap would depend on timing.
    server_.holdRequests("/v1/uploads");
    const auto first = stagedRecord("first");
    const auto second = stagedRecord("second");
    const auto firstFile = writeFile("1.jpg", randomBytes(200'000, 1));
    const auto secondFile = writeFile("2.mp4", randomBytes(300'000, 2));

    // Each thread writes only its own string, and both are read only after the joins, so no lock
    // is needed.
    std::string firstToken, secondToken;
    std::thread one([&] { firstToken = task_.upload(first, firstFile, "1.jpg"); });
    std::thread two([&] { secondToken = task_.upload(second, secondFile, "2.mp4"); });
    ASSERT_TRUE(server_.waitForRequests("/v1/uploads", 2));
    EXPECT_EQ(server_.inFlight("/v1/uploads"), 2);
    // Both records were marked before their bytes went out.
    EXPECT_EQ(row("first").status, "UPLOADING");
    EXPECT_EQ(row("second").status, "UPLOADING");
    // The uploads cannot return while their answers are held, so the release has to come before
    // the joins.
    server_.releaseRequests("/v1/uploads");
    one.join();
    two.join();

    EXPECT_EQ(server_.peakConcurrency("/v1/uploads"), 2);
    // Distinct tokens give the row checks below their force: if the two answers were swapped
    // between records, the stored values would not match.
    EXPECT_NE(firstToken, secondToken);
    EXPECT_EQ(row("first").uploadToken, firstToken);
    EXPECT_EQ(row("second").uploadToken, secondToken);
    EXPECT_EQ(row("second").status, "STAGED");
}

} // namespace
} // namespace tarnwell
