/*
 * Checks how a capture date is chosen for a photo or video, written into the file and read back.
 * The fixture gives each test a temporary home, an in-memory photo library, a manual clock and a
 * subscription that collects log messages; the tests build real JPEG, PNG, MP4 and SQLite files in
 * that home and pass them to MediaMetadataService. resolveDate is tested for the order of its
 * sources, ensureMetadata for what it writes and for how it fails, and hasEmbeddedDate for what
 * counts as a date already present. Expected dates are mostly compared as UTC text, while EXIF and
 * file-name times are local, three hours ahead of UTC.
 */
#include "library/MediaMetadataService.h"

#include <csignal>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "core/AppLogger.h"
#include "library/ExiftoolProcess.h"
#include "library/MediaFileFacts.h"
#include "library/PhotoMetadata.h"
#include "platform/DateFormat.h"
#include "platform/UserDefaults.h"
#include "support/ImageFixtures.h"
#include "support/ManualClock.h"
#include "support/MemoryPhotoLibrary.h"
#include "support/Mp4Builder.h"
#include "support/TempHome.h"

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// File names and database rows share this identifier, which is how a row is matched to a staged
// file.
constexpr const char* kUuid = "0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF";

// value() throws on text that does not parse, so a mistyped date in a test fails at once instead
// of turning into "no date".
TimePoint utc(const std::string& text) { return dates::parse(text, "yyyy-MM-dd HH:mm:ss", dates::Zone::utc).value(); }
std::string utcText(std::optional<TimePoint> t) {
    return t ? dates::format(*t, "yyyy-MM-dd HH:mm:ss", dates::Zone::utc) : "none";
}

// Dates are seconds since 2001-01-01 UTC, as Apple's Core Data stores them: 600000000 is 6944 days
// and 10:40 hours, so 2020-01-06 10:40:00. An empty optional becomes SQL NULL, which differs from
// a stored 0.
struct DatabaseRow {
    std::string uuid;
    std::optional<double> created, added;
};

// A Photos library database as the Photos app leaves it, reduced to the table read.
void makePhotosDatabase(const fs::path& file, const std::vector<DatabaseRow>& rows) {
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    // The ASSERT macros return only from this helper; the calling test records the failure but
    // runs on.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE ZGENERICASSET (Z_PK INTEGER PRIMARY KEY, ZUUID VARCHAR, "
                               "ZDATECREATED TIMESTAMP, ZADDEDDATE TIMESTAMP);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const auto& row : rows) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ZGENERICASSET (ZUUID, ZDATECREATED, ZADDEDDATE) VALUES (?, ?, ?);", -1, &s,
                           nullptr);
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the statement does not
        // depend on the row's string.
        sqlite3_bind_text(s, 1, row.uuid.c_str(), -1, SQLITE_TRANSIENT);
        row.created ? sqlite3_bind_double(s, 2, *row.created) : sqlite3_bind_null(s, 2);
        row.added ? sqlite3_bind_double(s, 3, *row.added) : sqlite3_bind_null(s, 3);
        ASSERT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}

// Members are built in the order declared: staging needs home. The subscription comes after
// logLines and logMutex so that it is destroyed before them, since its callback uses both through
// the captured this pointer.
class MediaMetadataServiceTest : public ::testing::Test {
protected:
    test::TempHome home;
    test::MemoryPhotoLibrary library;
    test::ManualClock clock;
    ExiftoolProcess exiftool;
    fs::path staging = home.path() / "staging";
    std::vector<std::string> logLines;
    std::mutex logMutex;  // guards logLines
    AppLogger::Subscription subscription = AppLogger::shared().subscribe([this](const LogEntry& entry) {
        // Messages can come from threads a test starts, so the list is touched only under the
        // lock.
        std::lock_guard lock(logMutex);
        logLines.push_back(entry.message);
    });

    MediaMetadataServiceTest() { fs::create_directories(staging); }

    // A service keeps the Photos database location it has found, so a test that changes the
    // libraries on disk needs a new service to see them.
    std::unique_ptr<MediaMetadataService> makeService() {
        return std::make_unique<MediaMetadataService>(library, clock, exiftool, home.pictures());
    }

