/*
 * Tests FolderPhotoLibrary against real files in a temporary home: access, indexing, albums,
 * export, change notices and deletion. The fixture supplies the library's callbacks, so a test
 * steers the metadata, the chosen root and the answer to a deletion through plain members and
 * reads back what was asked and logged. Tests usually put files, fetch assets, alter the disk
 * behind the library's back and fetch again. The main thread through them is identity: which
 * changes let an asset keep its identifier and which make it a new one. Callbacks may run on
 * library threads, so facts, read counts and log lines share a mutex.
 */
#include "platform/FolderPhotoLibrary.h"
#include "platform/FolderScanner.h"
#include "platform/UserDefaults.h"
#include "support/FileBytes.h"
#include "support/ManualClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>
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

// Gives midnight UTC at the start of the date, independent of the machine's time zone.
std::chrono::system_clock::time_point day(int year, int month, int dayOfMonth) {
    return std::chrono::sys_days(std::chrono::year(year) / month / dayOfMonth);
}

// "<UUID>/L0/001" with an upper-case version-4 UUID.
bool isAssetIdentifier(const std::string& id) {
    // The length is 36 for the UUID plus 7 for "/L0/001". It has to be tested first: substr(36)
    // throws on a shorter string, and the indexing relies on it too.
    if (id.size() != 43 || id.substr(36) != "/L0/001" || id[14] != '4') return false;
    for (std::size_t i = 0; i < 36; ++i) {
        // Dashes at 8, 13, 18 and 23 split the UUID into groups of 8, 4, 4, 4 and 12. Lower-case
        // digits are not in the search string, so they fail.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : std::string_view("0123456789ABCDEF").find(id[i]) == std::string_view::npos) return false;
    }
    return true;
}

// Keeps the order of the assets, so comparing two results checks the sorting as well as the set.
std::vector<std::string> identifiersOf(const std::vector<PhotoAsset>& assets) {
    std::vector<std::string> ids;
    for (const auto& a : assets) ids.push_back(a.localIdentifier);
    return ids;
}

// Collects change notices and lets a test wait for them.
class ChangeRecorder {
public:
    void operator()(const PhotoLibraryChange& change) {
        std::lock_guard lock(mutex_);
        changes_.push_back(change);
        wake_.notify_all();
    }
    // Waits until the notices so far satisfy `done`; false after 10 seconds.
    bool waitFor(const std::function<bool(const std::vector<PhotoLibraryChange>&)>& done) {
        // The condition is tested before the first wait, so notices that arrived earlier count. It
        // runs with the mutex held: a condition that called changes() or inserted() on the same
        // recorder would lock the mutex twice and hang.
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, 10s, [&] { return done(changes_); });
    }
    // Returns a copy, so the caller can walk through it while further notices arrive.
    std::vector<PhotoLibraryChange> changes() {
        std::lock_guard lock(mutex_);
        return changes_;
    }
    // Collects from all notices since the start, not from the latest one, so the counts in a test
    // only grow.
    std::vector<PhotoAsset> inserted() {
        std::vector<PhotoAsset> all;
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
    // Stores the permission before the library is built, so tests start with access and no
    // question asked. The access test removes the key again to begin from scratch.
    void SetUp() override {
        defaults.setValue(FolderPhotoLibrary::kAuthorizationKey, "authorized");
        library = makeLibrary();
    }

    // Can be called repeatedly. Each library shares the same defaults and home folder, so a second
    // one stands for the program started anew on the same data.
    std::unique_ptr<FolderPhotoLibrary> makeLibrary() {
        FolderPhotoLibrary::Options options;
        // Looks facts up by file name without the folder, so files of the same name in two folders
        // share one entry. A name without an entry yields empty facts, that is, a photo without
        // date or place.
        options.readFacts = [this](const fs::path& file) {
            std::lock_guard lock(mutex);
            // Counting the calls lets a test prove that a rescan did not read unchanged files
            // again.
            ++factReads;
            auto it = facts.find(file.filename().string());
            return it == facts.end() ? Facts{} : it->second;
        };
        // An empty chosenRoot plays the user who cancels the dialog. The suggestion is recorded
        // either way, so the list's size tells how often the user was asked.
        options.chooseRoot = [this](const fs::path& suggested) {
            suggestedRoots.push_back(suggested);
            return chosenRoot;
        };
        // Records the request before answering, so refused deletions are counted too.
        options.confirmDeletion = [this](const std::vector<fs::path>& files) {
            confirmations.push_back(files);
            return allowDeletion;
        };
        options.log = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            logLines.push_back(line);
        };
        return std::make_unique<FolderPhotoLibrary>(defaults, clock, options);
    }

    // Writing to an existing file truncates it in place: path and inode stay, while content and
    // usually size change. Tests use a second put as an ordinary edit.
    fs::path put(const fs::path& relative, const std::string& bytes = "photo bytes") {
        const fs::path file = home.pictures() / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    // Returns the first match, so it is meant for names that occur once. ASSERT macros cannot be
    // used in a function that returns a value; ADD_FAILURE marks the test as failed and an empty
    // asset is returned.
    PhotoAsset assetNamed(const std::vector<PhotoAsset>& assets, const std::string& name) {
        for (const auto& a : assets) {
            const auto resources = library->resources(a);
            if (!resources.empty() && resources.front().originalFilename == name) return a;
        }
        ADD_FAILURE() << "no asset for " << name;
        return {};
    }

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
    std::vector<std::string> logLines;  // guarded by mutex
    // Declared last and so destroyed first. The callbacks capture the fixture, and the library's
    // threads may still use the mutex, maps and lists above until it is gone.
    std::unique_ptr<FolderPhotoLibrary> library;
};

