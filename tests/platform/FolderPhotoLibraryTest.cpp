/*
 * Runs FolderPhotoLibrary on real files in a temporary home directory. The fixture replaces what
 * would need a user or real photo metadata with callbacks: the facts of a file, the choice of root
 * and the consent to delete. Tests put files in the pictures folder, fetch assets, change the
 * files behind the library's back and check which identifiers, exports, notices or deletions
 * follow. Authorization and root live in the shared UserDefaults, and the index outlives a library
 * object, so building a second library acts as a restart.
 */
#include "platform/FolderPhotoLibrary.h"
#include "platform/UserDefaults.h"
#include "support/FileBytes.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Facts = FolderPhotoLibrary::FileFacts;
using test::readBytes;

std::chrono::system_clock::time_point day(int year, int month, int dayOfMonth) {
    // Midnight UTC at the start of that day.
    return std::chrono::sys_days(std::chrono::year(year) / month / dayOfMonth);
}

// "<UUID>/L0/001" with an upper-case version-4 UUID.
bool isAssetIdentifier(const std::string& id) {
    // 36 characters of UUID and 7 of "/L0/001" make 43. Index 14 is the first digit of the third
    // group, which holds the UUID version. The length is tested first, so the indexing here and
    // below stays inside the string.
    if (id.size() != 43 || id.substr(36) != "/L0/001" || id[14] != '4') return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : std::string_view("0123456789ABCDEF").find(id[i]) == std::string_view::npos) return false;
    }
    return true;
}

// Keeps the order, so comparing two of these lists compares the sorting of the assets as well.
std::vector<std::string> identifiersOf(const std::vector<PhotoAsset>& assets) {
    std::vector<std::string> ids;
    for (const auto& a : assets) ids.push_back(a.localIdentifier);
    return ids;
}

// Collects change notices and lets a test wait for them.
class ChangeRecorder {
public:
    // May run on a library thread while the test reads, hence the lock. The mutex makes this
    // object impossible to copy, so it is registered through std::ref and must outlive its
    // registration.
    void operator()(const PhotoLibraryChange& change) {
        std::lock_guard lock(mutex_);
        changes_.push_back(change);
        wake_.notify_all();
    }
    // Waits until the notices so far satisfy `done`; false after 10 seconds.
    bool waitFor(const std::function<bool(const std::vector<PhotoLibraryChange>&)>& done) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait too, so notices that came earlier count.
        // `done` runs with the mutex held: it must use the list it is given, since calling
        // changes() or inserted() from it would lock the mutex twice.
        return wake_.wait_for(lock, 10s, [&] { return done(changes_); });
    }
    std::vector<PhotoLibraryChange> changes() {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller can go through it without the lock while more notices
        // arrive.
        return changes_;
    }
    std::vector<PhotoAsset> inserted() {
        std::vector<PhotoAsset> all;
        // Joins the insertions of all notices without removing duplicates, so an asset announced
        // twice raises the count and fails the tests on size.
        for (const auto& c : changes()) all.insert(all.end(), c.inserted.begin(), c.inserted.end());
        return all;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<PhotoLibraryChange> changes_;
};

class FolderPhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the library is built, so that tests start with access and no question to the
        // user.
        defaults.setValue(FolderPhotoLibrary::kAuthorizationKey, "authorized");
        library = makeLibrary();
    }

    // Libraries made here share the fixture's defaults, clock and callbacks. The callbacks capture
    // `this`, so no library may outlive the fixture.
    std::unique_ptr<FolderPhotoLibrary> makeLibrary() {
        FolderPhotoLibrary::Options options;
        options.readFacts = [this](const fs::path& file) {
            std::lock_guard lock(mutex);
            ++factReads;
            // Looked up by bare file name, so files of the same name in different folders share
            // their facts. A name not in the map gives empty facts, meaning no date and no
            // location.
            auto it = facts.find(file.filename().string());
            return it == facts.end() ? Facts{} : it->second;
        };
        // An empty chosenRoot stands for a user who closes the question without choosing.
        options.chooseRoot = [this](const fs::path& suggested) {
            suggestedRoots.push_back(suggested);
            return chosenRoot;
        };
        options.confirmDeletion = [this](const std::vector<fs::path>& files) {
            // Recorded before the answer is given, so refused requests are counted too.
            confirmations.push_back(files);
            return allowDeletion;
        };
        return std::make_unique<FolderPhotoLibrary>(defaults, clock, options);
    }

    fs::path put(const fs::path& relative, const std::string& bytes = "photo bytes") {
        const fs::path file = home.pictures() / relative;
        fs::create_directories(file.parent_path());
        // Replaces an existing file's content. The temporary stream is closed at the end of this
        // statement, so the bytes are in the file when put returns.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Gives the first asset whose first resource has this file name. With no match it marks the
    // test failed and returns an empty asset, so the test goes on with that.
    PhotoAsset assetNamed(const std::vector<PhotoAsset>& assets, const std::string& name) {
        for (const auto& a : assets) {
            const auto resources = library->resources(a);
            if (!resources.empty() && resources.front().originalFilename == name) return a;
        }
        ADD_FAILURE() << "no asset for " << name;
        return {};
    }

    // The order of members matters: `defaults` takes its path from `home`, and `library`, declared
    // last, is destroyed first, while the mutex, maps and flags its callbacks use still exist.
    test::TempHome home;
    UserDefaults defaults{home.path() / ".config/Tarnwell/defaults.json"};
    test::ManualClock clock;
    std::mutex mutex;  // guards facts and factReads (the reader runs on library threads too)
    std::map<std::string, Facts> facts;
    int factReads = 0;
    std::optional<fs::path> chosenRoot;
    std::vector<fs::path> suggestedRoots;
    bool allowDeletion = true;
    std::vector<std::vector<fs::path>> confirmations;
    std::unique_ptr<FolderPhotoLibrary> library;
};

TEST_F(FolderPhotoLibraryTest, AccessIsTheUsersChoiceOfRootAndRefusalIsDenied) {
    put("a.jpg");
    const std::vector<PhotoAsset> picturesAssets = library->fetchAllAssets();
    ASSERT_EQ(picturesAssets.size(), 1u);
    // The library must follow the stored value: the same object that just listed an asset now
    // reports no decision and lists nothing.
    defaults.remove(FolderPhotoLibrary::kAuthorizationKey);
    EXPECT_EQ(library->authorizationStatus(), PhotoAuthorizationStatus::notDetermined);
    EXPECT_TRUE(library->fetchAllAssets().empty());

    chosenRoot.reset();
    EXPECT_EQ(library->requestAuthorization(), PhotoAuthorizationStatus::denied);
    EXPECT_EQ(library->authorizationStatus(), PhotoAuthorizationStatus::denied);
    EXPECT_EQ(defaults.string(FolderPhotoLibrary::kAuthorizationKey), "denied");
    // A chosen folder that does not exist counts as a refusal, the same as no choice. An earlier
    // refusal does not keep the library from asking again.
    chosenRoot = home.path() / "no such folder";
    EXPECT_EQ(library->requestAuthorization(), PhotoAuthorizationStatus::denied);
    EXPECT_TRUE(library->fetchAllAssets().empty());

    const fs::path other = home.path() / "Photos";
    fs::create_directories(other);
    std::ofstream(other / "b.jpg") << "x";
    chosenRoot = other;
    EXPECT_EQ(library->requestAuthorization(), PhotoAuthorizationStatus::authorized);
    EXPECT_EQ(suggestedRoots.front(), home.pictures());
    EXPECT_EQ(library->root(), other);
    EXPECT_EQ(defaults.string(FolderPhotoLibrary::kRootKey), other.string());
    // A newly built library finds the access in the defaults, without asking.
    EXPECT_EQ(makeLibrary()->authorizationStatus(), PhotoAuthorizationStatus::authorized);
    ASSERT_EQ(library->fetchAllAssets().size(), 1u);
    // Files of the earlier root are no assets of this library any more.
    EXPECT_TRUE(library->fetchAssets(identifiersOf(picturesAssets)).empty());
    // The assets were fetched under the old root. Deleting them now must fail and leave the file
    // there alone.
    EXPECT_FALSE(library->deleteAssets(picturesAssets).ok);
    EXPECT_TRUE(fs::exists(home.pictures() / "a.jpg"));

    EXPECT_EQ(library->requestAuthorization(), PhotoAuthorizationStatus::authorized);
    EXPECT_EQ(suggestedRoots.size(), 3u);  // not asked again once authorised
}