    // Returns a filtered copy taken under the lock. rfind with position 0 is a prefix test, so
    // messages from other parts of the program do not disturb the exact comparisons.
    std::vector<std::string> metadataLines() {
        std::lock_guard lock(logMutex);
        std::vector<std::string> lines;
        for (const auto& line : logLines)
            if (line.rfind("[Metadata]", 0) == 0) lines.push_back(line);
        return lines;
    }

    fs::path jpeg(const std::string& name, const std::optional<std::string>& date = std::nullopt) {
        const fs::path file = staging / name;
        test::makeImage(test::ImageKind::jpeg, file, date);
        return file;
    }
    fs::path textFile(const std::string& name) {
        const fs::path file = staging / name;
        test::writeBytes(file, "not media\n");
        return file;
    }
};

TEST(DateFallbackModeTest, RawValuesMatchExactly) {
    EXPECT_EQ(dateFallbackModeFromRawValue("today"), DateFallbackMode::today);
    EXPECT_EQ(dateFallbackModeFromRawValue("fileSaveDate"), DateFallbackMode::fileSaveDate);
    EXPECT_EQ(dateFallbackModeFromRawValue("strictNone"), DateFallbackMode::strictNone);
    // Neither case nor surrounding space is forgiven: "Today" and "today " are both refused.
    for (const char* text : {"Today", "", "never", "today "}) EXPECT_FALSE(dateFallbackModeFromRawValue(text)) << text;
    std::vector<std::string> raw;
    for (auto mode : kAllDateFallbackModes) raw.emplace_back(rawValue(mode));
    EXPECT_EQ(raw, (std::vector<std::string>{"strictNone", "fileSaveDate", "today"}));

    test::TempDir dir;
    UserDefaults defaults(dir.path() / "defaults.json");
    // A missing key, a wrongly cased string and a value of another type all fall back to
    // strictNone, the mode that adds no date of its own.
    EXPECT_EQ(storedDateFallbackMode(defaults), DateFallbackMode::strictNone);
    defaults.setValue(std::string(kDateFallbackModeKey), "fileSaveDate");
    EXPECT_EQ(storedDateFallbackMode(defaults), DateFallbackMode::fileSaveDate);
    defaults.setValue(std::string(kDateFallbackModeKey), "TODAY");
    EXPECT_EQ(storedDateFallbackMode(defaults), DateFallbackMode::strictNone);
    defaults.setValue(std::string(kDateFallbackModeKey), 3);
    EXPECT_EQ(storedDateFallbackMode(defaults), DateFallbackMode::strictNone);
}

TEST(DateFallbackModeTest, ExtensionsAreLowerCasedThenMatchedExactly) {
    struct Case {
        const char* name;
        bool photo, video;
    };
    // Only the last extension counts, so a.jpg.txt is no photo. A gif, dng or avi belongs to
    // neither group, and a name without a dot gives an extension that matches nothing.
    const Case cases[] = {{"a.JPG", true, false},  {"a.jpeg", true, false}, {"a.HeIc", true, false},
                          {"a.heif", true, false}, {"a.png", true, false},  {"a.tif", true, false},
                          {"a.TIFF", true, false}, {"a.webp", true, false}, {"a.MOV", false, true},
                          {"a.mp4", false, true},  {"a.m4v", false, true},  {"a.gif", false, false},
                          {"a.dng", false, false}, {"a.avi", false, false}, {"a.txt", false, false},
                          {"noext", false, false}, {"a.jpg.txt", false, false}};
    for (const auto& c : cases) {
        const auto ext = MediaMetadataService::lowerCaseExtension(c.name);
        EXPECT_EQ(MediaMetadataService::isImageExtension(ext), c.photo) << c.name;
        EXPECT_EQ(MediaMetadataService::isVideoExtension(ext), c.video) << c.name;
    }
}

