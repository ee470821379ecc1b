#include "library/PhotoLibraryObserver.h"
#include "library/StagedFileName.h"

#include "core/DatabaseManager.h"
#include "library/AssetStagingService.h"
#include "library/ExiftoolProcess.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoAlbumService.h"
#include "platform/UserDefaults.h"
#include "support/CannedScriptRunner.h"
#include "support/ManualClock.h"
#include "support/MemoryPhotoLibrary.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using test::MemoryPhotoLibrary;

constexpr const char* kScanLinePrefix = "[PhotoKit] İlk tarama: ";

// Zero padding gives the last group its 12 digits, so id(7) ends in "000000000007/L0/001". The
// result has 43 characters and fits the buffer.
std::string id(int n) {
    char text[64];
    std::snprintf(text, sizeof text, "0A1B2C3D-AAAA-BBBB-CCCC-%012d/L0/001", n);
    return text;
}

std::chrono::system_clock::time_point day(int n) {
    return std::chrono::sys_days(std::chrono::year(2020) / 1 / 1) + std::chrono::days(n);
}

class PhotoLibraryObserverTest : public ::testing::Test {
protected:
    // An asset that staging can export: one resource with a few bytes.
    PhotoAsset addAsset(int n, PhotoMediaType type, std::uint32_t subtypes = 0) {
        PhotoAsset asset{id(n), type, subtypes, day(n), std::nullopt};
        library.addAsset(asset);
        // Audio and unknown assets get a photo resource too, so when a test finds no row for them
        // the media type is the reason, not a lack of something to export.
        const std::string name = "IMG_" + std::to_string(n) + (type == PhotoMediaType::video ? ".MOV" : ".JPG");
        library.setResources(asset.localIdentifier,
                             {PhotoResource{type == PhotoMediaType::video ? PhotoResourceType::video
                                                                          : PhotoResourceType::photo,
                                            name}});
        // The content is filed under the same identifier and name as the resource above; the two
        // names have to match.
        library.setExportContent(asset.localIdentifier, name, "bytes of " + name);
        return asset;
    }

    // Leaves a file in the permanent folder before the observer exists, as if an earlier run had
    // staged it. The temporary stream closes at the end of the statement, so the bytes are on disk
    // when the scan starts.
    void putStagedCopy(const std::string& name, const std::string& bytes) {
        fs::create_directories(folders.permanent);
        std::ofstream(folders.permanent / name, std::ios::binary) << bytes;
    }

    // Built on first use, so a test can fill the database, the folders and the defaults
    // beforehand. Later calls return the same observer with the source it already holds. The sync
    // callback merely counts, which lets tests check requests without running a sync.
    PhotoLibraryObserver& observer() {
        if (!observer_) {
            observer_ = std::make_unique<PhotoLibraryObserver>(PhotoLibraryObserver::Collaborators{
                .db = db,
                .staging = staging,
                .library = library,
                .albums = albums,
                .defaults = defaults,
                .mainThread = mainThread,
                .startSyncWithoutDeletion = [this] { ++syncStarts; },
            });
        }
        return *observer_;
    }

    // start() from the test thread, then everything it set off; returns what was printed.
    std::string startAndWait() {
        // Capture has to begin before start() to catch its first line. The queued main-thread work
        // runs before the wait, because it can set off background tasks that an earlier wait would
        // miss. GoogleTest allows one stdout capture at a time, so these helpers must not be
        // nested.
        testing::internal::CaptureStdout();
        observer().start();
        mainThread.drain();
        observer().waitForBackgroundTasks();
        return testing::internal::GetCapturedStdout();
    }

    // The change reaches the observer through the library, so this has an effect only while the
    // observer is registered there. An empty result means that nothing was printed.
    std::string notifyAndWait(const PhotoLibraryChange& change) {
        testing::internal::CaptureStdout();
        library.notify(change);
        observer().waitForBackgroundTasks();
        return testing::internal::GetCapturedStdout();
    }

    // Reads the database file by its path instead of asking db, so the check covers what was
    // really stored. The result is empty when the asset has no row.
    std::optional<test::StoredRow> row(const std::string& identifier) {
        return test::readStoredRow(home.path() / "state.sqlite", identifier);
    }

    // Verified rows do not show up here. The limit of 100 is far above what a test records, so the
    // map is complete.
    std::map<std::string, MediaType> pendingTypes() {
        std::map<std::string, MediaType> types;
        for (const SyncRecord& record : db.fetchPendingRecords(100)) types[record.assetLocalIdentifier] = record.mediaType;
        return types;
    }

    // Order matters: the database, the folders and the defaults take their paths from home, and
    // each service is handed references to members declared above it. Destruction runs the other
    // way round.
    test::TempHome home;
    test::TestMainThread mainThread;
    test::ManualClock clock;
    MemoryPhotoLibrary library;
    ExiftoolProcess exiftool;
    DatabaseManager db{home.path() / "state.sqlite"};
    MediaMetadataService metadata{library, clock, exiftool, home.pictures()};
    StagingFolders folders{home.pictures() / "TarnwellStaging_Permanent", home.path() / "tmp-staging"};
    AssetStagingService staging{db, library, metadata, folders};
    test::CannedScriptRunner scripts;
    UserDefaults defaults{home.path() / ".config/Tarnwell/defaults.json"};
    PhotoAlbumService albums{library, scripts, defaults};
    // Atomic because the callback may run on a background thread while the test thread reads the
    // count.
    std::atomic<int> syncStarts{0};
    std::unique_ptr<PhotoLibraryObserver> observer_;  // last: gone before what it uses
};