TEST_F(FolderPhotoLibraryTest, AssetsAreTheMediaFilesOldestFirstWithTheirMetadata) {
    facts["a.jpg"] = {day(2020, 5, 1), PhotoLocation{41.0, 29.0, 12.0}};
    facts["b.MOV"] = {day(2019, 1, 2), std::nullopt};
    facts["s.heic"] = {day(2021, 3, 3), std::nullopt};
    put("a.jpg");
    put("b.MOV");
    put("c.png");  // no date: last
    put("Album/s.heic");
    // One example for each rule of exclusion: other file types, hidden files and folders, the
    // app's own staging folders, another program's library package, and trash folders.
    for (const char* ignored : {"notes.txt", ".hidden.jpg", ".cache/x.jpg", "TarnwellStaging_Permanent/x.jpg",
                                "TarnwellStaging-0/x.jpg", "Photos Library.photoslibrary/originals/x.jpg",
                                ".Trash-0/files/x.jpg", "$RECYCLE.BIN/x.jpg"}) {
        put(ignored);
    }
    fs::create_directories(home.path() / "elsewhere");
    std::ofstream(home.path() / "elsewhere/e.jpg") << "e";
    // Links are not followed. Otherwise a.jpg would appear twice, and e.jpg would come in from
    // outside the root.
    fs::create_symlink(home.pictures() / "a.jpg", home.pictures() / "link.jpg");
    fs::create_directory_symlink(home.path() / "elsewhere", home.pictures() / "linked folder");

    const std::vector<PhotoAsset> assets = library->fetchAllAssets();

    ASSERT_EQ(assets.size(), 4u);
    // By date: 2019, 2020, 2021, and the one without a date at the end. The order of names or of
    // creation here would differ.
    const std::vector<std::string> names = {"b.MOV", "a.jpg", "s.heic", "c.png"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_TRUE(isAssetIdentifier(assets[i].localIdentifier)) << assets[i].localIdentifier;
        const auto resources = library->resources(assets[i]);
        ASSERT_EQ(resources.size(), 1u);
        EXPECT_EQ(resources[0].originalFilename, names[i]);
        EXPECT_EQ(assets[i].mediaSubtypes, 0u);
    }
    EXPECT_EQ(assets[0].mediaType, PhotoMediaType::video);
    EXPECT_EQ(library->resources(assets[0])[0].type, PhotoResourceType::video);
    EXPECT_EQ(assets[1].mediaType, PhotoMediaType::image);
    EXPECT_EQ(library->resources(assets[1])[0].type, PhotoResourceType::photo);
    EXPECT_EQ(assets[1].creationDate, day(2020, 5, 1));
    ASSERT_TRUE(assets[1].location);
    EXPECT_EQ(assets[1].location->latitude, 41.0);
    EXPECT_FALSE(assets[3].creationDate);  // never the file system's time
    EXPECT_EQ(library->fetchAssets(identifiersOf(assets), true).front().localIdentifier, assets[0].localIdentifier);
}

TEST_F(FolderPhotoLibraryTest, IdentifiersStayAcrossReindexingAndMovesButNotContentChanges) {
    put("keep.jpg");
    put("move.jpg");
    put("edit.jpg", "before");
    put("gone.jpg");
    // The identifiers are noted before any file changes; the rest of the test compares against
    // these four.
    const std::vector<PhotoAsset> first = library->fetchAllAssets(false);
    ASSERT_EQ(first.size(), 4u);
    const PhotoAsset edit = assetNamed(first, "edit.jpg");
    const PhotoAsset gone = assetNamed(first, "gone.jpg");
    const PhotoAsset keep = assetNamed(first, "keep.jpg");
    const PhotoAsset move = assetNamed(first, "move.jpg");
    const int readsAfterFirstIndex = factReads;

    // The new library is built before the old one is destroyed. It must take identifiers and facts
    // from the stored index, so the count of fact reads stays the same.
    library = makeLibrary();  // a new process, the same index
    EXPECT_EQ(identifiersOf(library->fetchAllAssets(false)), identifiersOf(first));
    EXPECT_EQ(factReads, readsAfterFirstIndex);  // unchanged files are not read again

    fs::create_directories(home.pictures() / "Later");
    // A rename keeps the file itself and its bytes, so the asset is recognised under its new name
    // and folder.
    fs::rename(home.pictures() / "move.jpg", home.pictures() / "Later/moved.jpg");
    // Same path, other bytes: this has to be a new asset. The content grows from 6 to 13 bytes, so
    // the size shows the change even where file times are too coarse.
    put("edit.jpg", "after, longer");
    fs::remove(home.pictures() / "gone.jpg");
    const std::vector<PhotoAsset> second = library->fetchAllAssets(false);

    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(assetNamed(second, "keep.jpg").localIdentifier, keep.localIdentifier);
    EXPECT_EQ(assetNamed(second, "moved.jpg").localIdentifier, move.localIdentifier);
    EXPECT_NE(assetNamed(second, "edit.jpg").localIdentifier, edit.localIdentifier);
    EXPECT_TRUE(library->fetchAssets({edit.localIdentifier, gone.localIdentifier}).empty());
    EXPECT_EQ(library->fetchAssets({move.localIdentifier}).size(), 1u);
}