// The order under test is the given asset, the library by identifier, the Photos database, the
// embedded date, the file name, and last the fallback mode. The first case fills all of these with
// different dates, so a wrong order shows up as a recognisable wrong year: 2010 is right, 2011
// would be the library, 2020 the database, 2015 the JPEG and 2019 the name.
TEST_F(MediaMetadataServiceTest, SourcesAreAskedInOrderAndTheFirstAnswerWins) {
    // The first three underscore-separated parts of a staged name form the library identifier,
    // with slashes between them. The database is searched by the first part alone.
    const std::string r1Name = std::string(kUuid) + "_L0_001_IMG_0042.jpg";
    const std::string r1Identifier = std::string(kUuid) + "/L0/001";
    struct Case {
        const char* what;
        std::string fileName;
        std::optional<std::string> embedded;      // DateTimeOriginal of a JPEG; none: a text file
        std::optional<std::string> assetDate;     // asset passed in (UTC)
        // No value means the identifier is taken from the file name. An empty string counts as
        // given, so the name is not searched and both library and database stay unmatched.
        std::optional<std::string> identifier;    // passed in
        std::vector<std::pair<std::string, std::string>> libraryAssets;  // identifier, UTC date
        std::vector<DatabaseRow> rows;
        DateFallbackMode mode;
        std::string expected;  // UTC, or "none"
        // Only an answer from the database is logged in these cases, with the full identifier and
        // not the short form used for the search.
        std::string logLine;   // the one [Metadata] line expected, or ""
    };
    // Embedded and name dates are local: 22:15:30 becomes 19:15:30 UTC, and 03:04:05 becomes
    // 00:04:05. A name with a day but no time counts as noon, and a day past the month's end rolls
    // over: 2023-02-31 is three days after 28 February, so 3 March 12:00 local, or 09:00 UTC. In
    // the database a creation date of 0 or NULL is passed over for the added date, and a row
    // without either lets the search go on to the file itself.
    const Case cases[] = {
        {"asset beats every other source", std::string(kUuid) + "_L0_001_IMG_20190102_030405.jpg", "2015:01:01 00:00:00",
         "2010-05-05 10:00:00", std::nullopt, {{r1Identifier, "2011-01-01 00:00:00"}}, {{kUuid, 600000000, {}}},
         DateFallbackMode::today, "2010-05-05 10:00:00", ""},
        {"given identifier fetches the library", "plain.txt", std::nullopt, std::nullopt, "X/L0/001",
         {{"X/L0/001", "2011-02-03 04:05:06"}}, {}, DateFallbackMode::strictNone, "2011-02-03 04:05:06", ""},
        {"three-segment name gives the library identifier", r1Name, std::nullopt, std::nullopt, std::nullopt,
         {{r1Identifier, "2012-01-01 00:00:00"}}, {}, DateFallbackMode::strictNone, "2012-01-01 00:00:00", ""},
        {"database by the short identifier", r1Name, "2015:01:01 00:00:00", std::nullopt, std::nullopt, {},
         {{kUuid, 600000000, {}}}, DateFallbackMode::strictNone, "2020-01-06 10:40:00",
         "[Metadata] 🗄️ Photos.sqlite kalıntı taramasından tarih bulundu: 2020-01-06 10:40:00 +0000 (ID: " +
             r1Identifier + ")"},
        {"bare identifier name, added date when created is NULL", std::string(kUuid) + "_beach.jpg", std::nullopt,
         std::nullopt, std::nullopt, {}, {{kUuid, std::nullopt, 600000000}}, DateFallbackMode::strictNone,
         "2020-01-06 10:40:00",
         "[Metadata] 🗄️ Photos.sqlite kalıntı taramasından tarih bulundu: 2020-01-06 10:40:00 +0000 (ID: " +
             std::string(kUuid) + ")"},
        {"row without positive dates goes on to the embedded date", r1Name, "2019:08:23 22:15:30", std::nullopt,
         std::nullopt, {}, {{kUuid, 0, std::nullopt}}, DateFallbackMode::strictNone, "2019-08-23 19:15:30", ""},
        {"identifier with underscore is cut there for the short form", "plain.txt", std::nullopt, std::nullopt,
         "ABC_DEF", {}, {{"ABC", 600000000, {}}}, DateFallbackMode::strictNone, "2020-01-06 10:40:00",
         "[Metadata] 🗄️ Photos.sqlite kalıntı taramasından tarih bulundu: 2020-01-06 10:40:00 +0000 (ID: ABC_DEF)"},
        {"an empty identifier is used as given, the name not searched", std::string(kUuid) + "_L0_001_x.txt",
         std::nullopt, std::nullopt, "", {{r1Identifier, "2012-01-01 00:00:00"}}, {{kUuid, 600000000, {}}},
         DateFallbackMode::strictNone, "none", ""},
        {"quotes in an identifier stay data", "plain.txt", std::nullopt, std::nullopt, "x' OR '1'='1", {},
         {{"other", 600000000, {}}}, DateFallbackMode::strictNone, "none", ""},
        {"name without identifier reads the embedded date", "IMG_0042.jpg", "2019:08:23 22:15:30", std::nullopt,
         std::nullopt, {}, {}, DateFallbackMode::strictNone, "2019-08-23 19:15:30", ""},
        {"embedded date beats the name", "IMG_20190102_030405.jpg", "2018:01:01 12:00:00", std::nullopt,
         std::nullopt, {}, {}, DateFallbackMode::strictNone, "2018-01-01 09:00:00", ""},
        {"undated photo falls to its name (local time)", "IMG_20190102_030405.jpg", std::nullopt, std::nullopt,
         std::nullopt, {}, {}, DateFallbackMode::strictNone, "2019-01-02 00:04:05", ""},
        {"unknown extension skips the embedded step", "IMG_20190102_030405.avi", std::nullopt, std::nullopt,
         std::nullopt, {}, {}, DateFallbackMode::strictNone, "2019-01-02 00:04:05", ""},
        {"name of the staged copy is stripped first", std::string(kUuid) + "_L0_001_scan_2023-02-31.txt",
         std::nullopt, std::nullopt, std::nullopt, {}, {}, DateFallbackMode::strictNone, "2023-03-03 09:00:00", ""},
        {"today is the clock's now", "plain.txt", std::nullopt, std::nullopt, std::nullopt, {}, {},
         DateFallbackMode::today, utcText(clock.now()), ""},
        {"strict gives none", "plain.txt", std::nullopt, std::nullopt, std::nullopt, {}, {},
         DateFallbackMode::strictNone, "none", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Library, pictures folder and log are emptied for each case, or an answer left by the
        // case before could satisfy this one.
        library.setAssets({});
        for (const auto& [id, date] : c.libraryAssets) library.addAsset({id, PhotoMediaType::image, 0, utc(date), {}});
        fs::remove_all(home.pictures());
        if (!c.rows.empty())
            makePhotosDatabase(home.pictures() / "Photos Library.photoslibrary" / "database" / "Photos.sqlite", c.rows);
        // The embedded date also decides the file's content: without one the file is plain text,
        // whatever its extension says, so an undated .jpg here is not a readable picture.
        const fs::path file = c.embedded ? jpeg(c.fileName, c.embedded) : textFile(c.fileName);
        std::optional<PhotoAsset> asset;
        if (c.assetDate) asset = PhotoAsset{"asset/L0/001", PhotoMediaType::image, 0, utc(*c.assetDate), {}};
        {
            std::lock_guard lock(logMutex);
            logLines.clear();
        }

        // Built anew for each case, after its database is in place, because the location found by
        // an earlier service would be kept.
        auto service = makeService();
        const auto date = service->resolveDate(file, asset ? &*asset : nullptr, c.identifier, c.mode);
        EXPECT_EQ(utcText(date), c.expected);
        // The whole list is compared, so a case with an empty logLine also proves that nothing was
        // logged under this prefix.
        EXPECT_EQ(metadataLines(), c.logLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logLine});
        fs::remove(file);
    }
}