// Writes `bytes` over the file and sets its modification time back, as tools that keep time
// stamps do; only the change time tells. Waits first so that the change time surely moves.
void editKeepingTimes(const fs::path& file, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    std::this_thread::sleep_for(20ms);
    // Opening with in keeps the file from being truncated, so the new text must be as long as the
    // old one for the size to stay the same: "original" and "ORIGINAL" are both 8 bytes.
    std::ofstream(file, std::ios::binary | std::ios::in) << bytes;
    // Restoring these stamps moves the change time itself, since the kernel sets that one and
    // offers no call to choose it.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// While alive, this thread does without root's overrides of file permissions, so that a folder
// of mode 000 cannot be read whoever runs the test (capabilities are per thread).
class WithoutPermissionOverrides {
public:
    WithoutPermissionOverrides() {
        ::syscall(SYS_capget, &header_, saved_);
        // Works on a copy; saved_ must keep the original sets for the destructor.
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Only the effective set is reduced. The permitted set still holds both capabilities, and
        // without that the destructor could not raise them again. The first element covers
        // capabilities 0 to 31, where both of these lie.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header_, reduced);
    }
    // Has to run on the thread that built the object, as the call changes the calling thread only.
    // A local variable in a block ensures that.
    ~WithoutPermissionOverrides() { ::syscall(SYS_capset, &header_, saved_); }

private:
    // A pid of 0 addresses the calling thread. Version 3 of the interface spreads 64 capability
    // bits over two data elements, hence the arrays of two.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
};

TEST_F(FolderPhotoLibraryTest, AccessIsTheUsersChoiceOfRootAndRefusalIsDenied) {
    put("a.jpg");
    const std::vector<PhotoAsset> picturesAssets = library->fetchAllAssets();
    ASSERT_EQ(picturesAssets.size(), 1u);
    // The same library object must notice that the key is gone: the status follows the stored
    // defaults.
    defaults.remove(FolderPhotoLibrary::kAuthorizationKey);
    EXPECT_EQ(library->authorizationStatus(), PhotoAuthorizationStatus::notDetermined);
    EXPECT_TRUE(library->fetchAllAssets().empty());

    chosenRoot.reset();
    EXPECT_EQ(library->requestAuthorization(), PhotoAuthorizationStatus::denied);
    EXPECT_EQ(library->authorizationStatus(), PhotoAuthorizationStatus::denied);
    EXPECT_EQ(defaults.string(FolderPhotoLibrary::kAuthorizationKey), "denied");
    // Picking a folder that does not exist counts as a refusal, just like cancelling. An earlier
    // denial does not stop the library from asking again.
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
    // A second library over the same defaults is authorized without a question, so the choice
    // outlives the object.
    EXPECT_EQ(makeLibrary()->authorizationStatus(), PhotoAuthorizationStatus::authorized);
    ASSERT_EQ(library->fetchAllAssets().size(), 1u);
    // Files of the earlier root are no assets of this library any more.
    EXPECT_TRUE(library->fetchAssets(identifiersOf(picturesAssets)).empty());
    // The deletion would be confirmed here, since allowDeletion is true; it has to fail because
    // the assets lie outside the current root.
    EXPECT_FALSE(library->deleteAssets(picturesAssets).ok);
    EXPECT_TRUE(fs::exists(home.pictures() / "a.jpg"));

    EXPECT_EQ(library->requestAuthorization(), PhotoAuthorizationStatus::authorized);
    // The three questions were the cancelled one, the missing folder and the accepted folder. The
    // fourth request returned without a dialog.
    EXPECT_EQ(suggestedRoots.size(), 3u);  // not asked again once authorised
}

TEST_F(FolderPhotoLibraryTest, AssetsAreTheMediaFilesOldestFirstWithTheirMetadata) {
    // The dates run against the order of the names: b.MOV from 2019 comes before a.jpg from 2020,
    // so sorting by name or by discovery would fail.
    facts["a.jpg"] = {day(2020, 5, 1), PhotoLocation{41.0, 29.0, 12.0}};
    facts["b.MOV"] = {day(2019, 1, 2), std::nullopt};
    facts["s.heic"] = {day(2021, 3, 3), std::nullopt};
    put("a.jpg");
    put("b.MOV");
    put("c.png");  // no date: last
    put("Album/s.heic");
    // Apart from notes.txt these all have a photo's extension, so it is the file or folder name
    // that must keep them out.
    for (const char* ignored : {"notes.txt", ".hidden.jpg", ".cache/x.jpg", "TarnwellStaging_Permanent/x.jpg",
                                "TarnwellStaging-0/x.jpg", "Photos Library.photoslibrary/originals/x.jpg",
                                ".Trash-0/files/x.jpg", "$RECYCLE.BIN/x.jpg"}) {
        put(ignored);
    }
    fs::create_directories(home.path() / "elsewhere");
    std::ofstream(home.path() / "elsewhere/e.jpg") << "e";
    // Following the first link would list a.jpg twice, and following the second would bring in a
    // file from outside the root. Either would raise the count above four.
    fs::create_symlink(home.pictures() / "a.jpg", home.pictures() / "link.jpg");
    fs::create_directory_symlink(home.path() / "elsewhere", home.pictures() / "linked folder");

    const std::vector<PhotoAsset> assets = library->fetchAllAssets();

    ASSERT_EQ(assets.size(), 4u);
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
    const std::vector<PhotoAsset> first = library->fetchAllAssets(false);
    ASSERT_EQ(first.size(), 4u);
    const PhotoAsset edit = assetNamed(first, "edit.jpg");
    const PhotoAsset gone = assetNamed(first, "gone.jpg");
    const PhotoAsset keep = assetNamed(first, "keep.jpg");
    const PhotoAsset move = assetNamed(first, "move.jpg");
    // Taken after the first index so that the next library can be held to zero further reads.
    const int readsAfterFirstIndex = factReads;

    library = makeLibrary();  // a new process, the same index
    EXPECT_EQ(identifiersOf(library->fetchAllAssets(false)), identifiersOf(first));
    EXPECT_EQ(factReads, readsAfterFirstIndex);  // unchanged files are not read again

    fs::create_directories(home.pictures() / "Later");
    // A move within one file system keeps inode, size and modification time, so the file can be
    // recognised at its new path.
    fs::rename(home.pictures() / "move.jpg", home.pictures() / "Later/moved.jpg");
    // Same path and inode, but the size goes from 6 to 13 bytes. That must end the old identifier,
    // since a backup made under it holds other content.
    put("edit.jpg", "after, longer");
    fs::remove(home.pictures() / "gone.jpg");
    const std::vector<PhotoAsset> second = library->fetchAllAssets(false);

    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(assetNamed(second, "keep.jpg").localIdentifier, keep.localIdentifier);
    EXPECT_EQ(assetNamed(second, "moved.jpg").localIdentifier, move.localIdentifier);
    EXPECT_NE(assetNamed(second, "edit.jpg").localIdentifier, edit.localIdentifier);
    // Old identifiers are not redirected to the file that now has the path; they find nothing.
    EXPECT_TRUE(library->fetchAssets({edit.localIdentifier, gone.localIdentifier}).empty());
    EXPECT_EQ(library->fetchAssets({move.localIdentifier}).size(), 1u);
}

TEST_F(FolderPhotoLibraryTest, AMissingRootGivesNothingAndKeepsTheIndex) {
    put("a.jpg");
    const auto before = library->fetchAllAssets();
    ASSERT_EQ(before.size(), 1u);
    // Plays a drive that is unplugged. If a missing root were taken for an empty one, the index
    // would lose its rows and the same files would come back under new identifiers.
    fs::rename(home.pictures(), home.path() / "unplugged");
    EXPECT_TRUE(library->fetchAllAssets().empty());
    EXPECT_TRUE(library->fetchAssets({before[0].localIdentifier}).empty());
    fs::rename(home.path() / "unplugged", home.pictures());
    EXPECT_EQ(identifiersOf(library->fetchAllAssets()), identifiersOf(before));
}

TEST_F(FolderPhotoLibraryTest, SubFoldersAreAlbumsAndFoldersOfFoldersAreLists) {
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
    // An album counts its own files only: Travel has t.jpg and leaves the other three to Paris and
    // Rome. top.jpg lies in the root and belongs to no album, an empty folder is still an album,
    // and a hidden one is not.
    EXPECT_EQ(titlesAndCounts(albums), (Pairs{{"Empty", 0}, {"Family", 2}, {"Travel", 1}, {"Paris", 1}, {"Rome", 2}}));
    for (const auto& a : albums) {
        EXPECT_EQ(a.kind, PhotoCollectionKind::assetCollection);
        EXPECT_EQ(a.subtype, kAlbumSubtypeRegular);
    }
    EXPECT_TRUE(library->fetchAssetCollections(kCollectionTypeSmartAlbum, kSubtypeAny).empty());
    EXPECT_TRUE(library->fetchAssetCollections(kCollectionTypeAlbum, kAlbumSubtypeCloudShared).empty());

    const auto lists = library->fetchCollectionLists(kCollectionListTypeFolder, kSubtypeAny);
    // Travel is the only folder with subfolders. The root has them as well but is not offered as a
    // list.
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].kind, PhotoCollectionKind::collectionList);
    EXPECT_EQ(lists[0].localizedTitle, "Travel");
    EXPECT_EQ(titlesAndCounts(library->fetchCollectionsInList(lists[0].localIdentifier)),
              (Pairs{{"Paris", 1}, {"Rome", 2}}));

    const auto top = library->fetchTopLevelUserCollections();
    // A folder with both photos and subfolders appears twice, under two identifiers, one for each
    // role.
    ASSERT_EQ(top.size(), 4u);  // Empty, Family, Travel as album and as list
    EXPECT_EQ(top[2].localIdentifier, albums[2].localIdentifier);
    EXPECT_EQ(top[3].localIdentifier, lists[0].localIdentifier);

    // Identifiers are kept; an album's assets are its own files, oldest first.
    const std::string family = albums[1].localIdentifier;
    EXPECT_EQ(library->fetchAssetCollections(kCollectionTypeAlbum, kSubtypeAny)[1].localIdentifier, family);
    const auto familyAssets = library->fetchAssetsInCollection(family);
    ASSERT_EQ(familyAssets.size(), 2u);
    EXPECT_EQ(library->resources(familyAssets[0])[0].originalFilename, "f2.jpg");
    // An unknown identifier is passed over without spoiling the result for the known one.
    EXPECT_EQ(titlesAndCounts(library->fetchAssetCollectionsWithIdentifiers({"nope", family})), (Pairs{{"Family", 2}}));
    EXPECT_TRUE(library->fetchAssetsInCollection("nope").empty());
    // Travel does hold a photo, but this is the identifier of its list role, and only the album
    // role leads to assets.
    EXPECT_TRUE(library->fetchAssetsInCollection(lists[0].localIdentifier).empty());
}