TEST_F(FolderPhotoLibraryTest, AMissingRootGivesNothingAndKeepsTheIndex) {
    put("a.jpg");
    const auto before = library->fetchAllAssets();
    ASSERT_EQ(before.size(), 1u);
    // Moving the folder away acts like a drive that was unplugged. If the library took the missing
    // root for a folder whose files were all deleted, it would drop the index, and the photos
    // would come back with new identifiers.
    fs::rename(home.pictures(), home.path() / "unplugged");
    EXPECT_TRUE(library->fetchAllAssets().empty());
    EXPECT_TRUE(library->fetchAssets({before[0].localIdentifier}).empty());
    fs::rename(home.path() / "unplugged", home.pictures());
    EXPECT_EQ(identifiersOf(library->fetchAllAssets()), identifiersOf(before));
}

TEST_F(FolderPhotoLibraryTest, SubFoldersAreAlbumsAndFoldersOfFoldersAreLists) {
    // f1.jpg is given the later date, so the order f2, f1 expected below can come only from the
    // dates, not from the names.
    facts["f1.jpg"] = {day(2022, 2, 2), std::nullopt};
    facts["f2.jpg"] = {day(2021, 1, 1), std::nullopt};
    put("top.jpg");
    put("Family/f1.jpg");
    put("Family/f2.jpg");
    put("Travel/t.jpg");
    put("Travel/Paris/p.jpg");
    put("Travel/Rome/r1.jpg");
    put("Travel/Rome/r2.mp4");
    fs::create_directories(home.pictures() / "Empty");
    fs::create_directories(home.pictures() / ".hidden album");

    const auto titlesAndCounts = [](const std::vector<PhotoCollection>& collections) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& c : collections) out.emplace_back(c.localizedTitle.value_or("?"), c.estimatedAssetCount);
        return out;
    };
    using Pairs = std::vector<std::pair<std::string, std::int64_t>>;
    const auto albums = library->fetchAssetCollections(kCollectionTypeAlbum, kAlbumSubtypeRegular);
    // Each folder counts just its own files: Travel has 1, t.jpg, and not the three in Paris and
    // Rome. Folders of the top level come before the nested ones. top.jpg lies in the root and
    // belongs to no album, and the hidden folder is left out.
    EXPECT_EQ(titlesAndCounts(albums), (Pairs{{"Empty", 0}, {"Family", 2}, {"Travel", 1}, {"Paris", 1}, {"Rome", 2}}));
    for (const auto& a : albums) {
        EXPECT_EQ(a.kind, PhotoCollectionKind::assetCollection);
        EXPECT_EQ(a.subtype, kAlbumSubtypeRegular);
    }
    EXPECT_TRUE(library->fetchAssetCollections(kCollectionTypeSmartAlbum, kSubtypeAny).empty());
    EXPECT_TRUE(library->fetchAssetCollections(kCollectionTypeAlbum, kAlbumSubtypeCloudShared).empty());

    // Travel is the one folder with folders inside, so it is the one list.
    const auto lists = library->fetchCollectionLists(kCollectionListTypeFolder, kSubtypeAny);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].kind, PhotoCollectionKind::collectionList);
    EXPECT_EQ(lists[0].localizedTitle, "Travel");
    EXPECT_EQ(titlesAndCounts(library->fetchCollectionsInList(lists[0].localIdentifier)),
              (Pairs{{"Paris", 1}, {"Rome", 2}}));

    const auto top = library->fetchTopLevelUserCollections();
    ASSERT_EQ(top.size(), 4u);  // Empty, Family, Travel as album and as list
    // Travel appears twice under different identifiers: as an album it holds t.jpg, as a list it
    // holds Paris and Rome. Asking for the assets of the list's identifier therefore gives
    // nothing.
    EXPECT_EQ(top[2].localIdentifier, albums[2].localIdentifier);
    EXPECT_EQ(top[3].localIdentifier, lists[0].localIdentifier);

    // Identifiers are kept; an album's assets are its own files, oldest first.
    const std::string family = albums[1].localIdentifier;
    EXPECT_EQ(library->fetchAssetCollections(kCollectionTypeAlbum, kSubtypeAny)[1].localIdentifier, family);
    const auto familyAssets = library->fetchAssetsInCollection(family);
    ASSERT_EQ(familyAssets.size(), 2u);
    EXPECT_EQ(library->resources(familyAssets[0])[0].originalFilename, "f2.jpg");
    // An unknown identifier is passed over; the known one beside it is still found.
    EXPECT_EQ(titlesAndCounts(library->fetchAssetCollectionsWithIdentifiers({"nope", family})), (Pairs{{"Family", 2}}));
    EXPECT_TRUE(library->fetchAssetsInCollection("nope").empty());
    EXPECT_TRUE(library->fetchAssetsInCollection(lists[0].localIdentifier).empty());
}