TEST_F(MediaMetadataServiceTest, AnUnparsableOriginalDateIsNotFollowedByTheOtherKeys) {
    const fs::path file = jpeg("IMG_20190102_030405.jpg", "2015:01:01 00:00:00");
    // An unparsable DateTimeOriginal ends the embedded step, so the file name decides: 03:04:05
    // local on 2 January 2019 is 00:04:05 UTC.
    test::setExifTags(file, {{"Exif.Photo.DateTimeOriginal", "not a date"}});
    auto service = makeService();
    EXPECT_FALSE(service->hasEmbeddedDate(file));
    EXPECT_EQ(utcText(service->resolveDate(file, nullptr, std::nullopt, DateFallbackMode::strictNone)),
              "2019-01-02 00:04:05");
}

TEST_F(MediaMetadataServiceTest, FileSaveDateUsesTheBirthTimeAndSaysSo) {
    const fs::path file = textFile("plain.txt");
    // A test cannot choose a file's birth time, so the expected value is read from the file, and
    // the checks below compare the service's answer and its log line with it.
    const auto expected = MediaMetadataService::readFileCreationDate(file);
    ASSERT_TRUE(expected);
    auto service = makeService();
    EXPECT_EQ(service->resolveDate(file, nullptr, std::nullopt, DateFallbackMode::fileSaveDate), expected);
    EXPECT_EQ(metadataLines(),
              std::vector<std::string>{"[Metadata] 🕒 Dosya kayıt/oluşturulma tarihi kullanıldı: " +
                                       dates::format(*expected, "yyyy-MM-dd HH:mm:ss Z", dates::Zone::utc)});
    EXPECT_FALSE(MediaMetadataService::readFileCreationDate(staging / "missing.txt"));
}

