// A first backup of a mixed library, through every real service, against the fake Google server.

#include "platform/Sha256.h"
#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/Mp4Builder.h"
#include "support/StoreProbe.h"
#include "support/TempHome.h"
#include "support/TestMainThread.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using namespace test;

constexpr const char* kPhotoDate = "2021:05:06 07:08:09";
// The same instant as kVideoDate in another spelling: this one goes to ffmpeg when the movie is
// made, the other is what exiftool must read back. Change them together.
constexpr const char* kVideoCreation = "2019-08-23T19:15:30Z";
constexpr const char* kVideoDate = "2019:08:23 19:15:30";
constexpr const char* kDateUnresolvedError = "Tarih tespit edilemedi - Google Photos hatalı tarih koruması";

// The flags choose both how a file is made and what the test expects of it after each of the two
// runs.
struct LibraryFile {
    std::string name;
    bool dated;
    bool video;
    bool uploadable;  // once a fallback date may be written
};

// Five dated files, five undated ones that can take a fallback date, and two that cannot. The
// test's literal totals follow from these rows: 12 in the progress, 5 items after the first run, 5
// + 5 = 10 after the second.
const std::vector<LibraryFile> kFiles = {
    {"dated.jpg", true, false, true},      {"undated.jpg", false, false, true},
    {"dated.png", true, false, true},      {"undated.png", false, false, true},
    {"dated.heic", true, false, true},     {"undated.heic", false, false, true},
    {"dated.mp4", true, true, true},       {"undated.mp4", false, true, true},
    {"dated.mov", true, true, true},       {"undated.mov", false, true, true},
    {"broken.jpg", false, false, false},   {"anim.gif", false, false, false},
};

// A one-pixel GIF: the library takes it as a photo, but no date can be written into it.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00"
                       "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                       43);

// The two special names are handled before the extension is looked at; otherwise broken.jpg would
// come out as a readable JPEG. A name needs an extension, since substr(1) throws on an empty
// string.
void makeLibraryFile(const LibraryFile& file, const fs::path& folder) {
    const fs::path path = folder / file.name;
    const std::string extension = path.extension().string().substr(1);
    if (file.name == "broken.jpg") return writeBytes(path, std::string(4096, '\x5a'));
    if (file.name == "anim.gif") return writeBytes(path, kGif);
    if (file.video) {
        if (file.dated) return makeFfmpegMovie(path, {"-metadata", std::string("creation_time=") + kVideoCreation});
        return makeFfmpegMovie(path);
    }
    const ImageKind kind = extension == "png" ? ImageKind::png : extension == "heic" ? ImageKind::heic : ImageKind::jpeg;
    makeImage(kind, path, file.dated ? std::optional<std::string>(kPhotoDate) : std::nullopt);
}

// "yyyy:MM:dd HH:mm:ss" read as UTC (enough to tell a date of today from another).
std::optional<std::time_t> parseDate(const std::string& text) {
    // Zeroed first because strptime fills in only the fields its format names, while timegm reads
    // others too.
    std::tm tm{};
    if (!strptime(text.c_str(), "%Y:%m:%d %H:%M:%S", &tm)) return std::nullopt;
    return timegm(&tm);
}

class FirstBackupTest : public ::testing::Test {
protected:
    FirstBackupTest() {
        // The pictures are in place before the observer starts, so its first scan finds all of
        // them.
        for (const LibraryFile& file : kFiles) makeLibraryFile(file, home.pictures());
        road = std::make_unique<BackupRoad>(
            BackupRoad::Account{server.endpoints(), server.options().clientId, server.grantTokens().refreshToken},
            clock, mainThread);
        albumID = server.addAlbum("Yedek");
        road->googleAlbums.setTargetAlbumID(albumID);
        road->googleAlbums.setTargetAlbumTitle("Yedek");
    }

    // A helper that returns a value cannot use ASSERT, so an unknown name is reported and yields a
    // default row; the caller's comparisons then run against that instead of an empty optional.
    StoredRow row(const std::string& name) {
        const auto identifier = road->identifierOf(name);
        EXPECT_TRUE(identifier) << name;
        return readStoredRow(BackupRoad::databaseFile(), identifier.value_or("")).value_or(StoredRow{});
    }

    // Two items with one file name collapse into a single entry, so the size of this map cannot
    // reveal a duplicate; the token check at the end of the test does.
    std::map<std::string, CreatedMediaItem> itemsByName() {
        std::map<std::string, CreatedMediaItem> items;
        for (const CreatedMediaItem& item : server.createdMediaItems()) items[item.fileName] = item;
        return items;
    }