TEST_F(FolderPhotoLibraryTest, OddFileNamesAreAssetsAndExportByteForByte) {
    // Bytes that are not UTF-8, a line break, a name of 251 + 4 = 255 bytes, the usual Linux
    // limit, and letters outside ASCII with an upper-case extension. The library must hand the
    // names back unchanged.
    const std::vector<std::string> names = {"bad \xFF\xFE bytes.jpg", "two\nlines.jpg", std::string(251, 'x') + ".jpg",
                                            "Çağrı ışık.JPG"};
    for (const auto& name : names) put(name, "content of " + name);
    const auto assets = library->fetchAllAssets();
    ASSERT_EQ(assets.size(), names.size());
    const fs::path staging = home.path() / "staging";
    fs::create_directories(staging);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const PhotoAsset asset = assetNamed(assets, name);
        const auto resource = library->resources(asset).at(0);
        EXPECT_EQ(resource.originalFilename, name);
        const auto result = library->exportResource(asset, resource, staging / "copy");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(readBytes(staging / "copy"), "content of " + name);
        // The next export uses the same target, and a file already there would make it fail.
        fs::remove(staging / "copy");
    }
}

TEST_F(FolderPhotoLibraryTest, ExportCopiesAndNeverLinksOrTouchesTheOriginal) {
    // 3 MiB and 17 bytes, so a copy made in blocks ends with a short one.
    const std::string bytes(3 * 1024 * 1024 + 17, 'p');
    const fs::path original = put("big.jpg", bytes);
    const fs::path staging = home.path() / "staging";
    fs::create_directories(staging);
    const auto asset = library->fetchAllAssets().at(0);
    struct stat before {};
    ::stat(original.c_str(), &before);

    const auto result = library->exportResource(asset, library->resources(asset)[0], staging / "out.jpg");

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(readBytes(staging / "out.jpg"), bytes);
    struct stat copy {}, after {};
    ::stat((staging / "out.jpg").c_str(), &copy);
    ::stat(original.c_str(), &after);
    // A different inode means the export is no hard link, and the original's link count of 1
    // confirms it. The unchanged modification time shows that the original was not written to.
    EXPECT_NE(copy.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // The export is the only entry, so no temporary file was left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(staging), fs::directory_iterator()), 1);
    // The copy is its own file: rewriting it leaves the original as it was.
    std::ofstream(staging / "out.jpg", std::ios::binary | std::ios::in) << "XX";
    EXPECT_EQ(readBytes(original), bytes);
}

TEST_F(FolderPhotoLibraryTest, AFailedExportLeavesNoFileAndNamesTheReason) {
    put("changed.jpg", "one");
    put("vanished.jpg");
    put("big.jpg", std::string(200'000, 'b'));
    put("taken.jpg");
    const auto assets = library->fetchAllAssets();
    const fs::path staging = home.path() / "staging";
    fs::create_directories(staging);
    std::ofstream(staging / "taken.jpg") << "someone else's";
    // Done after fetchAllAssets, so that the assets still describe the old files: changed.jpg
    // grows from 3 to 8 bytes, and vanished.jpg is gone.
    put("changed.jpg", "one more");
    fs::remove(home.pictures() / "vanished.jpg");

    struct Case {
        const char* name;
        const char* reason;
        bool fileSizeLimit;
    };
    const std::vector<Case> cases = {
        {"changed.jpg", "changed since it was indexed", false},
        {"vanished.jpg", "no longer in the photo library", false},
        {"big.jpg", "too large", true},  // the way a full disk shows: the write fails part way
        {"taken.jpg", "in the way", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoAsset asset = assetNamed(assets, c.name);
        rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Writing past the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with an error the library can report.
        const auto old = std::signal(SIGXFSZ, SIG_IGN);
        if (c.fileSizeLimit) {
            rlimit small = saved;
            // big.jpg has 200,000 bytes, so the copy fails after the first 65,536. Only the soft
            // limit is lowered, because an ordinary process could not raise the hard one again.
            // The limit covers the whole process, so it is restored right after the export, before
            // the checks.
            small.rlim_cur = 65536;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        const auto result = library->exportResource(asset, library->resources(asset).at(0), staging / c.name);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old);

        EXPECT_FALSE(result.ok);
        // The message must name the file as well as the reason.
        EXPECT_NE(result.error.find(c.name), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(staging)) left.push_back(entry.path().filename().string());
    // Half-written copies are removed, but taken.jpg was there before the export: cleaning up must
    // not delete or overwrite a file the export did not create.
    EXPECT_EQ(left, std::vector<std::string>{"taken.jpg"});
    EXPECT_EQ(readBytes(staging / "taken.jpg"), "someone else's");
    EXPECT_EQ(readBytes(home.pictures() / "big.jpg"), std::string(200'000, 'b'));
}

TEST_F(FolderPhotoLibraryTest, ChangeNoticesFollowTheFolderWhileObserved) {
    put("Album/old.jpg");
    const auto initial = library->fetchAllAssets();
    ChangeRecorder recorder;
    auto token = library->registerChangeObserver(std::ref(recorder));

    // A file written slowly counts once it is closed, once.
    {
        std::ofstream slow(home.pictures() / "Album/slow.jpg", std::ios::binary);
        // The flush brings the first half into the file while it is still open. The pause then
        // gives a notice time to arrive that must not come before the file is closed.
        slow << std::string(100'000, 's') << std::flush;
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(recorder.changes().empty());
        slow << std::string(100'000, 't');
    }
    ASSERT_TRUE(recorder.waitFor([](const auto& c) { return !c.empty(); }));
    auto inserted = recorder.inserted();
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(library->resources(inserted[0]).at(0).originalFilename, "slow.jpg");
    EXPECT_EQ(library->fetchAssets({inserted[0].localIdentifier}).size(), 1u);

    // Moved in from outside the library, and a folder copied in whole.
    std::ofstream(home.path() / "outside.mp4") << "video";
    // The files are finished outside and then renamed in, so they arrive without being written or
    // closed inside the root.
    fs::rename(home.path() / "outside.mp4", home.pictures() / "Album/inside.mp4");
    fs::create_directories(home.path() / "Trip");
    std::ofstream(home.path() / "Trip/t1.jpg") << "1";
    std::ofstream(home.path() / "Trip/t2.jpg") << "2";
    fs::rename(home.path() / "Trip", home.pictures() / "Trip");
    // How the library groups insertions into notices is left open, so they are added up: slow.jpg,
    // inside.mp4, t1.jpg and t2.jpg make 4. With old.jpg the library then holds 5.
    ASSERT_TRUE(recorder.waitFor([](const auto& c) {
        std::size_t count = 0;
        for (const auto& change : c) count += change.inserted.size();
        return count == 4;
    }));
    EXPECT_EQ(library->fetchAllAssets().size(), 5u);

    // Renamed inside the library: the same asset; deleted: removed.
    const std::size_t before = recorder.changes().size();
    fs::rename(home.pictures() / "Album/old.jpg", home.pictures() / "Album/renamed.jpg");
    fs::remove(home.pictures() / "Trip/t1.jpg");
    ASSERT_TRUE(recorder.waitFor([&](const auto& c) {
        std::size_t changed = 0, removed = 0;
        for (std::size_t i = before; i < c.size(); ++i) {
            changed += c[i].changed.size();
            removed += c[i].removedIdentifiers.size();
        }
        return changed == 1 && removed == 1;
    }));
    // Still 4: the rename was reported as a change, not as a removal and a new asset.
    EXPECT_EQ(recorder.inserted().size(), 4u);
    EXPECT_EQ(library->fetchAssets({initial[0].localIdentifier}).size(), 1u);

    // Files the library never shows bring no notices; after unregistering nothing comes.
    put("TarnwellStaging_Permanent/x.jpg");
    put(".tmp.jpg");
    put("readme.txt");
    library->unregisterChangeObserver(token);
    put("Album/late.jpg");
    // Nothing can be waited for when nothing should come, so the test allows a fixed time for a
    // stray notice.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.inserted().size(), 4u);
}

TEST_F(FolderPhotoLibraryTest, DeletionMovesConfirmedFilesToTheTrash) {
    // Two files with the same name must both fit in one trash folder. Their different contents
    // tell them apart there.
    put("IMG_1.jpg", "one");
    put("Album/IMG_1.jpg", "two");
    put("keep.jpg");
    const auto assets = library->fetchAllAssets(false);
    ASSERT_EQ(assets.size(), 3u);
    std::vector<PhotoAsset> doomed;
    for (const auto& a : assets) {
        if (library->resources(a).at(0).originalFilename == "IMG_1.jpg") doomed.push_back(a);
    }
    ASSERT_EQ(doomed.size(), 2u);
    const fs::path trash = home.path() / ".local/share/Trash";

    allowDeletion = false;
    const auto refused = library->deleteAssets(doomed);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, FolderPhotoLibrary::kDeletionRefused);
    EXPECT_TRUE(fs::exists(home.pictures() / "IMG_1.jpg"));
    EXPECT_TRUE(fs::exists(home.pictures() / "Album/IMG_1.jpg"));
    // A refusal must leave no trace: not even the trash folder is created.
    EXPECT_FALSE(fs::exists(trash));

    allowDeletion = true;
    const auto done = library->deleteAssets(doomed);
    ASSERT_TRUE(done.ok) << done.error;
    // One question for each call, the refused and the allowed one; the second lists both files
    // together.
    ASSERT_EQ(confirmations.size(), 2u);
    EXPECT_EQ(confirmations[1].size(), 2u);
    EXPECT_FALSE(fs::exists(home.pictures() / "IMG_1.jpg"));
    EXPECT_FALSE(fs::exists(home.pictures() / "Album/IMG_1.jpg"));
    EXPECT_TRUE(fs::exists(home.pictures() / "keep.jpg"));
    std::set<std::string> trashed;
    // Compared by content, because which of the two keeps its name in the trash is not fixed.
    for (const auto& entry : fs::directory_iterator(trash / "files")) trashed.insert(readBytes(entry.path()));
    EXPECT_EQ(trashed, (std::set<std::string>{"one", "two"}));
    EXPECT_TRUE(fs::exists(trash / "info/IMG_1.jpg.trashinfo"));
    // The second file of a name gets a number before its extension, and its .trashinfo entry
    // follows the new name.
    EXPECT_TRUE(fs::exists(trash / "info/IMG_1.2.jpg.trashinfo"));
    EXPECT_TRUE(library->fetchAssets(identifiersOf(doomed)).empty());
    EXPECT_EQ(library->fetchAllAssets().size(), 1u);

    // A file whose bytes changed after it was recorded is another asset: never deleted for this one.
    const PhotoAsset keep = assetNamed(library->fetchAllAssets(), "keep.jpg");
    put("keep.jpg", "edited since the backup");
    const auto stale = library->deleteAssets({keep});
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.error, FolderPhotoLibrary::kNothingToDelete);
    EXPECT_EQ(readBytes(home.pictures() / "keep.jpg"), "edited since the backup");
    // Still 2: when no file is left to delete, the user is not asked at all.
    EXPECT_EQ(confirmations.size(), 2u);
}

} // namespace
} // namespace tarnwell