TEST_F(MediaMetadataServiceTest, TheDatabaseIsFoundOnceInAnyPhotosLibraryFolderAndNeverChanged) {
    // Only an exact ".photoslibrary" suffix counts.
    makePhotosDatabase(home.pictures() / "Old.PhotosLibrary" / "database" / "Photos.sqlite", {{kUuid, 100, {}}});
    // The wrongly cased folder holds a row for the same identifier with 100 seconds, which would
    // give 2001-01-01 00:01:40. Getting 2020 therefore shows that this folder was chosen.
    makePhotosDatabase(home.pictures() / "Family.photoslibrary" / "database" / "Photos.sqlite",
                       {{kUuid, 600000000, {}}});
    const fs::path database = home.pictures() / "Family.photoslibrary" / "database" / "Photos.sqlite";
    const std::string before = test::readBytes(database);
    const fs::path file = textFile(std::string(kUuid) + "_clip.txt");

    auto service = makeService();
    EXPECT_EQ(utcText(service->resolveDate(file, nullptr, std::nullopt, DateFallbackMode::strictNone)),
              "2020-01-06 10:40:00");
    // The search must not write to the user's library, not even to the file header, so the
    // database is compared byte for byte.
    EXPECT_EQ(test::readBytes(database), before);

    // The location holds for the service's life, also when the library goes away.
    fs::remove_all(home.pictures() / "Family.photoslibrary");
    // The new library holds the same identifier with another date. The old service still looks in
    // the removed folder and answers "none"; a fresh one finds 700000000 seconds, which is
    // 2023-03-08 20:26:40.
    makePhotosDatabase(home.pictures() / "Photos Library.photoslibrary" / "database" / "Photos.sqlite",
                       {{kUuid, 700000000, {}}});
    EXPECT_EQ(utcText(service->resolveDate(file, nullptr, std::nullopt, DateFallbackMode::strictNone)), "none");
    EXPECT_EQ(utcText(makeService()->resolveDate(file, nullptr, std::nullopt, DateFallbackMode::strictNone)),
              "2023-03-08 20:26:40");
}

TEST_F(MediaMetadataServiceTest, PhotosGetTheDateInAllThreeKeysAndTheFileTimes) {
    const fs::path file = jpeg("PHOTO.JPG", "2001:01:01 00:00:00");
    // The time is chosen so that the local day differs from the UTC day: 22:30 on 29 February is
    // 01:30 on 1 March at UTC+3. The EXIF date keys must show the local time, while GPSDateStamp
    // stays on the UTC day. The negative latitude must come out as a southern reference.
    const PhotoAsset asset{"A/L0/001", PhotoMediaType::image, 0, utc("2024-02-29 22:30:00"), PhotoLocation{-33.9, 151.2, -12}};
    auto service = makeService();

    const auto result = service->ensureMetadata(file, &asset, std::nullopt, DateFallbackMode::strictNone);
    ASSERT_TRUE(result.isSuccess()) << result.error;
    EXPECT_EQ(result.date, *asset.creationDate);
    for (const char* tag : {"DateTimeOriginal", "CreateDate", "ModifyDate"})
        EXPECT_EQ(test::exiftoolTag(file, tag), "2024:03:01 01:30:00") << tag;
    EXPECT_EQ(test::exiftoolTag(file, "GPSLatitudeRef", true), "S");
    EXPECT_EQ(test::exiftoolTag(file, "GPSDateStamp"), "2024:02:29");
    // file_clock may count from another epoch than system_clock, so the asset's date is converted
    // before the two are compared.
    EXPECT_EQ(fs::last_write_time(file).time_since_epoch(),
              std::chrono::file_clock::from_sys(*asset.creationDate).time_since_epoch());
    EXPECT_TRUE(service->hasEmbeddedDate(file));
}

