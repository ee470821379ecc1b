#include "google/AccessTokenProvider.h"
#include "google/AlbumError.h"
#include "google/GoogleAlbumManager.h"
#include "platform/HttpClient.h"
#include "platform/UserDefaults.h"
#include "support/FakeGoogleServer.h"
#include "support/FixedTokens.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace tarnwell {
namespace {

using nlohmann::json;
using test::FakeGoogleServer;
using test::FixedTokens;

const std::string kReadOnlyScope = "https://www.googleapis.com/auth/photoslibrary.readonly";

// Sets an environment variable for the scope of a test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the pointer from getenv may no longer hold
        // once setenv changes the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        // A null value removes the variable, which is not the same as setting it to an empty
        // string.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Restoring in the destructor also covers a test that returns early from a failed ASSERT.
    // Guards are destroyed in reverse order, so nested guards on one variable unwind to the first
    // value.
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Kept as a pointer and not copied, so the name must outlive the guard; string literals do.
    const char* name_;
    // Empty means the variable did not exist and has to be removed again.
    std::optional<std::string> old_;
};

GoogleAlbum album(std::optional<std::string> count, std::string title = "Tatil") {
    return GoogleAlbum{"id", std::move(title), std::nullopt, std::move(count)};
}

TEST(GoogleAlbumTest, CountsAndMenuTitlesFollowTheLimit) {
    // LC_ALL and LC_NUMERIC take precedence over LANG, so both are cleared; otherwise the settings
    // of the machine could decide the grouping.
    ScopedEnv all("LC_ALL", nullptr), numeric("LC_NUMERIC", nullptr), lang("LANG", "en_US.UTF-8");
    struct Case {
        std::optional<std::string> count;
        std::int64_t itemCount;
        std::string menuTitle;
    };
    // A count that is not wholly an integer in range reads as 0: "12.5" is not cut to 12, and the
    // twenty-digit value exceeds the 64-bit maximum. The warning title covers 19,500 to 19,999,
    // and the full title starts at 20,000. The count follows the locale, but the limit inside the
    // warning text is always written "20.000".
    const std::vector<Case> cases{
        {std::nullopt, 0, "Tatil (0)"},
        {"", 0, "Tatil (0)"},
        {"abc", 0, "Tatil (0)"},
        {"12.5", 0, "Tatil (0)"},
        {"99999999999999999999", 0, "Tatil (0)"},
        {"+42", 42, "Tatil (42)"},
        {"19499", 19'499, "Tatil (19,499)"},
        {"19500", 19'500, "\u26A0\uFE0F Tatil (19,500 / 20.000 \u2022 Sınıra Yakın)"},
        {"19999", 19'999, "\u26A0\uFE0F Tatil (19,999 / 20.000 \u2022 Sınıra Yakın)"},
        {"20000", 20'000, "\u26D4\uFE0F Tatil (20,000 \u2022 Kapasite Dolu)"},
        {"25000", 25'000, "\u26D4\uFE0F Tatil (25,000 \u2022 Kapasite Dolu)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count.value_or("(absent)"));
        EXPECT_EQ(album(c.count).itemCount(), c.itemCount);
        EXPECT_EQ(album(c.count).menuDisplayTitle(), c.menuTitle);
    }
}

TEST(GoogleAlbumTest, GroupingFollowsTheCurrentLocale) {
    // With these two cleared, LC_ALL alone decides in both halves of the test.
    ScopedEnv numeric("LC_NUMERIC", nullptr), lang("LANG", nullptr);
    {
        // The guard ends with its block, so the second half starts from the restored value. Both
        // halves run in one process, so a locale remembered from the first call would fail the
        // British checks.
        ScopedEnv all("LC_ALL", "tr_TR.UTF-8");
        EXPECT_EQ(album("19500").formattedCountString(), "19.500");
        EXPECT_EQ(album("19500").menuDisplayTitle(), "\u26A0\uFE0F Tatil (19.500 / 20.000 \u2022 Sınıra Yakın)");
    }
    ScopedEnv all("LC_ALL", "en_GB.UTF-8");
    EXPECT_EQ(album("1234567").formattedCountString(), "1,234,567");
    EXPECT_EQ(album("0").formattedCountString(), "0");
}

TEST(GoogleAlbumTest, NextPartTitle) {
    // Only " - Parça " followed by ASCII digits up to the end of the title counts as a part
    // number; it is raised by one, and any other title gets " - Parça 2" appended. "007" is read
    // as 7 and becomes 8 without its zeros. Twenty digits are too large for a number and are
    // treated as plain text. With two suffixes only the last one changes, and spaces in the title
    // stay.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Yedek", "Yedek - Parça 2"},
        {"Yedek - Parça 2", "Yedek - Parça 3"},
        {"Yedek - Parça 9", "Yedek - Parça 10"},
        {"Yedek - Parça 007", "Yedek - Parça 8"},
        {"Yedek - parça 3", "Yedek - parça 3 - Parça 2"},
        {"Yedek - Parça 3 (eski)", "Yedek - Parça 3 (eski) - Parça 2"},
        {"", " - Parça 2"},
        {"Tatil 📷 - Parça 4", "Tatil 📷 - Parça 5"},
        {"A - Parça 2 - Parça 7", "A - Parça 2 - Parça 8"},
        {"Yedek - Parça 12345678901234567890", "Yedek - Parça 12345678901234567890 - Parça 2"},
        {"Yedek - Parça ٣", "Yedek - Parça ٣ - Parça 2"},  // Arabic-Indic digit
        {" Yedek  - Parça 1", " Yedek  - Parça 2"},
    };
    for (const auto& [title, next] : cases) EXPECT_EQ(GoogleAlbumManager::nextPartTitle(title), next) << title;
}

class GoogleAlbumManagerTest : public ::testing::Test {
protected:
    // Reads the defaults store and not the manager, so a check sees what was really persisted. A
    // missing key gives an empty list; text that does not parse throws and fails the test.
    std::vector<GoogleAlbum> cache() {
        const auto stored = defaults_.string(std::string(GoogleAlbumManager::localCreatedAlbumsKey));
        if (!stored) return {};
        return json::parse(*stored).get<std::vector<GoogleAlbum>>();
    }
    // The value is one string holding JSON text, not a JSON array, which is the form cache()
    // expects.
    void setCache(const std::vector<GoogleAlbum>& albums) {
        defaults_.setValue(std::string(GoogleAlbumManager::localCreatedAlbumsKey), json(albums).dump());
    }
    // Keeps the order of the albums, so comparing ids also checks the order of the list.
    static std::vector<std::string> ids(const std::vector<GoogleAlbum>& albums) {
        std::vector<std::string> out;
        for (const auto& a : albums) out.push_back(a.id);
        return out;
    }

    // Members are destroyed from the bottom up, so the manager goes before the tokens, server and
    // defaults it was given, and the directory goes last.
    test::TempDir dir_;
    UserDefaults defaults_{dir_.path() / "defaults.json"};
    FakeGoogleServer server_;
    std::unique_ptr<FixedTokens> tokens_;
    std::unique_ptr<GoogleAlbumManager> manager_;

    // Signs in with the scopes not withheld so far.
    void signIn() {
        tokens_ = std::make_unique<FixedTokens>(server_.grantTokens().accessToken);
        manager_ = std::make_unique<GoogleAlbumManager>(HttpClient::shared(), *tokens_, defaults_, server_.endpoints());
    }
};

TEST_F(GoogleAlbumManagerTest, ListsOwnSharedAndCachedAlbumsPageByPageEachOnce) {
    std::vector<std::string> own;
    // At 50 albums a page, 60 albums need two pages. Counts rise by 100, so album 0 holds 0 items
    // and album 59 holds 5900.
    for (int i = 0; i < 60; ++i) own.push_back(server_.addAlbum("Albüm " + std::to_string(i), i * 100));
    const std::string sharedID = server_.addAlbum("Ortak", 5, /*shared=*/true);
    // One cached entry repeats the first own album with stale fields, and the other is unknown to
    // the server, so both sides of the merge are exercised.
    setCache({GoogleAlbum{own[0], "eski ad", std::nullopt, "1"}, GoogleAlbum{"only-cached", "Yerel", std::nullopt, "7"}});
    signIn();

    const auto albums = manager_->listAlbums();

    // The order is part of the contract: own albums, then shared ones, then those found only in
    // the cache.
    std::vector<std::string> expected = own;
    expected.push_back(sharedID);
    expected.push_back("only-cached");
    EXPECT_EQ(ids(albums), expected);
    EXPECT_EQ(albums[0].title, "Albüm 0");  // the API's fields win over the cache's
    // Album 0 comes back without a count, and the cached "1" does not fill the gap: the listed
    // album replaces the cached one as a whole.
    EXPECT_EQ(albums[0].mediaItemsCount, std::nullopt);
    EXPECT_EQ(albums[59].mediaItemsCount, "5900");
    EXPECT_TRUE(albums[59].productUrl.has_value());
    EXPECT_FALSE(manager_->hasInsufficientScopes());
    // The merged list is written back, so the album known only to the cache survives the listing.
    EXPECT_EQ(cache(), albums);

    const auto pages = server_.requests("/v1/albums");
    ASSERT_EQ(pages.size(), 2u);
    for (const auto& page : pages) {
        EXPECT_EQ(page.queryItem("pageSize"), "50");
        EXPECT_EQ(page.queryItem("excludeNonAppCreatedData"), std::nullopt);
        EXPECT_EQ(page.header("Authorization"), "Bearer " + tokens_->validAccessToken());
    }
    EXPECT_EQ(pages[0].queryItem("pageToken"), std::nullopt);
    EXPECT_TRUE(pages[1].queryItem("pageToken").has_value());
}

TEST_F(GoogleAlbumManagerTest, APageThatFailsEndsOnlyThatListsPaging) {
    // First page canned: one album with a numeric count, one without a title; the second page fails.
    server_.answerNext("/v1/albums", 200,
                       R"({"albums":[{"id":"a1","title":"Bir","mediaItemsCount":42},{"id":"a2"}],
                           "nextPageToken":"next/page&x=1"})");
    // Canned answers are used up in order, so the first page gets the 200 and the second this 500.
    server_.answerNext("/v1/albums", 500, R"({"error":{"code":500}})");
    const std::string sharedID = server_.addAlbum("Ortak", 0, true);
    signIn();

    const auto albums = manager_->listAlbums();

    // "a2" is left out because it has no title. "a1" stays although the next page failed, and the
    // shared list is still fetched.
    EXPECT_EQ(ids(albums), (std::vector<std::string>{"a1", sharedID}));
    EXPECT_EQ(albums[0].mediaItemsCount, "42");
    // The page token travels as one query item, whatever it holds.
    EXPECT_EQ(server_.requests("/v1/albums")[1].queryItem("pageToken"), "next/page&x=1");
    // Without escaping, "&x=1" would split off and arrive as a query item of its own.
    EXPECT_EQ(server_.requests("/v1/albums")[1].queryItem("x"), std::nullopt);
}

TEST_F(GoogleAlbumManagerTest, A403ListsAgainWithOnlyAppCreatedData) {
    server_.withholdScope(kReadOnlyScope);
    // Google before its 2025 scope change: the unfiltered list refused to an app-created-data grant.
    server_.answerNext("/v1/albums", 403, R"({"error":{"code":403,"status":"PERMISSION_DENIED"}})");
    const std::string mine = server_.addAlbum("Uygulamanın", 3, false, /*appCreated=*/true);
    server_.addAlbum("Kullanıcının", 3, false, /*appCreated=*/false);
    signIn();

    const auto albums = manager_->listAlbums();

    EXPECT_EQ(ids(albums), std::vector<std::string>{mine});
    EXPECT_TRUE(manager_->hasInsufficientScopes());
    const auto own = server_.requests("/v1/albums");
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].queryItem("excludeNonAppCreatedData"), std::nullopt);
    EXPECT_EQ(own[1].queryItem("excludeNonAppCreatedData"), "true");
    const auto shared = server_.requests("/v1/sharedAlbums");
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].queryItem("excludeNonAppCreatedData"), "true");
}