TEST_F(PhotoLibraryObserverTest, ReclaimsCopiesOfThePermanentStagingFolderAsStagedRows) {
    SyncRecord verified;
    verified.assetLocalIdentifier = "0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE2222/L0/001";
    verified.syncStatus = SyncStatus::verified;
    verified.remoteMediaID = "media-1";
    db.upsertRecord(verified);

    putStagedCopy("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF_L0_001_IMG_7.MOV", "12345");
    putStagedCopy("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE0000_IMG.JPG", "123");
    putStagedCopy("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE2222_L0_001_old.jpg", "1");
    putStagedCopy(".0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE1111_L0_001_hidden.jpg", "1");
    putStagedCopy("IMG_1234.JPG", "1");
    putStagedCopy("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE33_L0_001_short.jpg", "1");
    // A copy whose long original name was shortened on disk.
    putStagedCopy(stagedFileName("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE4444/L0/001", std::string(240, 'v') + ".MP4"), "1");

    const std::string out = startAndWait();

    EXPECT_NE(out.find("[PhotoKit] 🔄 Kalıcı staging uzlaştırması: 4 kurtarılmış dosya STAGED olarak korundu"),
              std::string::npos)
        << out;
    const auto types = pendingTypes();
    EXPECT_EQ(types.size(), 3u);
    EXPECT_EQ(types.at("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE4444/L0/001"), MediaType::video);
    EXPECT_EQ(types.at("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF/L0/001"), MediaType::video);
    EXPECT_EQ(types.at("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEE0000"), MediaType::photo);

    const auto video = row("0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF/L0/001");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->status, "STAGED");
    EXPECT_EQ(video->fileSizeBytes, 5);
    EXPECT_FALSE(video->sha256Hash);

    const auto kept = row(verified.assetLocalIdentifier);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, "VERIFIED");
    EXPECT_EQ(kept->remoteMediaID, "media-1");
    EXPECT_EQ(syncStarts, 0);
}

TEST_F(PhotoLibraryObserverTest, ScanRecordsTheSourceByTheMediaTypeRuleAndNamesIt) {
    addAsset(1, PhotoMediaType::image);
    addAsset(2, PhotoMediaType::image, kPhotoSubtypeLivePhoto);
    addAsset(3, PhotoMediaType::video);
    addAsset(4, PhotoMediaType::audio);
    addAsset(5, PhotoMediaType::unknown);
    addAsset(6, PhotoMediaType::image);
    // Holds one image and one audio asset, so the number selected and the number recorded differ
    // for this source too.
    library.addCollection(PhotoCollection{"album-1", PhotoCollectionKind::assetCollection, kCollectionTypeAlbum,
                                          kAlbumSubtypeRegular, "Tatil", 2},
                          {id(6), id(4)});
    library.addCollection(PhotoCollection{"album-empty", PhotoCollectionKind::assetCollection,
                                          kCollectionTypeAlbum, kAlbumSubtypeRegular, "Boş", 0});

    struct Case {
        std::optional<std::string> source;
        std::optional<std::string> title;
        std::string scanLine;
        std::string insertLine;
        std::map<std::string, MediaType> recorded;
    };
    // The scan line counts all assets of the source, the insert line those that pass the media
    // type rule. For the whole library that is 6 against 4, since audio and unknown drop out. An
    // empty album gives 0 and does not fall back to the whole library. The case without a source
    // has to come first, because the loop sets the defaults but never clears them.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "6 medya seçildi (Quenbiz yerel build, Kaynak: Tüm Kütüphane)", "4 medya",
         {{id(1), MediaType::photo}, {id(2), MediaType::livePhoto}, {id(3), MediaType::video}, {id(6), MediaType::photo}}},
        {"album-1", "Tatil", "2 medya seçildi (Quenbiz yerel build, Kaynak: Tatil)", "1 medya",
         {{id(6), MediaType::photo}}},
        {"album-empty", "Boş", "0 medya seçildi (Quenbiz yerel build, Kaynak: Boş)", "0 medya", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanLine);
        // Each round starts without pending rows and staged files, so the rows compared below come
        // from its own scan.
        db.clearPendingRecords();
        fs::remove_all(folders.permanent);
        fs::remove_all(folders.temporary);
        if (c.source) defaults.setValue(PhotoAlbumService::userDefaultsKey, *c.source);
        if (c.title) defaults.setValue(PhotoAlbumService::userDefaultsTitleKey, *c.title);

        testing::internal::CaptureStdout();
        // The same observer serves all rounds, so the scan has to read the chosen source anew each
        // time.
        observer().performInitialScan();
        observer().waitForBackgroundTasks();
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_NE(out.find(kScanLinePrefix + c.scanLine + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("[PhotoKit] " + c.insertLine + " veritabanına atomik olarak eklendi\n"), std::string::npos)
            << out;
        EXPECT_EQ(pendingTypes(), c.recorded);
        // The one slice has staged every recorded asset.
        for (const auto& [identifier, type] : c.recorded) EXPECT_EQ(row(identifier)->status, "STAGED");
    }
    EXPECT_FALSE(row(id(4)));
    EXPECT_FALSE(row(id(5)));
    EXPECT_EQ(syncStarts, 0);
}