TEST_F(MediaMetadataServiceTest, ResultsForExtensionsAndFailures) {
    const PhotoAsset dated{"A/L0/001", PhotoMediaType::image, 0, utc("2020-01-01 10:00:00"), {}};
    auto service = makeService();

    // An unsupported extension is reported through the result alone; nothing is logged for it. A
    // name without an extension gives the same message with nothing after the colon.
    EXPECT_EQ(service->ensureMetadata(textFile("clip.avi"), &dated, std::nullopt, DateFallbackMode::strictNone),
              MetadataResult::failed("Desteklenmeyen dosya uzantısı: avi"));
    EXPECT_EQ(service->ensureMetadata(textFile("README"), &dated, std::nullopt, DateFallbackMode::strictNone),
              MetadataResult::failed("Desteklenmeyen dosya uzantısı: "));
    EXPECT_EQ(metadataLines(), std::vector<std::string>{});

    // The date is resolved before the extension is looked at.
    EXPECT_EQ(service->ensureMetadata(textFile("other.avi"), nullptr, std::nullopt, DateFallbackMode::strictNone),
              MetadataResult::unresolvedDate());
    // With no asset and strictNone there is no date, and that result wins over the unsupported
    // .avi. Unlike the extension failure, this one is logged.
    EXPECT_EQ(metadataLines(),
              std::vector<std::string>{"[Metadata] ⚠️ Tarih çözümlenemedi (UNRESOLVED_DATE): other.avi"});

    struct Case {
        std::string name;
        std::string bytes;
        bool readOnly;
        std::string error;
    };
    // Each case stops at a different step. The heic file holds the first 30 bytes of a JPEG. A
    // POSIX rename needs write permission on the folder and not on the replaced file, so the
    // refusal for locked.jpg has to come from a check on the file itself. The 15 bytes of
    // short.mp4 are reported in its message, while nomoov.mov is long enough to be searched but
    // has no moov box.
    const Case cases[] = {
        {"fake.jpg", "not a picture", false, "CGImageSource oluşturulamadı"},
        {"cut.heic", test::readBytes(jpeg("seed.jpg")).substr(0, 30), false, "CGImageSource oluşturulamadı"},
        {"locked.jpg", test::readBytes(jpeg("seed2.jpg")), true, "Atomic swap hatası: Permission denied"},
        {"short.mp4", "0123456789abcde", false, "Geçersiz dosya boyutu: 15"},
        {"nomoov.mov", std::string(64, 'x'), false, "moov/mvhd atomu bulunamadı veya yamalanamadı: nomoov.mov"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = staging / c.name;
        test::writeBytes(file, c.bytes);
        if (c.readOnly) fs::permissions(file, fs::perms::owner_read);
        {
            std::lock_guard lock(logMutex);
            logLines.clear();
        }
        EXPECT_EQ(service->ensureMetadata(file, &dated, std::nullopt, DateFallbackMode::strictNone),
                  MetadataResult::failed(c.error));
        // Whatever step failed, the file must keep its bytes, and the temporary file beside it
        // must be gone.
        EXPECT_EQ(test::readBytes(file), c.bytes);
        const auto lines = metadataLines();
        // The count is asserted first because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("(" + c.name + ")"), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(PhotoMetadataWriter::temporarySibling(file)));
    }
    // This is the line of the last case. The file name stands in it twice, once from the error
    // text and once from the suffix added to logged failures.
    EXPECT_EQ(metadataLines().back(), "[Metadata] ⚠️ MP4 binary patch başarısız: moov/mvhd atomu bulunamadı veya "
                                      "yamalanamadı: nomoov.mov (nomoov.mov)");
    EXPECT_FALSE(service->hasEmbeddedDate(textFile("notes.txt")));
}

// A write that runs out of room (here: past the process's file size limit, as a full disk would
// stop it) is a failure that names its cause, and the photo keeps its bytes.
TEST_F(MediaMetadataServiceTest, AWriteThatRunsOutOfRoomFailsWithItsCause) {
    auto service = makeService();
    const fs::path file = staging / "big.jpg";
    // The limit is set to half of this file's size, so a rewritten copy of about the same size
    // cannot be completed.
    test::makeImage(test::ImageKind::jpeg, file, std::nullopt, 640, 480);
    const std::string before = test::readBytes(file);
    const PhotoAsset asset{"A/L0/001", PhotoMediaType::image, 0, utc("2020-01-01 10:00:00"), {}};

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, whose message
    // is "File too large".
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise
    // the soft one again.
    limited.rlim_cur = before.size() / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Nothing is asserted until limit and handler are restored, since an early return would leave
    // them in force for later tests.
    const auto result = service->ensureMetadata(file, &asset, std::nullopt, DateFallbackMode::strictNone);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, MetadataResult::failed("CGImageDestination finalize başarısız: File too large"));
    EXPECT_EQ(test::readBytes(file), before);
    EXPECT_FALSE(fs::exists(PhotoMetadataWriter::temporarySibling(file)));
    EXPECT_FALSE(service->hasEmbeddedDate(file));
}

