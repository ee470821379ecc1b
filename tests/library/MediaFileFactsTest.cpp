/*
 * Writes small photos and movies into a temporary folder and checks the creation date and position
 * that readFileFacts reports for them. The files come from the image fixtures, exiftool or the MP4
 * box builder, and results are compared as UTC text or within a small tolerance. Files that hold
 * nothing readable, and one that does not exist, must give empty fields.
 */
#include "library/MediaFileFacts.h"

#include <gtest/gtest.h>

#include "platform/DateFormat.h"
#include "support/ImageFixtures.h"
#include "support/Mp4Builder.h"
#include "support/TempHome.h"

namespace tarnwell {
namespace {
namespace fs = std::filesystem;

// An absent date becomes "none", so one string comparison covers both outcomes and a failure
// prints a readable time.
std::string utcText(const std::optional<std::chrono::system_clock::time_point>& t) {
    return t ? dates::format(*t, "yyyy-MM-dd HH:mm:ss", dates::Zone::utc) : "none";
}

TEST(MediaFileFactsTest, PhotosGiveTheirExifDateAndPosition) {
    test::TempDir dir;
    const fs::path dated = dir.path() / "dated.heic";
    test::makeImage(test::ImageKind::heic, dated, "2019:08:23 22:15:30");
    std::string out;
    // EXIF keeps coordinates unsigned and the hemisphere in the Ref tags, so both parts are
    // written here.
    ASSERT_EQ(test::runTool({"exiftool", "-q", "-overwrite_original", "-GPSLatitude=41.01", "-GPSLatitudeRef=N",
                             "-GPSLongitude=28.97", "-GPSLongitudeRef=E", "-GPSAltitude=40", dated.string()},
                            &out),
              0)
        << out;
    const auto facts = readFileFacts(dated);
    EXPECT_EQ(utcText(facts.creationDate), "2019-08-23 19:15:30");  // local time of Istanbul
    ASSERT_TRUE(facts.location);
    EXPECT_NEAR(facts.location->latitude, 41.01, 1e-9);
    EXPECT_NEAR(facts.location->longitude, 28.97, 1e-9);
    EXPECT_NEAR(facts.location->altitude, 40, 1e-9);

    const fs::path undated = dir.path() / "undated.jpg";
    test::makeImage(test::ImageKind::jpeg, undated);
    EXPECT_FALSE(readFileFacts(undated).creationDate);
    EXPECT_FALSE(readFileFacts(undated).location);

    // The text file holds a well-formed EXIF date as plain content, which must not be taken for
    // metadata.
    test::writeBytes(dir.path() / "notes.txt", "2019:08:23 22:15:30");
    test::writeBytes(dir.path() / "broken.jpg", "\xFF\xD8\xFF garbage");
    for (const char* name : {"notes.txt", "broken.jpg", "missing.png"}) {
        EXPECT_FALSE(readFileFacts(dir.path() / name).creationDate) << name;
        EXPECT_FALSE(readFileFacts(dir.path() / name).location) << name;
    }
}

TEST(MediaFileFactsTest, VideosGiveTheirHeaderDateElseTheirItemsAndTheirPlace) {
    test::TempDir dir;
    // The header date is the file's own, also in the year the upload rules are wary of.
    const fs::path header = dir.path() / "header.mov";
    const auto when = dates::parse("2026-03-14 10:00:00", "yyyy-MM-dd HH:mm:ss", dates::Zone::utc).value();
    // Movie headers count seconds from 1904 and not from 1970, so the 66 years between are added:
    // 24107 days of 86400 seconds.
    const auto since1904 = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count() + 2'082'844'800;
    auto boxes = test::movie({.time = static_cast<std::uint64_t>(since1904)});
    // The last box has to be moov for this to land in the right place. The item's 2020 date
    // competes with the 2026 header date and must lose.
    boxes.back().children.push_back(test::quickTimeMetadata(
        {{"com.apple.quicktime.creationdate", "2020-01-01T00:00:00Z"},
         {"com.apple.quicktime.location.ISO6709", "+41.0100+028.9700+040.000/"}}));
    test::writeFile(header, test::serialize(boxes));
    auto facts = readFileFacts(header);
    EXPECT_EQ(utcText(facts.creationDate), "2026-03-14 10:00:00");
    ASSERT_TRUE(facts.location);
    EXPECT_NEAR(facts.location->latitude, 41.01, 1e-9);
    EXPECT_NEAR(facts.location->longitude, 28.97, 1e-9);
    EXPECT_NEAR(facts.location->altitude, 40, 1e-9);

    const fs::path items = dir.path() / "items.mp4";
    // A header time of 0 counts as no date, which lets the item answer: 08:00 at +02:00 is 06:00
    // UTC.
    boxes = test::movie({.time = 0});
    boxes.back().children.push_back(test::quickTimeMetadata({{"com.apple.quicktime.creationdate", "2021-06-01T08:00:00+02:00"}}));
    test::writeFile(items, test::serialize(boxes));
    facts = readFileFacts(items);
    EXPECT_EQ(utcText(facts.creationDate), "2021-06-01 06:00:00");
    EXPECT_FALSE(facts.location);

    const fs::path bare = dir.path() / "bare.mp4";
    test::writeFile(bare, test::serialize(test::movie({.time = 0})));
    EXPECT_FALSE(readFileFacts(bare).creationDate);
}

} // namespace
} // namespace tarnwell