TEST_F(PhotoLibraryObserverTest, ChangesBeforeTheFirstScanAndWithoutNewAssetsRecordNothing) {
    const PhotoAsset early = addAsset(1, PhotoMediaType::image);
    // Handed over directly, as start() has not run yet. Without a scan there is no source to
    // compare with, so the asset is neither recorded nor kept for later.
    observer().photoLibraryDidChange(PhotoLibraryChange{{early}, {}, {}});
    observer().waitForBackgroundTasks();
    EXPECT_FALSE(row(id(1)));

    const PhotoAsset second = addAsset(2, PhotoMediaType::image);
    // The scan picks up both assets, since the early one is still in the library.
    startAndWait();
    ASSERT_TRUE(row(id(2)));

    // A removal and an edit only update what the observer holds as the source.
    library.removeAsset(id(1));
    // The three lists are inserted assets, removed identifiers and changed assets. With nothing
    // inserted, no line is printed and no sync is requested.
    EXPECT_EQ(notifyAndWait(PhotoLibraryChange{{}, {id(1)}, {second}}), "");
    EXPECT_EQ(syncStarts, 0);

    // The asset removed above comes back: it is new again to the updated source.
    library.addAsset(early);
    const std::string out = notifyAndWait(PhotoLibraryChange{{early}, {}, {}});
    EXPECT_NE(out.find("[PhotoKit] 1 yeni medya algılandı"), std::string::npos) << out;
    // A sync is requested although the scan had already recorded this asset: what counts is that
    // it is new to the source.
    EXPECT_EQ(syncStarts, 1);
}

TEST_F(PhotoLibraryObserverTest, AssetsInsertedIntoTheSourceAreRecordedStagedAndARunIsRequested) {
    addAsset(1, PhotoMediaType::image);
    // The album names assets 2 and 3 before they exist in the library, so they belong to it as
    // soon as they are added below.
    library.addCollection(PhotoCollection{"album-1", PhotoCollectionKind::assetCollection, kCollectionTypeAlbum,
                                          kAlbumSubtypeRegular, "Tatil", 1},
                          {id(1), id(2), id(3)});
    defaults.setValue(PhotoAlbumService::userDefaultsKey, "album-1");
    startAndWait();

    // Two go into the album (one of them audio), one only into the library.
    const PhotoAsset inAlbum = addAsset(2, PhotoMediaType::video);
    const PhotoAsset audio = addAsset(3, PhotoMediaType::audio);
    const PhotoAsset outside = addAsset(4, PhotoMediaType::image);
    const std::string out = notifyAndWait(PhotoLibraryChange{{inAlbum, audio, outside}, {}, {}});

    // The count is taken before the media type rule: video and audio make 2, while the image
    // outside the album is not counted. Of these, just the video gets a row.
    EXPECT_NE(out.find("[PhotoKit] 2 yeni medya algılandı"), std::string::npos) << out;
    const auto recorded = row(id(2));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->status, "STAGED");
    EXPECT_EQ(pendingTypes().at(id(2)), MediaType::video);
    EXPECT_FALSE(row(id(3)));
    EXPECT_FALSE(row(id(4)));
    EXPECT_EQ(syncStarts, 1);

    // A row that exists already stays as it is.
    db.updateStatus(id(2), std::string(kProviderGooglePhotos), std::string(kAccountPendingOAuth), SyncStatus::verified,
                    std::nullopt, "media-2", std::nullopt);
    // The removal has to be announced first. It takes the asset out of the observer's source, and
    // without it the return below would not count as an insertion.
    library.removeAsset(id(2));
    notifyAndWait(PhotoLibraryChange{{}, {id(2)}, {}});
    library.addAsset(inAlbum);
    notifyAndWait(PhotoLibraryChange{{inAlbum}, {}, {}});
    EXPECT_EQ(row(id(2))->status, "VERIFIED");
    // The second request comes from the asset's return, even though its verified row was left
    // untouched.
    EXPECT_EQ(syncStarts, 2);
}

TEST_F(PhotoLibraryObserverTest, StopEndsTheChangeNotices) {
    startAndWait();
    mainThread.drain();
    observer().stop();
    // Runs whatever stop() has queued for the main thread before the late notice is sent.
    mainThread.drain();

    const PhotoAsset late = addAsset(1, PhotoMediaType::image);
    notifyAndWait(PhotoLibraryChange{{late}, {}, {}});
    EXPECT_FALSE(row(id(1)));
    EXPECT_EQ(syncStarts, 0);
}

} // namespace
} // namespace tarnwell