// Phones without a clock time store the Unix epoch; neither this reader nor the library's takes
// it, so the name or the fallback decides.
TEST_F(MediaMetadataServiceTest, TheUnixEpochIsNoVideoDateForEitherReader) {
    auto service = makeService();
    const std::uint64_t epoch = 2'082'844'800;  // 1970-01-01T00:00:00Z in seconds since 1904
    struct Case {
        const char* name;
        std::uint64_t headerTime;
        const char* itemDate;  // a creation-date item, or none
        const char* expected;  // the resolved date
    };
    // Only the exact epoch is refused: one second later counts as a date. 02:00 at +02:00 is the
    // same instant as midnight UTC, so it is refused as well. Where the name holds a time it
    // decides, read as local: 19:15:30 gives 16:15:30 UTC. A name without one ends in "none".
    const Case cases[] = {
        {"VID_20190823_191530.mp4", epoch, nullptr, "2019-08-23 16:15:30"},
        {"VID_20190823_191531.mp4", 0, "1970-01-01T00:00:00Z", "2019-08-23 16:15:31"},
        {"VID_20190823_191532.mp4", 0, "1970-01-01T02:00:00+02:00", "2019-08-23 16:15:32"},
        {"clip.mov", epoch, nullptr, "none"},
        {"second.mov", epoch + 1, nullptr, "1970-01-01 00:00:01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto boxes = test::movie({.time = c.headerTime});
        if (c.itemDate) boxes.back().children.push_back(test::quickTimeMetadata({{"com.apple.quicktime.creationdate", c.itemDate}}));
        const fs::path file = staging / c.name;
        test::writeFile(file, test::serialize(boxes));
        const bool dated = std::string(c.name).rfind("second", 0) == 0;
        EXPECT_EQ(service->hasEmbeddedDate(file), dated);
        // The library's reader must agree with the service, or one file would count as dated in
        // one place and undated in the other.
        EXPECT_EQ(readFileFacts(file).creationDate.has_value(), dated);
        EXPECT_EQ(utcText(service->resolveDate(file, nullptr, std::nullopt, DateFallbackMode::strictNone)), c.expected);
    }
}

TEST_F(MediaMetadataServiceTest, VideosArePatchedAndReadWithTheirYearRules) {
    auto service = makeService();
    const fs::path movie = staging / "CLIP.MOV";
    // A header time of 0 counts as no date, so the movie starts out undated.
    test::writeFile(movie, test::serialize(test::movie({.time = 0})));
    EXPECT_FALSE(service->hasEmbeddedDate(movie));

    const PhotoAsset asset{"V/L0/001", PhotoMediaType::video, 0, utc("2019-08-23 19:15:30"), {}};
    ASSERT_TRUE(service->ensureMetadata(movie, &asset, std::nullopt, DateFallbackMode::strictNone).isSuccess());
    EXPECT_TRUE(service->hasEmbeddedDate(movie));
    std::string out;
    // QuickTimeUTC makes exiftool treat the stored time as UTC and print it as local time. The
    // output 22:15:30+0300 therefore shows that 19:15:30 UTC was stored, and not the local time.
    ASSERT_EQ(test::runTool({"exiftool", "-s3", "-api", "QuickTimeUTC", "-d", "%Y-%m-%d %H:%M:%S%z",
                             "-QuickTime:CreateDate", movie.string()},
                            &out),
              0);
    EXPECT_EQ(out, "2019-08-23 22:15:30+0300\n");

    // A 2026 header date counts only when the name holds "2026".
    const PhotoAsset in2026{"V/L0/002", PhotoMediaType::video, 0, utc("2026-03-14 10:00:00"), {}};
    ASSERT_TRUE(service->ensureMetadata(movie, &in2026, std::nullopt, DateFallbackMode::strictNone).isSuccess());
    // The write itself succeeded; it is the reader that refuses the year. Renaming the file below,
    // with its bytes unchanged, is enough to make the same date count.
    EXPECT_FALSE(service->hasEmbeddedDate(movie));
    const fs::path named = staging / "20260314_clip.mov";
    fs::rename(movie, named);
    EXPECT_TRUE(service->hasEmbeddedDate(named));

    // Without a header date the creation-date items are read: 1904 is skipped, and
    // 2025-12-31 23:30 UTC is 2026 in Istanbul.
    struct Case {
        std::vector<std::pair<std::string, std::string>> items;
        std::string name;
        std::string expected;
    };
    // Offsets are accepted with and without a colon: 10:00 at +02:00 is 08:00 UTC, and 03:04:05 at
    // +0100 is 02:04:05. The year rule uses local time, where 23:30 UTC on 31 December is 02:30 on
    // 1 January 2026, so that date counts only for c_2026.mp4. A date under the title key is
    // ignored.
    const Case cases[] = {
        {{{"com.apple.quicktime.creationdate", "2024-05-01T10:00:00+02:00"}}, "a.mp4", "2024-05-01 08:00:00"},
        {{{"com.apple.quicktime.creationdate", "1904-06-01T00:00:00Z"},
          {"com.apple.quicktime.creationdate", "2021-01-02T03:04:05+0100"}},
         "b.mp4", "2021-01-02 02:04:05"},
        {{{"com.apple.quicktime.creationdate", "2025-12-31T23:30:00Z"}}, "c.mp4", "none"},
        {{{"com.apple.quicktime.creationdate", "2025-12-31T23:30:00Z"}}, "c_2026.mp4", "2025-12-31 23:30:00"},
        {{{"com.apple.quicktime.title", "2021-01-02T03:04:05Z"}}, "d.mp4", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto boxes = test::movie({.time = 0});
        boxes.back().children.push_back(test::quickTimeMetadata(c.items));
        test::writeFile(staging / c.name, test::serialize(boxes));
        EXPECT_EQ(utcText(service->resolveDate(staging / c.name, nullptr, std::nullopt, DateFallbackMode::strictNone)),
                  c.expected);
    }
}

// One service, and with it one ExiftoolProcess, is shared by four threads; a mix-up between calls
// would give a file another file's day.
TEST_F(MediaMetadataServiceTest, ConcurrentCallsOnDifferentFilesEachGetTheirDate) {
    auto service = makeService();
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(i % 2 ? staging / ("p" + std::to_string(i) + ".png") : jpeg("j" + std::to_string(i) + ".jpg"));
        if (i % 2) test::makeImage(test::ImageKind::png, files.back());
    }
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<MetadataResult> results(files.size());
    {
        // The jthreads join when this block ends, so the results are complete before they are read
        // below.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < files.size(); ++i)
            threads.emplace_back([&, i] {
                const PhotoAsset asset{"A", PhotoMediaType::image, 0,
                                       utc("2020-01-0" + std::to_string(i + 1) + " 12:00:00"), {}};
                results[i] = service->ensureMetadata(files[i], &asset, std::nullopt, DateFallbackMode::strictNone);
            });
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(results[i].isSuccess()) << results[i].error;
        // Thread i writes day i + 1 at 12:00 UTC, which EXIF shows as 15:00 local.
        EXPECT_EQ(test::exiftoolTag(files[i], "DateTimeOriginal"), "2020:01:0" + std::to_string(i + 1) + " 15:00:00");
    }
}

} // namespace
} // namespace tarnwell