TEST_F(GoogleAlbumManagerTest, AnUnreadableCacheCountsAsEmptyAndIsReplaced) {
    // The second value holds a good entry before a bad one: a partly readable cache is dropped
    // whole, so "x" must not appear. The third is not text at all.
    const std::vector<json> unreadable{
        "not json",
        R"([{"id":"x","title":"ok"},{"id":1,"title":"bad"}])",
        json::array({"not text"}),
    };
    const std::string listed = server_.addAlbum("Listelenen");
    signIn();
    for (const auto& value : unreadable) {
        SCOPED_TRACE(value.dump());
        // Written directly because setCache() could only store well-formed album lists.
        defaults_.setValue(std::string(GoogleAlbumManager::localCreatedAlbumsKey), value);
        EXPECT_EQ(ids(manager_->listAlbums()), std::vector<std::string>{listed});
        EXPECT_EQ(ids(cache()), std::vector<std::string>{listed});
    }
}

TEST_F(GoogleAlbumManagerTest, CreatedAlbumBecomesTheTargetAndEntersTheCacheOnce) {
    signIn();
    const auto created = manager_->createAlbum("Tatil 2024");

    const auto request = server_.requests("/v1/albums").back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(json::parse(request.body), json::parse(R"({"album":{"title":"Tatil 2024"}})"));
    ASSERT_GE(request.headers.size(), 2u);
    std::vector<std::string> names;
    // Collecting matches in a list makes a header that is missing, sent twice or out of order show
    // up in the comparison.
    for (const auto& [name, value] : request.headers)
        if (name == "Authorization" || name == "Content-Type") names.push_back(name + ": " + value);
    EXPECT_EQ(names, (std::vector<std::string>{"Authorization: Bearer " + tokens_->validAccessToken(),
                                               "Content-Type: application/json"}));
    EXPECT_EQ(created.title, "Tatil 2024");
    EXPECT_EQ(manager_->targetAlbumID(), created.id);
    EXPECT_EQ(manager_->targetAlbumTitle(), "Tatil 2024");
    EXPECT_EQ(cache(), std::vector<GoogleAlbum>{created});

    // Google answers an id already cached: the cache stays, the target is still written.
    manager_->setTargetAlbumID(std::nullopt);
    // The answer repeats the first album's id under another title, so the cache keeps "Tatil 2024"
    // while the target title becomes the new one. The target was cleared just before, so it can
    // only come from this creation.
    server_.answerNext("/v1/albums", 200, json{{"id", created.id}, {"title", "Başka ad"}}.dump());
    manager_->createAlbum("Başka ad");
    EXPECT_EQ(cache(), std::vector<GoogleAlbum>{created});
    EXPECT_EQ(manager_->targetAlbumID(), created.id);
    EXPECT_EQ(manager_->targetAlbumTitle(), "Başka ad");
}

