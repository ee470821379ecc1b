/*
 * Runs PhotoMetadataWriter on real image files in a temporary folder and reads the results back,
 * through exiftool and through readPhotoProperties. Most tests follow one path: make an image,
 * keep its bytes or pixel data, call write with a date and an optional GpsDictionary, then
 * compare. The fixture's writer and the tests share one ExiftoolProcess, which is how a test can
 * kill the process between two writes. Many tests also list the folder after a write, so a
 * leftover temporary file counts as a failure; this needs the folder to hold nothing but the photo
 * under test. The GPS dictionary test stands apart and checks pure values without files.
 */
#include "library/PhotoMetadata.h"

#include <csignal>
#include <random>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "library/ExiftoolProcess.h"
#include "platform/DateFormat.h"
#include "support/ImageFixtures.h"
#include "support/TempHome.h"

namespace tarnwell {
namespace {
namespace fs = std::filesystem;
using test::ImageKind;

constexpr ImageKind kAllKinds[] = {ImageKind::jpeg, ImageKind::png, ImageKind::heic, ImageKind::tiff, ImageKind::webp};

// Directory iteration has no defined order, so the names are sorted before they are compared with
// an expected list. Bare file names are returned, which keeps the temporary folder's path out of
// the expectations.
std::vector<fs::path> folderEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path().filename());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Member order matters: writer is built from exiftool, so exiftool has to come first. Destruction
// runs the other way round, and the temporary folder goes last, after the objects that work in it.
class PhotoMetadataTest : public ::testing::Test {
protected:
    test::TempDir dir;
    ExiftoolProcess exiftool;
    PhotoMetadataWriter writer{exiftool};

    // The path depends on stem and kind alone, so a second call with the same pair lands on the
    // same file. Tests that need two images at once pass different stems.
    fs::path image(ImageKind kind, const std::string& stem = "photo",
                   const std::optional<std::string>& date = std::nullopt) {
        const fs::path file = dir.path() / (stem + "." + test::extensionOf(kind));
        test::makeImage(kind, file, date);
        return file;
    }
};

TEST_F(PhotoMetadataTest, EveryFormatGetsDatesAndGpsThatExiftoolReadsBackWithPixelsUntouched) {
    // Coordinates are magnitudes and the references carry the sign: S with 33.9 means -33.9,
    // altitude reference 1 with 12 means -12. The stamps fall on another day than the photo date
    // written below, so a writer that filled them from that date would be caught.
    const GpsDictionary gps{"S", 33.9, "E", 151.2, 1, 12, "22:30:00", "2024:02:29"};
    for (ImageKind kind : kAllKinds) {
        SCOPED_TRACE(test::extensionOf(kind));
        // The image starts with a different date, so finding the new one afterwards proves a
        // replacement and not just an addition.
        const fs::path file = image(kind, "photo", "2001:02:03 04:05:06");
        const std::string pixelsBefore = test::imageData(file);

        const auto outcome = writer.write(file, {"2024:03:01 01:30:00", gps});
        ASSERT_TRUE(outcome.ok) << outcome.detail;

        for (const char* tag : {"DateTimeOriginal", "CreateDate", "ModifyDate"})
            EXPECT_EQ(test::exiftoolTag(file, tag), "2024:03:01 01:30:00") << tag;
        // With true as last argument the values come back in the dictionary's own form, such as
        // "S" and "1", and can be compared directly.
        EXPECT_EQ(test::exiftoolTag(file, "GPSLatitudeRef", true), "S");
        // An absent tag turns into 0, which is far outside the tolerance around 33.9. The check
        // then fails normally instead of reading an empty optional.
        EXPECT_NEAR(std::stod(test::exiftoolTag(file, "GPS:GPSLatitude", true).value_or("0")), 33.9, 1e-6);
        EXPECT_EQ(test::exiftoolTag(file, "GPSLongitudeRef", true), "E");
        EXPECT_NEAR(std::stod(test::exiftoolTag(file, "GPS:GPSLongitude", true).value_or("0")), 151.2, 1e-6);
        EXPECT_EQ(test::exiftoolTag(file, "GPSAltitudeRef", true), "1");
        EXPECT_EQ(test::exiftoolTag(file, "GPS:GPSAltitude", true), "12");
        EXPECT_EQ(test::exiftoolTag(file, "GPSTimeStamp"), "22:30:00");
        EXPECT_EQ(test::exiftoolTag(file, "GPSDateStamp"), "2024:02:29");

        // The program's own reader joins magnitude and reference again, so the expected numbers
        // are signed here: 33.9 S gives -33.9 and 12 with reference 1 gives -12.
        const auto properties = readPhotoProperties(file);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->dateTimeOriginal, "2024:03:01 01:30:00");
        EXPECT_EQ(properties->dateTimeDigitized, "2024:03:01 01:30:00");
        EXPECT_EQ(properties->tiffDateTime, "2024:03:01 01:30:00");
        ASSERT_TRUE(properties->location);
        EXPECT_NEAR(properties->location->latitude, -33.9, 1e-6);
        EXPECT_NEAR(properties->location->longitude, 151.2, 1e-6);
        EXPECT_NEAR(properties->location->altitude, -12, 1e-6);

        EXPECT_EQ(test::imageData(file), pixelsBefore);
        // Any temporary file left by the write would appear as a second entry. The photo is
        // removed right after for the same reason: the next format's listing must start from an
        // empty folder.
        EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{file.filename()});
        fs::remove(file);
    }
}

