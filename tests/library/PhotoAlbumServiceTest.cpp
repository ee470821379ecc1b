/*
 * Checks how the service merges albums reported by a Photos app script with those of the photo
 * library, and which assets it returns for a chosen source album. A test loads the canned script
 * runner and the in-memory library, calls the service, and compares titles, counts or asset ids.
 * The service is built once per test over the fixture's members, so data added later in the test
 * body still reaches it.
 */
#include "library/PhotoAlbumService.h"

#include "platform/UserDefaults.h"
#include "support/CannedScriptRunner.h"
#include "support/MemoryPhotoLibrary.h"
#include "support/TempHome.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unicode/locid.h>

namespace tarnwell {
namespace {
using test::CannedScriptRunner;
using test::MemoryPhotoLibrary;

// A missing title stands for an album without a name; the service has to supply one itself.
PhotoCollection album(const std::string& id, std::optional<std::string> title, int type = kCollectionTypeAlbum,
                      std::int64_t subtype = kAlbumSubtypeRegular, std::int64_t count = 3) {
    return PhotoCollection{id, PhotoCollectionKind::assetCollection, type, subtype, std::move(title), count};
}

// The day is counted from the clock's epoch, so day 1 is older than day 9.
PhotoAsset asset(const std::string& id, int day) {
    using namespace std::chrono;
    return PhotoAsset{id, PhotoMediaType::image, 0, system_clock::time_point(hours(24 * day)), std::nullopt};
}

class PhotoAlbumServiceTest : public ::testing::Test {
protected:
    PhotoAlbumServiceTest() : defaults(home.path() / "defaults.json"), service(library, scripts, defaults) {}

    std::vector<std::string> titles(const std::vector<LocalAlbumItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.title);
        return out;
    }