TEST_F(FolderPhotoLibraryTest, OddFileNamesAreAssetsAndExportByteForByte) {
    // The names cover bytes that are not valid UTF-8, a line break, the longest usual name (251 +
    // 4 = 255 bytes) and non-ASCII letters with an upper-case extension. Code that treats names as
    // text or prints them line by line would trip over them.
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
        // The next round exports to the same path, and an export refuses a target that already
        // exists.
        fs::remove(staging / "copy");
    }
}

TEST_F(FolderPhotoLibraryTest, ExportCopiesAndNeverLinksOrTouchesTheOriginal) {
    // The extra 17 bytes keep the size from being a multiple of a round buffer size, so the copy
    // has to deal with a short last piece.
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
    // A hard link would show the same inode here and a link count of 2 on the original.
    EXPECT_NE(copy.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    // Exactly one entry in the staging folder: the copy left no temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(staging), fs::directory_iterator()), 1);
    // The copy is its own file: rewriting it leaves the original as it was.
    std::ofstream(staging / "out.jpg", std::ios::binary | std::ios::in) << "XX";
    // Writing into the copy would show up here if the two paths shared one file.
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
    // This block must come after the fetch: the assets describe the files as indexed, and only
    // then are they edited, removed or blocked. The edit takes changed.jpg from 3 to 8 bytes.
    std::ofstream(staging / "taken.jpg") << "someone else's";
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
        // Crossing the file size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error the library can report.
        const auto old = std::signal(SIGXFSZ, SIG_IGN);
        if (c.fileSizeLimit) {
            rlimit small = saved;
            // 65536 bytes lie well below the 200,000 of big.jpg, so the copy starts and then
            // fails. Only the soft limit is lowered, because a process may raise that again
            // without privileges.
            small.rlim_cur = 65536;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        const auto result = library->exportResource(asset, library->resources(asset).at(0), staging / c.name);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old);

        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.find(c.name), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(staging)) left.push_back(entry.path().filename().string());
    // Only the foreign file remains, so the part of big.jpg written before the error was cleaned
    // up.
    EXPECT_EQ(left, std::vector<std::string>{"taken.jpg"});
    EXPECT_EQ(readBytes(staging / "taken.jpg"), "someone else's");
    EXPECT_EQ(readBytes(home.pictures() / "big.jpg"), std::string(200'000, 'b'));
}

TEST_F(FolderPhotoLibraryTest, ChangeNoticesFollowTheFolderWhileObserved) {
    put("Album/old.jpg");
    const auto initial = library->fetchAllAssets();
    ChangeRecorder recorder;
    // Passed by reference because the recorder holds a mutex and cannot be copied, and because the
    // test must read the very object the library calls.
    auto token = library->registerChangeObserver(std::ref(recorder));

    // A file written slowly counts once it is closed, once.
    {
        std::ofstream slow(home.pictures() / "Album/slow.jpg", std::ios::binary);
        slow << std::string(100'000, 's') << std::flush;
        // The first half is already flushed to disk. A library that reacted to creation or to
        // single writes would send a notice within this pause.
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
    // The move causes no writing inside the library, so it has to be noticed as a move and not as
    // a closed file.
    fs::rename(home.path() / "outside.mp4", home.pictures() / "Album/inside.mp4");
    fs::create_directories(home.path() / "Trip");
    std::ofstream(home.path() / "Trip/t1.jpg") << "1";
    std::ofstream(home.path() / "Trip/t2.jpg") << "2";
    // The photos arrive inside the folder without events of their own, so the new folder must be
    // searched.
    fs::rename(home.path() / "Trip", home.pictures() / "Trip");
    ASSERT_TRUE(recorder.waitFor([](const auto& c) {
        std::size_t count = 0;
        for (const auto& change : c) count += change.inserted.size();
        // One slow file, one video moved in and two photos from Trip. The sum runs over all
        // notices, since how they are grouped is not fixed.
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
        // The two changes may come in one notice or in two, so they are summed and not looked for
        // in a particular one.
        return changed == 1 && removed == 1;
    }));
    // Had the rename been seen as a deletion and a new file, this would be 5.
    EXPECT_EQ(recorder.inserted().size(), 4u);
    EXPECT_EQ(library->fetchAssets({initial[0].localIdentifier}).size(), 1u);

    // Files the library never shows bring no notices; after unregistering nothing comes.
    put("TarnwellStaging_Permanent/x.jpg");
    put(".tmp.jpg");
    put("readme.txt");
    library->unregisterChangeObserver(token);
    put("Album/late.jpg");
    // Silence cannot be waited for with a condition, so the test allows an unwanted notice time to
    // arrive before it checks.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(recorder.inserted().size(), 4u);
}

TEST_F(FolderPhotoLibraryTest, DeletionMovesConfirmedFilesToTheTrash) {
    put("IMG_1.jpg", "one");
    // The same file name in another folder forces a name clash in the trash, which is a single
    // flat folder.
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
    // A refusal must come before any preparation: not even the trash folder may have been created.
    EXPECT_FALSE(fs::exists(trash));

    allowDeletion = true;
    const auto done = library->deleteAssets(doomed);
    ASSERT_TRUE(done.ok) << done.error;
    ASSERT_EQ(confirmations.size(), 2u);
    // Both files are put to the user in one question, not one by one.
    EXPECT_EQ(confirmations[1].size(), 2u);
    EXPECT_FALSE(fs::exists(home.pictures() / "IMG_1.jpg"));
    EXPECT_FALSE(fs::exists(home.pictures() / "Album/IMG_1.jpg"));
    EXPECT_TRUE(fs::exists(home.pictures() / "keep.jpg"));
    std::set<std::string> trashed;
    // Which file gets the plain name and which the numbered one depends on the order of deletion,
    // so the contents are compared as a set instead.
    for (const auto& entry : fs::directory_iterator(trash / "files")) trashed.insert(readBytes(entry.path()));
    EXPECT_EQ(trashed, (std::set<std::string>{"one", "two"}));
    EXPECT_TRUE(fs::exists(trash / "info/IMG_1.jpg.trashinfo"));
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
    // No third question was asked: when nothing is left to delete, the user is not bothered with a
    // dialog.
    EXPECT_EQ(confirmations.size(), 2u);
}

} // namespace
} // namespace tarnwell

namespace tarnwell {
namespace {

TEST_F(FolderPhotoLibraryTest, AnEditThatSetsTheTimeBackIsANewAssetOnceItWasExported) {
    put("edited.jpg", "original");
    put("renamed.jpg", "renamed");
    put("chmoded.jpg", "chmoded");
    put("pending.jpg", "pending");
    const auto first = library->fetchAllAssets(false);
    ASSERT_EQ(first.size(), 4u);
    const fs::path staging = home.path() / "staging";
    fs::create_directories(staging);
    std::map<std::string, PhotoAsset> before;
    // Remembers the assets under their first names, because one of the files is renamed later.
    for (const char* name : {"edited.jpg", "renamed.jpg", "chmoded.jpg", "pending.jpg"}) before[name] = assetNamed(first, name);
    for (const char* name : {"edited.jpg", "renamed.jpg", "chmoded.jpg"}) {
        const PhotoAsset& asset = before[name];
        // Export is what separates these three from pending.jpg: from here on their identifiers
        // stand for the exported bytes.
        ASSERT_TRUE(library->exportResource(asset, library->resources(asset).at(0), staging / name).ok);
    }

    editKeepingTimes(home.pictures() / "edited.jpg", "ORIGINAL");
    // The same edit as on the file above, but on one that was not exported, to show that the
    // export makes the difference.
    editKeepingTimes(home.pictures() / "pending.jpg", "PENDING");
    fs::rename(home.pictures() / "renamed.jpg", home.pictures() / "now renamed.jpg");
    // Alters the change time but not the content. A library that went by the change time alone
    // would wrongly give this file a new identifier.
    fs::permissions(home.pictures() / "chmoded.jpg", fs::perms::owner_read | fs::perms::owner_write);
    const std::string edited = before["edited.jpg"].localIdentifier;

    // Fetched by identifier before any rescan: the edited file is not the asset that was exported.
    EXPECT_TRUE(library->fetchAssets({edited}).empty());
    EXPECT_FALSE(library->deleteAssets({before["edited.jpg"]}).ok);
    EXPECT_EQ(readBytes(home.pictures() / "edited.jpg"), "ORIGINAL");
    EXPECT_EQ(library->fetchAssets({before["chmoded.jpg"].localIdentifier}).size(), 1u);

    const auto second = library->fetchAllAssets(false);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_NE(assetNamed(second, "edited.jpg").localIdentifier, edited);
    // Like the permission change, a rename leaves the exported bytes as they were, so the
    // identifier stays.
    EXPECT_EQ(assetNamed(second, "now renamed.jpg").localIdentifier, before["renamed.jpg"].localIdentifier);
    EXPECT_EQ(assetNamed(second, "chmoded.jpg").localIdentifier, before["chmoded.jpg"].localIdentifier);
    // Never exported, nothing of it was backed up: it keeps its identifier and exports as it is now.
    const PhotoAsset pending = assetNamed(second, "pending.jpg");
    EXPECT_EQ(pending.localIdentifier, before["pending.jpg"].localIdentifier);
    ASSERT_TRUE(library->exportResource(pending, library->resources(pending).at(0), staging / "pending.jpg").ok);
    EXPECT_EQ(readBytes(staging / "pending.jpg"), "PENDING");
}

TEST_F(FolderPhotoLibraryTest, AnIndexOfTheEarlierFormatKeepsItsIdentifiersAndIsMadePrivate) {
    const fs::path kept = put("kept.jpg", "kept");
    const fs::path edited = put("edited.jpg", "edited");
    const fs::path indexFile = home.path() / ".local/share/Tarnwell" / FolderPhotoLibrary::kIndexFileName;
    fs::create_directories(indexFile.parent_path());
    // An index as the earlier version wrote it: no change time, no content, readable by all.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(indexFile.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE files (identifier TEXT PRIMARY KEY NOT NULL, folder BLOB NOT NULL, name BLOB NOT NULL,"
                           " device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT NULL, modified_ns INTEGER NOT NULL,"
                           " media_type INTEGER NOT NULL, creation_date_ns INTEGER, latitude REAL, longitude REAL, altitude REAL,"
                           " UNIQUE (folder, name));"
                           "CREATE TABLE folders (folder BLOB NOT NULL, role INTEGER NOT NULL, identifier TEXT NOT NULL UNIQUE,"
                           " PRIMARY KEY (folder, role));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Fixed, recognisable identifiers: if the library dropped the rows and indexed afresh, it
    // would hand out others.
    const std::map<std::string, fs::path> rows = {{"11111111-1111-4111-8111-111111111111/L0/001", kept},
                                                  {"22222222-2222-4222-8222-222222222222/L0/001", edited}};
    for (const auto& [identifier, file] : rows) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The casts store folder and name as blobs. SQLite does not treat a text value as equal to
        // a blob, so plain strings would not match the library's lookups. Device, inode, size and
        // time come from the real file, so the row describes it exactly.
        const std::string sql = "INSERT INTO files VALUES ('" + identifier + "', CAST('" + file.parent_path().string() +
                                "' AS BLOB), CAST('" + file.filename().string() + "' AS BLOB), " + std::to_string(st.st_dev) +
                                ", " + std::to_string(st.st_ino) + ", " + std::to_string(st.st_size) + ", " +
                                std::to_string(st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec) +
                                ", 1, NULL, NULL, NULL, NULL)";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
    ::chmod(indexFile.c_str(), 0644);
    // The library made in SetUp came before this index was written, so a fresh one is created to
    // open it.
    library = makeLibrary();

    const auto first = library->fetchAllAssets(false);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(assetNamed(first, "kept.jpg").localIdentifier, "11111111-1111-4111-8111-111111111111/L0/001");
    EXPECT_EQ(assetNamed(first, "edited.jpg").localIdentifier, "22222222-2222-4222-8222-222222222222/L0/001");
    // SQLite keeps recent data in the -wal file and its shared index in -shm, so the two need the
    // same protection as the database itself.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(::stat((indexFile.string() + suffix).c_str(), &st), 0) << suffix;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }

    // Rows of the earlier index may stand for backed-up files: an edit is told apart from here on.
    editKeepingTimes(edited, "EDITED");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write);
    const auto second = library->fetchAllAssets(false);
    EXPECT_EQ(assetNamed(second, "kept.jpg").localIdentifier, "11111111-1111-4111-8111-111111111111/L0/001");
    // Nothing was exported here, unlike for pending.jpg in the test above, yet the edit must
    // count. The first fetch therefore has to record enough about the old rows to notice it.
    EXPECT_NE(assetNamed(second, "edited.jpg").localIdentifier, "22222222-2222-4222-8222-222222222222/L0/001");
}

// Makes `depth` nested folders named `name` below `top` through directory handles (a path of that
// length cannot be passed whole) and writes `bytes` as `file` into the deepest; its full path.
std::string makeDeepFile(const fs::path& top, const std::string& name, int depth, const std::string& file,
                         const std::string& bytes) {
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = top.string();
    for (int i = 0; i < depth; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        // The next folder is opened relative to the current one, so the old handle may be closed
        // only after this.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += "/" + name;
    }
    const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // EXPECT and not ASSERT, because the function returns a value.
    EXPECT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(out);
    ::close(fd);
    return path + "/" + file;
}

// Removes what makeDeepFile made (the temporary home's removal takes whole paths).
void removeDeepFile(const fs::path& top, const std::string& name, int depth, const std::string& file) {
    // Keeps a handle for each level, 26 for a depth of 25, since each folder is later removed by
    // name through its parent's handle.
    std::vector<int> fds = {::open(top.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < depth; ++i) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ::unlinkat(fds.back(), file.c_str(), 0);
    // Goes from the deepest folder upwards because only an empty folder can be removed.
    for (int i = depth; i > 0; --i) {
        ::close(fds[i]);
        ::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

TEST_F(FolderPhotoLibraryTest, DeepFoldersAreScannedAndUnreadableOnesAreReportedOncePerScan) {
    put("top.jpg");
    const fs::path locked = put("Locked/inside.jpg").parent_path();
    ::chmod(locked.c_str(), 0);
    fs::create_directories(home.pictures() / "Deep");
    // 25 levels of 200 characters plus a slash add 5025 characters, more than PATH_MAX (4096), so
    // no system call takes the full path in one piece.
    const std::string deepFile = makeDeepFile(home.pictures() / "Deep", std::string(200, 'd'), 25, "deep.jpg", "deep bytes");
    ASSERT_GT(deepFile.size(), static_cast<std::size_t>(PATH_MAX));

    std::vector<PhotoAsset> assets;
    {
        // Covers only the two scans. Without it a test run by root would read the locked folder
        // and find a third photo.
        WithoutPermissionOverrides asAUser;
        assets = library->fetchAllAssets(false);
        library->fetchAllAssets(false);
    }
    ::chmod(locked.c_str(), 0755);

    ASSERT_EQ(assets.size(), 2u);
    const PhotoAsset deep = assetNamed(assets, "deep.jpg");
    const std::string line = "[PhotoKit] ⚠️ Klasör taranamadı: " + locked.string() + " (erişim izni yok)";
    {
        std::lock_guard lock(mutex);
        // Two scans give two equal lines: the message is neither repeated within a scan nor held
        // back in the next one.
        EXPECT_EQ(logLines, std::vector<std::string>({line, line}));  // one per scan
    }
    EXPECT_EQ(library->fetchAssets({deep.localIdentifier}).size(), 1u);
    const fs::path staging = home.path() / "staging";
    fs::create_directories(staging);
    const auto exported = library->exportResource(deep, library->resources(deep).at(0), staging / "deep.jpg");
    ASSERT_TRUE(exported.ok) << exported.error;
    EXPECT_EQ(readBytes(staging / "deep.jpg"), "deep bytes");
    // The trash takes whole paths: the deep file is refused by name and stays.
    const auto deletion = library->deleteAssets({deep});
    EXPECT_FALSE(deletion.ok);
    EXPECT_NE(deletion.error.find("'deep.jpg' lies too deep in its folders to be moved to the trash"), std::string::npos)
        << deletion.error;
    // The refusal came before the question, so the user is not asked to confirm something that
    // cannot be done.
    EXPECT_TRUE(confirmations.empty());
    EXPECT_TRUE(stampOf(deepFile).has_value());
    // Has to be done by hand before the fixture removes the home folder.
    removeDeepFile(home.pictures() / "Deep", std::string(200, 'd'), 25, "deep.jpg");
}

} // namespace
} // namespace tarnwell