TEST_F(PhotoMetadataTest, OtherMetadataIsKeptAndGpsOnlyReplacedWhenGiven) {
    for (ImageKind kind : {ImageKind::jpeg, ImageKind::heic, ImageKind::png}) {
        SCOPED_TRACE(test::extensionOf(kind));
        const fs::path file = image(kind);
        std::string out;
        // Seeds a camera make and a position that the writer did not put there, so the writes
        // below have foreign metadata to keep or replace.
        ASSERT_EQ(test::runTool({"exiftool", "-q", "-overwrite_original", "-EXIF:Make=TestCam",
                                 "-GPSLatitude=10", "-GPSLatitudeRef=N", "-GPSLongitude=20", "-GPSLongitudeRef=E",
                                 "-GPSAltitude=5", file.string()},
                                &out),
                  0)
            << out;

        // An empty GPS optional means "leave the position alone", not "remove it": the seeded 10
        // and 5 must still be there.
        ASSERT_TRUE(writer.write(file, {"2020:01:02 03:04:05", std::nullopt}).ok);
        EXPECT_EQ(test::exiftoolTag(file, "Make"), "TestCam");
        EXPECT_EQ(test::exiftoolTag(file, "GPS:GPSLatitude", true), "10");
        EXPECT_EQ(test::exiftoolTag(file, "GPS:GPSAltitude", true), "5");

        // A new dictionary drops every former GPS key.
        ASSERT_TRUE(writer.write(file, {"2020:01:02 03:04:05", GpsDictionary{"N", 1, "W", 2, 0, 0, "00:00:00", "2020:01:02"}}).ok);
        EXPECT_EQ(test::exiftoolTag(file, "GPSLongitudeRef", true), "W");
        // The dictionary's altitude of 0 must overwrite the seeded 5. A writer that took zero for
        // "no value" would leave 5 behind.
        EXPECT_EQ(test::exiftoolTag(file, "GPS:GPSAltitude", true), "0");
        EXPECT_EQ(test::exiftoolTag(file, "Make"), "TestCam");
        fs::remove(file);
    }
}