    // The uploaded body of the item is the staged copy byte for byte and carries `date`; for a
    // dated file, the digest staging stored is the one uploaded.
    void expectBackedUp(const LibraryFile& file, const CreatedMediaItem& item, const std::optional<std::string>& date) {
        // A failed ASSERT below leaves only this helper and the test goes on with the next file,
        // so the trace says which file it was.
        SCOPED_TRACE(file.name);
        const StoredRow stored = row(file.name);
        EXPECT_EQ(stored.status, "VERIFIED");
        EXPECT_EQ(stored.remoteMediaID, item.id);
        EXPECT_EQ(item.albumId, albumID);

        const auto staged = road->stagedCopyOf(file.name);
        ASSERT_TRUE(staged);
        const auto bytes = uploadedBytes(server, item.uploadToken);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Sha256::hex(*bytes), fileSha256(*staged));
        // An undated file is staged before its fallback date is written into the copy, so the
        // digest from staging is compared for dated files only.
        if (file.dated) {
            EXPECT_EQ(stored.sha256Hash, fileSha256(*staged));
        }

        const std::string extension = fs::path(file.name).extension().string().substr(1);
        const auto written = exiftoolTagOf(*bytes, extension, file.video ? "CreateDate" : "DateTimeOriginal");
        ASSERT_TRUE(written);
        if (date) {
            EXPECT_EQ(*written, *date);
        } else {
            // The staged copy's own save date: today.
            const auto when = parseDate(*written);
            ASSERT_TRUE(when) << *written;
            // The tag may hold local time but is read as UTC, which shifts it by up to 14 hours.
            // Two days (172800 s) absorbs that, while a date from another year still fails.
            EXPECT_LT(std::abs(static_cast<double>(*when - std::time(nullptr))), 2 * 86400.0) << *written;
        }
    }

    // Members are destroyed in reverse order, so road goes first, while the server, clock and main
    // thread it was built with still exist.
    TempHome home;
    FakeGoogleServer server;
    ManualClock clock;
    TestMainThread mainThread;
    std::string albumID;
    std::unique_ptr<BackupRoad> road;
};

TEST_F(FirstBackupTest, BacksUpDatedMediaAndHoldsUndatedUntilRequeuedWithFileSaveDate) {
    road->startObserver();

    std::vector<std::pair<int, int>> progress;
    bool offMainThread = false;
    road->engine().syncOnce(false, [&](int completed, int total) {
        // Accumulated with |= so that one call off the main thread is remembered even if later
        // calls are on it.
        offMainThread |= !mainThread.isCurrent();
        progress.emplace_back(completed, total);
    });

    ASSERT_FALSE(progress.empty());
    EXPECT_FALSE(offMainThread);
    EXPECT_EQ(progress.front(), std::make_pair(0, 12));
    // Completed counts held-back records too: 5 uploaded and 7 unresolved make 12.
    EXPECT_EQ(progress.back(), std::make_pair(12, 12));
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].first, progress[i - 1].first);

    auto items = itemsByName();
    EXPECT_EQ(items.size(), 5u);
    for (const LibraryFile& file : kFiles) {
        if (file.dated) {
            ASSERT_TRUE(items.contains(file.name)) << file.name;
            expectBackedUp(file, items.at(file.name), file.video ? kVideoDate : kPhotoDate);
        } else {
            // Without a fallback, broken.jpg and anim.gif end just like the other undated files;
            // only the second run tells them apart.
            const StoredRow stored = row(file.name);
            EXPECT_EQ(stored.status, "DATE_UNRESOLVED") << file.name;
            EXPECT_EQ(stored.lastError, kDateUnresolvedError) << file.name;
        }
    }
    EXPECT_EQ(server.uploads().size(), 5u);

    // The user re-queues the held-back items with the file's save date as the fallback.
    road->defaults.setValue("com.tarnwell.dateFallbackMode", "fileSaveDate");
    // Only the unresolved records are queued again. The five verified ones stay out, which the
    // final count of 10 uploads confirms.
    road->db.retryDateUnresolvedRecords();
    road->engine().syncOnce(false, nullptr);

    items = itemsByName();
    EXPECT_EQ(items.size(), 10u);
    for (const LibraryFile& file : kFiles) {
        if (file.dated) continue;
        if (file.uploadable) {
            ASSERT_TRUE(items.contains(file.name)) << file.name;
            expectBackedUp(file, items.at(file.name), std::nullopt);
        } else {
            EXPECT_FALSE(items.contains(file.name)) << file.name;
            const StoredRow stored = row(file.name);
            if (file.name == "broken.jpg") {
                // Its save date is known now, but no image reader opens the file to write it.
                EXPECT_EQ(stored.status, "FAILED");
                EXPECT_EQ(stored.lastError, "CGImageSource oluşturulamadı");
            } else {
                // A GIF cannot carry the date at all.
                EXPECT_EQ(stored.status, "DATE_UNRESOLVED") << file.name;
            }
        }
    }
    // Every upload became exactly one media item.
    std::set<std::string> tokens;
    // Items sharing an upload token would make the set smaller than the list.
    for (const auto& item : server.createdMediaItems()) tokens.insert(item.uploadToken);
    EXPECT_EQ(tokens.size(), server.createdMediaItems().size());
    EXPECT_EQ(server.uploads().size(), 10u);
}

} // namespace
} // namespace tarnwell