TEST_F(GoogleAlbumManagerTest, FailedCreationStoresNothing) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    };
    // Only status 200 counts as success: 201 fails even with a complete body. A 200 must also
    // carry a JSON object with an id.
    const std::vector<Case> cases{
        {500, R"({"error":{"code":500}})", "[Album] HTTP 500"},
        {201, R"({"id":"x","title":"t"})", "[Album] HTTP 201"},
        {200, R"({"title":"no id"})", "[Album] Geçersiz API yanıtı"},
        {200, R"(["id","title"])", "[Album] Geçersiz API yanıtı"},
        {200, "not json", "[Album] Geçersiz API yanıtı"},
    };
    signIn();
    // A target is set beforehand so that each failure can be seen to leave it alone.
    manager_->setTargetAlbumID("before");
    manager_->setTargetAlbumTitle("Önceki");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server_.answerNext("/v1/albums", c.status, c.body);
        try {
            manager_->createAlbum("Yeni");
            // Reached only if nothing was thrown. It does not end the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "creation succeeded";
        } catch (const AlbumError& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        EXPECT_EQ(manager_->targetAlbumID(), "before");
        EXPECT_EQ(manager_->targetAlbumTitle(), "Önceki");
        EXPECT_TRUE(cache().empty());
    }
}

TEST_F(GoogleAlbumManagerTest, NextPartAlbumIsNamedAfterTheTarget) {
    signIn();
    // No target title is stored yet, so the name is built from "Yedek".
    EXPECT_EQ(manager_->createAndSelectNextPartAlbum().title, "Yedek - Parça 2");
    // Only the stored title changes here, not the target id, which shows that the next name comes
    // from that title: part 9 leads to part 10.
    manager_->setTargetAlbumTitle("Tatil - Parça 9");
    const auto next = manager_->createAndSelectNextPartAlbum();
    EXPECT_EQ(next.title, "Tatil - Parça 10");
    EXPECT_EQ(manager_->targetAlbumID(), next.id);
    EXPECT_EQ(server_.album(next.id)->title, "Tatil - Parça 10");
}

TEST_F(GoogleAlbumManagerTest, ClearingTheTargetRemovesItsTitleToo) {
    signIn();
    EXPECT_FALSE(manager_->autoRolloverOnLimit());
    EXPECT_FALSE(manager_->stopAtLimit());
    manager_->setTargetAlbumID("a");
    manager_->setTargetAlbumTitle("A");
    manager_->setTargetAlbumID(std::nullopt);
    EXPECT_EQ(manager_->targetAlbumID(), std::nullopt);
    EXPECT_EQ(manager_->targetAlbumTitle(), std::nullopt);
    // Looks for the key itself, since an empty title left in the store would not count as removed.
    EXPECT_EQ(defaults_.value(std::string(GoogleAlbumManager::targetAlbumTitleKey)), std::nullopt);
}

} // namespace
} // namespace tarnwell