TEST_F(PhotoMetadataTest, AllPagesAndImagesSurviveTheRewrite) {
    const fs::path tiff = dir.path() / "pages.tif";
    // Six pages make a rewrite that handles just the first page visible, both in the count and in
    // the pixel data.
    test::makeMultiPageTiff(tiff, 6);
    const std::string tiffPixels = test::imageData(tiff);
    ASSERT_TRUE(writer.write(tiff, {"2020:01:02 03:04:05", std::nullopt}).ok);
    EXPECT_EQ(test::imageCount(tiff), 6);
    EXPECT_EQ(test::imageData(tiff), tiffPixels);
    EXPECT_EQ(test::exiftoolTag(tiff, "DateTimeOriginal"), "2020:01:02 03:04:05");

    const fs::path a = image(ImageKind::jpeg, "a"), b = image(ImageKind::png, "b");
    const fs::path heic = dir.path() / "burst.heic";
    std::string out;
    ASSERT_EQ(test::runTool({"heif-enc", "-q", "50", a.string(), b.string(), "-o", heic.string()}, &out), 0) << out;
    // Checks the input before the write. If the encoder had stored a single image, the count after
    // the write would say nothing about images being lost.
    ASSERT_EQ(test::imageCount(heic), 2);
    const std::string heicPixels = test::imageData(heic);
    ASSERT_TRUE(writer.write(heic, {"2020:01:02 03:04:05", std::nullopt}).ok);
    EXPECT_EQ(test::imageCount(heic), 2);
    EXPECT_EQ(test::imageData(heic), heicPixels);
}

TEST_F(PhotoMetadataTest, TheContentDecidesTheFormatNotTheExtension) {
    const fs::path png = image(ImageKind::png, "really-png");
    const fs::path misnamed = dir.path() / "really-png.jpg";
    // Renaming changes the name only. The bytes are still PNG, so a format taken from ".jpg" would
    // give the wrong answer here.
    fs::rename(png, misnamed);
    EXPECT_EQ(detectPhotoFormat(misnamed), PhotoFormat::png);
    const auto outcome = writer.write(misnamed, {"2020:01:02 03:04:05", std::nullopt});
    ASSERT_TRUE(outcome.ok) << outcome.detail;
    EXPECT_EQ(test::exiftoolTag(misnamed, "FileType"), "PNG");
    EXPECT_EQ(readPhotoProperties(misnamed)->dateTimeOriginal, "2020:01:02 03:04:05");
}

TEST_F(PhotoMetadataTest, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryFile) {
    // Whole valid images are read into memory and their files removed, since the listing in the
    // loop below expects the case's file alone.
    const std::string jpeg = test::readBytes(image(ImageKind::jpeg, "source"));
    const std::string png = test::readBytes(image(ImageKind::png, "source"));
    const std::string heic = test::readBytes(image(ImageKind::heic, "source"));
    for (const auto& name : {"source.jpg", "source.png", "source.heic"}) fs::remove(dir.path() / name);

    using Failure = PhotoMetadataWriter::Failure;
    struct Case {
        const char* name;
        std::string bytes;
        Failure failure;
    };
    // The first two cases hold no image at all; the others are valid images cut short, at 40, 60
    // or 32 bytes or at a third of the length. All of them must be turned down as unopenable, a
    // different result from a failed write or a failed swap.
    const Case cases[] = {
        {"text.jpg", "just some text, not a picture\n", Failure::cannotOpen},
        {"empty.png", "", Failure::cannotOpen},
        {"cut-in-header.jpg", jpeg.substr(0, 40), Failure::cannotOpen},
        {"cut-png.png", png.substr(0, 60), Failure::cannotOpen},
        {"cut-heic.heic", heic.substr(0, heic.size() / 3), Failure::cannotOpen},
        {"ftyp-only.heic", heic.substr(0, 32), Failure::cannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / c.name;
        test::writeBytes(file, c.bytes);
        const auto outcome = writer.write(file, {"2020:01:02 03:04:05", std::nullopt});
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.failure, c.failure) << outcome.detail;
        // Compares with the bytes the case wrote, so even a harmless-looking repair or truncation
        // of the broken file would fail.
        EXPECT_EQ(test::readBytes(file), c.bytes);
        EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{c.name});
        fs::remove(file);
    }

    // Neither a missing file nor a folder opens as an image.
    EXPECT_EQ(writer.write(dir.path() / "missing.jpg", {"2020:01:02 03:04:05", std::nullopt}).failure,
              Failure::cannotOpen);
    // The name looks like a photo and the path exists, so a test for existence or extension would
    // let it through.
    fs::create_directory(dir.path() / "folder.jpg");
    EXPECT_EQ(writer.write(dir.path() / "folder.jpg", {"2020:01:02 03:04:05", std::nullopt}).failure,
              Failure::cannotOpen);
    fs::remove(dir.path() / "folder.jpg");

    // A read-only photo is refused, whatever the caller's privileges.
    const fs::path locked = dir.path() / "locked.jpg";
    test::writeBytes(locked, jpeg);
    // This replaces the whole mode and leaves no write bit for anyone. The folder stays writable,
    // and renaming over a file needs only the folder's permission, so the refusal cannot be left
    // to the rename itself.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read);
    const auto outcome = writer.write(locked, {"2020:01:02 03:04:05", std::nullopt});
    EXPECT_EQ(outcome.failure, Failure::swapFailed);
    EXPECT_EQ(test::readBytes(locked), jpeg);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{"locked.jpg"});
}