    // Members are built in this order: defaults needs the path from home, and service is given the
    // three members above it.
    test::TempHome home;
    MemoryPhotoLibrary library;
    CannedScriptRunner scripts;
    UserDefaults defaults;
    PhotoAlbumService service;
};

TEST_F(PhotoAlbumServiceTest, ParsesThePhotosAppAnswerLineByLine) {
    scripts.answer("repeat with a in albums",
                   ScriptResult::completion("A1:::Tatil:::12\nB2:::Aile:::x\n A3 ::: Okul ::: 7 \n"
                                            "A4::::::5\nA5:::Tek\nA6:::Eksi:::-3\n"));
    const auto items = service.performFetchLocalAlbums();

    // Six lines give four items: A4 has an empty title and A5 has no count field, so both are
    // dropped. A6 moves up to index 3.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, "photos_app_album:A1");
    EXPECT_EQ(items[0].estimatedCount, 12);
    EXPECT_EQ(items[1].estimatedCount, 0);  // "x" does not read as a count
    // The blanks around " A3 ::: Okul ::: 7 " are trimmed from id, title and count alike.
    EXPECT_EQ(items[2].id, "photos_app_album:A3");
    EXPECT_EQ(items[2].title, "Okul");
    EXPECT_EQ(items[2].estimatedCount, 7);
    EXPECT_EQ(items[3].estimatedCount, 0);  // negative counts are raised to 0
    EXPECT_TRUE(items[0].isSmartAlbum && items[0].isUserAlbum);
}

TEST_F(PhotoAlbumServiceTest, LibraryAlbumsFollowSortedAndGiveWayToPhotosAppTwins) {
    scripts.answer("repeat with a in albums", ScriptResult::completion("A1:::Tatil:::1\n"));
    // Differs from the Photos app's "Tatil" only in case, so this library album is the twin that
    // gives way.
    library.addCollection(album("c1", "tatil"));
    library.addCollection(album("c2", "b"));
    library.addCollection(album("c3", "A"));
    library.addCollection(album("c4", std::nullopt));
    library.addCollection(album("c5", "Hidden", kCollectionTypeSmartAlbum, 205));
    library.addCollection(album("c6", "Favoriler", kCollectionTypeSmartAlbum, 203));
    // An album inside a folder inside a folder is reached by several fetches but listed once.
    library.addCollection(PhotoCollection{"f1", PhotoCollectionKind::collectionList, kCollectionListTypeFolder, 0,
                                          "Klasör", 0});
    library.addCollection(PhotoCollection{"f2", PhotoCollectionKind::collectionList, kCollectionListTypeFolder, 0,
                                          "İç", 0},
                          {}, "f1");
    library.addCollection(album("c7", "c"), {}, "f2");

    const auto items = service.performFetchLocalAlbums();
    // The Photos app album leads although T sorts late; the library albums follow, sorted without
    // regard to case. The untitled c4 appears as "İsimsiz Albüm", and c5 with subtype 205 is left
    // out while c6 with 203 is listed.
    EXPECT_EQ(titles(items), (std::vector<std::string>{"Tatil", "A", "b", "c", "Favoriler", "İsimsiz Albüm"}));
    EXPECT_TRUE(items[4].isSmartAlbum);
    EXPECT_FALSE(items[4].isUserAlbum);
}

TEST_F(PhotoAlbumServiceTest, WithoutScriptingOnlyTheLibraryIsListed) {
    scripts.setFallback(ScriptResult::runFailure(SystemScriptRunner::kScriptingUnavailable));
    library.addCollection(album("c1", "Tatil"));
    EXPECT_EQ(titles(service.performFetchLocalAlbums()), std::vector<std::string>{"Tatil"});
}

TEST_F(PhotoAlbumServiceTest, NoAccessListsNothingAndKeepsTheCache) {
    library.addCollection(album("c1", "Tatil"));
    // No fetch has run yet, so this call has to fill the cache itself.
    ASSERT_EQ(service.cachedLocalAlbums().size(), 1u);
    library.setAuthorizationStatus(PhotoAuthorizationStatus::denied);
    EXPECT_TRUE(service.performFetchLocalAlbums().empty());
    EXPECT_EQ(service.cachedLocalAlbums().size(), 1u);
}

TEST_F(PhotoAlbumServiceTest, TurkishTitlesSortAsTheUserLocaleDoesIgnoringCase) {
    UErrorCode status = U_ZERO_ERROR;
    // The ICU default locale is shared by the whole process. It is put back before the comparison,
    // so a failed expectation cannot leave other tests sorting in Turkish.
    const icu::Locale previous = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    for (const char* t : {"Zeytin", "çiçek", "Şehir", "ılgaz", "Cami", "sahil"}) library.addCollection(album(t, t));
    const auto sorted = titles(service.performFetchLocalAlbums());
    icu::Locale::setDefault(previous, status);
    EXPECT_EQ(sorted, (std::vector<std::string>{"Cami", "çiçek", "ılgaz", "sahil", "Şehir", "Zeytin"}));
}

TEST_F(PhotoAlbumServiceTest, SourceAssetsComeOldestFirst) {
    // Added out of date order, so the ascending results below can only come from sorting.
    library.addAsset(asset("new", 9));
    library.addAsset(asset("old", 1));
    library.addAsset(asset("mid", 5));
    library.addCollection(album("trip", "Gezi"), {"new", "old"});
    // The blank line at the end of the answer must not turn into an asset id.
    scripts.answer("album id \"Q\\\"1\"", ScriptResult::completion("mid\nnew\n\n"));

    auto ids = [](const std::vector<PhotoAsset>& assets) {
        std::vector<std::string> out;
        for (const auto& a : assets) out.push_back(a.localIdentifier);
        return out;
    };
    EXPECT_EQ(ids(service.fetchAssets(std::nullopt)), (std::vector<std::string>{"old", "mid", "new"}));
    EXPECT_EQ(ids(service.fetchAssets("trip")), (std::vector<std::string>{"old", "new"}));
    // An unknown library album falls back to the whole library, unlike the Photos app album
    // further down, which stays empty when its script yields no ids.
    EXPECT_EQ(ids(service.fetchAssets("missing")), (std::vector<std::string>{"old", "mid", "new"}));
    // The album id reaches the script as one string literal, its quote escaped.
    EXPECT_EQ(ids(service.fetchAssets("photos_app_album:Q\"1")), (std::vector<std::string>{"mid", "new"}));
    EXPECT_TRUE(service.fetchAssets("photos_app_album:empty").empty());
}

TEST_F(PhotoAlbumServiceTest, ClearingTheSourceRemovesItsTitleToo) {
    service.setSelectedSourceAlbumID("trip");
    // The title has its own key, which the setter for the id must clear as well when it gets no
    // value.
    defaults.setValue(PhotoAlbumService::userDefaultsTitleKey, "Gezi");
    EXPECT_EQ(service.selectedSourceAlbumID(), "trip");
    service.setSelectedSourceAlbumID(std::nullopt);
    EXPECT_FALSE(service.selectedSourceAlbumID());
    EXPECT_FALSE(defaults.value(PhotoAlbumService::userDefaultsTitleKey));
}

} // namespace
} // namespace tarnwell