TEST_F(PhotoMetadataTest, ExiftoolIsRestartedAfterItDiesAndTakesAnyFileName) {
    const fs::path first = image(ImageKind::png, "first");
    // Starts the exiftool process. Without a first write there might be no process to kill, and
    // the pid check below would stop the test.
    ASSERT_TRUE(writer.write(first, {"2020:01:02 03:04:05", std::nullopt}).ok);
    const pid_t pid = exiftool.pid();
    // Guards the kill that follows: pid 0 would signal the test's own process group and -1 every
    // process it may signal.
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);

    // Line breaks, quotes, backslashes and a leading dash cannot turn into other arguments.
    const fs::path odd = dir.path() / "-odd \"name\"\\ with\nbreak.heic";
    test::makeImage(ImageKind::heic, odd);
    const auto outcome = writer.write(odd, {"2021:05:06 07:08:09", std::nullopt});
    ASSERT_TRUE(outcome.ok) << outcome.detail;
    // The write after the kill succeeded at the first call, and a different pid shows that a new
    // process served it.
    EXPECT_NE(exiftool.pid(), pid);
    EXPECT_EQ(readPhotoProperties(odd)->dateTimeOriginal, "2021:05:06 07:08:09");
}

TEST_F(PhotoMetadataTest, CameraFilesKeepTheirMakerNoteAndReadableDatesOrStayAsTheyWere) {
    // The first case relies on this being the date the camera fixture writes by default: it asks
    // for kOld and expects no change.
    constexpr const char* kOld = "2001:02:03 04:05:06";
    constexpr const char* kNew = "2020:01:02 03:04:05";
    struct Case {
        const char* name;
        test::CameraExif exif;
        const char* date;
        // The flags are separate. A photo that already has the dates is ok and unchanged, a
        // rewritten one is ok only, and a failed one is neither.
        bool ok, unchanged;
    };
    // In the case with one differing date, a single stale date (09:09:09 against 04:05:06) is
    // enough to force a rewrite although the other dates already match.
    const Case cases[] = {
        // exiv2 would drop this note even when the dates stay the same.
        {"dates already there", {.damagedMakerNote = true}, kOld, true, true},
        {"sound note, new date", {}, kNew, true, false},
        {"damaged note, new date (exiftool writes it)", {.damagedMakerNote = true}, kNew, true, false},
        {"one date differs", {.dateTime = "2001:02:03 09:09:09", .damagedMakerNote = true}, kOld, true, false},
        // Both writers fail on it; the original is kept.
        {"junk IFD0 entry", {.dateTime = "", .junkIfd0Entry = true}, kNew, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "IMG_0001.JPG";
        test::makeCameraJpeg(file, c.exif);
        const std::string before = test::readBytes(file);
        const std::uint64_t noteBefore = test::makerNoteBytes(file);
        // The later check asks only that the note did not shrink, which a fixture without a note
        // would pass at zero. This makes sure there is a note to lose.
        ASSERT_GE(noteBefore, 894u);

        const auto outcome = writer.write(file, {c.date, std::nullopt});
        EXPECT_EQ(outcome.ok, c.ok) << outcome.detail;
        EXPECT_EQ(outcome.unchanged, c.unchanged);
        // Applies to failures as well as to unchanged photos: in both cases no byte may differ,
        // not just the dates.
        if (c.unchanged || !c.ok) {
            EXPECT_EQ(test::readBytes(file), before);
        }
        if (c.ok) {
            // A writer may store the note with some growth, so equality would be too strict; fewer
            // bytes mean that part of it was lost.
            EXPECT_GE(test::makerNoteBytes(file), noteBefore);
            // The EXIF: prefix pins the group, so a date of the same name in another metadata
            // block cannot satisfy the check.
            for (const char* tag : {"DateTimeOriginal", "CreateDate", "ModifyDate"})
                EXPECT_EQ(test::exiftoolTag(file, "EXIF:" + std::string(tag)), c.date) << tag;
            EXPECT_EQ(readPhotoProperties(file)->tiffDateTime, c.date);
        } else {
            EXPECT_EQ(outcome.failure, PhotoMetadataWriter::Failure::writeFailed);
            EXPECT_FALSE(outcome.detail.empty());
        }
        EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{file.filename()});
        fs::remove(file);
    }
}

TEST_F(PhotoMetadataTest, APhotoIsRewrittenOnlyWhenItLacksTheDateOrThePosition) {
    const fs::path file = image(ImageKind::jpeg, "placed", "2001:02:03 04:05:06");
    std::string out;
    ASSERT_EQ(test::runTool({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=10.5", "-GPSLatitudeRef=S",
                             "-GPSLongitude=20.25", "-GPSLongitudeRef=E", "-GPSAltitude=5", "-GPSAltitudeRef=0",
                             file.string()},
                            &out),
              0)
        << out;
    // The same position as the one just written by exiftool. The file was given no GPS time
    // stamps, yet this dictionary must count as already present, so its stamps play no part in the
    // comparison.
    const GpsDictionary here{"S", 10.5, "E", 20.25, 0, 5, "01:02:03", "2001:02:03"};
    GpsDictionary elsewhere = here;
    elsewhere.latitude = 10.6;
    struct Case {
        const char* date;
        std::optional<GpsDictionary> gps;
        bool unchanged;
    };
    // The cases run in order on one file and build on each other. The third moves the latitude to
    // 10.6; the fourth changes the date by one second and passes no position, so the 10.6 read at
    // the end shows that it was kept.
    const Case cases[] = {
        {"2001:02:03 04:05:06", std::nullopt, true},
        {"2001:02:03 04:05:06", here, true},
        {"2001:02:03 04:05:06", elsewhere, false},
        {"2001:02:03 04:05:07", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const std::string before = test::readBytes(file);
        const auto outcome = writer.write(file, {c.date, c.gps});
        ASSERT_TRUE(outcome.ok) << outcome.detail;
        EXPECT_EQ(outcome.unchanged, c.unchanged) << c.date;
        // Checks the report against the file in both directions: unchanged must mean identical
        // bytes, and a reported rewrite must really have altered them.
        EXPECT_EQ(test::readBytes(file) == before, c.unchanged) << c.date;
    }
    EXPECT_EQ(test::exiftoolTag(file, "GPS:GPSLatitude", true), "10.6");
}

TEST_F(PhotoMetadataTest, TemporaryFilesCarryTheRewritePrefixAlsoForLongNames) {
    // With ".png", 250 characters make a name of 254 bytes, one below the usual limit of 255. A
    // prefix cannot simply be put in front of that; the name has to be shortened.
    for (std::size_t length : {10u, 250u}) {
        const fs::path file = image(ImageKind::png, std::string(length, 'n'));
        const std::string tmp = PhotoMetadataWriter::temporarySibling(file).filename().string();
        // Searching backwards from position 0 can match only at the very start, so this tests
        // "begins with".
        EXPECT_EQ(tmp.rfind(kRewriteTemporaryPrefix, 0), 0u) << tmp;
        EXPECT_LE(tmp.size(), 255u);
        // A misnamed photo goes to exiftool through a link; it carries the prefix too.
        const fs::path misnamed = file.parent_path() / (file.stem().string() + ".jpg");
        fs::rename(file, misnamed);
        const auto outcome = writer.write(misnamed, {"2020:01:02 03:04:05", std::nullopt});
        ASSERT_TRUE(outcome.ok) << outcome.detail;
        // Neither the temporary file nor the link may outlive the write.
        EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{misnamed.filename()});
        fs::remove(misnamed);
    }
}

TEST(GpsDictionaryTest, ReferencesFromSignsAndStampsInUtc) {
    struct Case {
        PhotoLocation location;
        std::string latRef, lonRef;
        int altRef;
        double lat, lon, alt;
    };
    // Each sign goes into a reference and the number keeps its magnitude: -2.35 becomes W with
    // 2.35. Zero counts as positive and gives N, E and 0.
    const Case cases[] = {
        {{-33.9, 151.2, -12}, "S", "E", 1, 33.9, 151.2, 12},
        {{0, 0, 0}, "N", "E", 0, 0, 0, 0},
        {{48.85, -2.35, 35}, "N", "W", 0, 48.85, 2.35, 35},
    };
    // 01:30 in Istanbul (three hours ahead of UTC, as the tests run) is 22:30 the day before.
    const auto date = dates::parse("2024:03:01 01:30:00", "yyyy:MM:dd HH:mm:ss", dates::Zone::device).value();
    for (const auto& c : cases) {
        const auto gps = createGPSDictionary(c.location, date);
        EXPECT_EQ(gps.latitudeRef, c.latRef);
        EXPECT_EQ(gps.longitudeRef, c.lonRef);
        EXPECT_EQ(gps.altitudeRef, c.altRef);
        EXPECT_DOUBLE_EQ(gps.latitude, c.lat);
        EXPECT_DOUBLE_EQ(gps.longitude, c.lon);
        EXPECT_DOUBLE_EQ(gps.altitude, c.alt);
        EXPECT_EQ(gps.dateStamp, "2024:02:29");
        EXPECT_EQ(gps.timeStamp, "22:30:00");
    }
}

TEST_F(PhotoMetadataTest, CorruptedPhotosNeverCrashOrGrowAndFailuresChangeNothing) {
    const std::string jpeg = test::readBytes(image(ImageKind::jpeg, "seed", "2001:02:03 04:05:06"));
    const std::string png = test::readBytes(image(ImageKind::png, "seed", "2001:02:03 04:05:06"));
    fs::remove(dir.path() / "seed.jpg");
    fs::remove(dir.path() / "seed.png");
    // The fixed seed repeats the same run of numbers, so with the same standard library a failing
    // round can be run again by its number.
    std::mt19937 random(20240301);
    for (int round = 0; round < 120; ++round) {
        // Rounds 3, 7, 11 and so on are PNG, which makes 30 of the 120.
        const bool isJpeg = round % 4 != 3;  // PNG goes through exiftool: fewer rounds
        std::string bytes = isJpeg ? jpeg : png;
        // Cuts even rounds to a length between 0 and the full size. PNG rounds are odd, so those
        // images are only altered byte by byte and not shortened.
        if (round % 2 == 0) bytes.resize(std::uniform_int_distribution<std::size_t>(0, bytes.size())(random));
        // Overwrites up to eight random bytes. The empty check is needed because size() - 1 would
        // wrap around to a huge upper bound for a file cut to nothing.
        for (int flips = std::uniform_int_distribution<int>(0, 8)(random); flips > 0 && !bytes.empty(); --flips)
            bytes[std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(random)] =
                static_cast<char>(random());
        const fs::path file = dir.path() / (isJpeg ? "fuzz.jpg" : "fuzz.png");
        test::writeBytes(file, bytes);

        (void)readPhotoProperties(file);
        const auto outcome = writer.write(file, {"2020:01:02 03:04:05", std::nullopt});
        const std::string after = test::readBytes(file);
        // Success is not demanded, nor is failure: a changed byte may sit where the writer does
        // not care. Only a reported failure binds the file to its former bytes.
        if (!outcome.ok) {
            EXPECT_EQ(after, bytes) << "round " << round;
        }
        // Only the metadata can have grown: one Exif block of dates.
        EXPECT_LE(after.size(), bytes.size() + 4096) << "round " << round;
        EXPECT_EQ(folderEntries(dir.path()), std::vector<fs::path>{file.filename()}) << "round " << round;
        fs::remove(file);
    }
}

} // namespace
} // namespace tarnwell
