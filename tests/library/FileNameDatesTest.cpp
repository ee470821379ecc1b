/*
 * Table tests for reading a capture date out of a file name and for cutting the staging prefix off
 * such a name. A table pairs names with the expected UTC instant, or with none, and one helper
 * runs the parser over it. The process time zone is fixed to Istanbul before the tests run,
 * because dates in names are local and the expected values depend on the offset. The tables settle
 * which pattern wins, which ranges hold and what happens when a match is out of range.
 */
#include "library/FileNameDates.h"

#include <gtest/gtest.h>

#include "support/Mp4Builder.h"
#include "support/TimeZone.h"

namespace tarnwell {
namespace {

using test::utcTime;
using TimePoint = std::chrono::system_clock::time_point;

// Names carry local times; Istanbul is UTC+3 since late 2016 and was UTC+2 in 1970.
const bool kZoneFixed = test::setTimeZone("Europe/Istanbul");

// Only a pointer to the name is kept, so a name built at run time must outlive the call that uses
// it.
struct Case {
    const char* name;
    std::optional<TimePoint> expected;  // as a UTC instant
};

// Compares exact instants, down to the milliseconds. When only one side has a date the assertion
// leaves this helper, so the rest of that table is not run; a wrong instant is reported and the
// loop goes on.
void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto date = parseDateFromFilename(c.name);
        ASSERT_EQ(date.has_value(), c.expected.has_value()) << c.name;
        if (date) {
            EXPECT_EQ(*date, *c.expected) << c.name << ": got " << date->time_since_epoch().count()
                                          << ", expected " << c.expected->time_since_epoch().count();
        }
    }
}

TEST(FileNameDatesTest, EachPatternGivesItsLocalDateOrInstant) {
    // A name without a time of day counts as local noon: 2023-07-14 12:00 at UTC+3 is 09:00 UTC. A
    // name with a time is shifted by the same three hours, so 18:30:15 becomes 15:30:15. Unix
    // times are instants already and are not shifted; the last three digits of 1651820889123 are
    // the 123 milliseconds.
    expectCases({
        {"IMG-20230714-WA0012.jpg", utcTime(2023, 7, 14, 9)},
        {"WhatsApp Image 2021-07-04 at 18.30.15.jpeg", utcTime(2021, 7, 4, 15, 30, 15)},
        {"WhatsApp Video 2021-07-04 at 18.30.15.mp4", utcTime(2021, 7, 4, 15, 30, 15)},
        {"photo_2022-05-06_07-08-09.jpg", utcTime(2022, 5, 6, 4, 8, 9)},
        {"Screen Shot 2020-11-02 at 09.15.42.png", utcTime(2020, 11, 2, 6, 15, 42)},
        {"ScreenShot 2020-11-02 at 09.15.42.png", utcTime(2020, 11, 2, 6, 15, 42)},
        {"Ekran Resmi 2024-03-05 14.20.11.png", utcTime(2024, 3, 5, 11, 20, 11)},
        {"Screenshot_20190823-221530.png", utcTime(2019, 8, 23, 19, 15, 30)},
        {"20180101_235959.jpg", utcTime(2018, 1, 1, 20, 59, 59)},
        {"IMG_20190102_030405.jpg", utcTime(2019, 1, 2, 0, 4, 5)},  // local 03:04 is the previous UTC day
        {"beach_2017-06-30.mov", utcTime(2017, 6, 30, 9)},
        {"beach_2017_06-30.mov", utcTime(2017, 6, 30, 9)},
        {"clip_1651820889123.mp4", utcTime(2022, 5, 6, 7, 8, 9) + std::chrono::milliseconds(123)},
        {"export-1600000000.mov", utcTime(2020, 9, 13, 12, 26, 40)},
        {"1600000000", utcTime(2020, 9, 13, 12, 26, 40)},
        {"IMG_0042.HEIC", std::nullopt},
    });
}

TEST(FileNameDatesTest, OrderAndRangeChecksDecideBetweenPatterns) {
    // Years 1970 to 2050 are accepted, months 1 to 12 and days 1 to 31, without regard to the
    // month's length: 31 February 2023 is three days past the 28th and becomes 3 March. Noon on
    // 1970-01-01 is 10:00 UTC because the offset was two hours then. Hour 24, minute 60 and second
    // 60 are refused.
    expectCases({
        // First pattern wins over a later one.
        {"IMG-20230714-WA 2019-05-06.jpg", utcTime(2023, 7, 14, 9)},
        // Lower-case "Shot" or "Screenshot " is no screenshot name; the plain date remains.
        {"Screenshot 2024-03-05 at 14.20.11.png", utcTime(2024, 3, 5, 9)},
        {"screen shot 2020-11-02 at 09.15.42.png", utcTime(2020, 11, 2, 9)},
        // A failed range check passes on to the next pattern, never to a later match of its own.
        {"VID-20231301-WA0001.mp4", std::nullopt},
        {"VID-20231301-WA0001 VID-20230714-WA.mp4", std::nullopt},
        {"VID-20231301-WA0001_2019-05-06.mp4", utcTime(2019, 5, 6, 9)},
        // Days run on into the next month.
        {"scan_2023-02-31.jpg", utcTime(2023, 3, 3, 9)},
        {"x_1969-05-05.jpg", std::nullopt},
        {"x_1970-01-01.jpg", utcTime(1970, 1, 1, 10)},
        {"x_2050-12-31.jpg", utcTime(2050, 12, 31, 9)},
        {"x_2051-01-01.jpg", std::nullopt},
        {"20180101_240000.jpg", std::nullopt},
        {"20180101_236000.jpg", std::nullopt},
        {"20180101_235960.jpg", std::nullopt},
        {"x_2018-00-10.jpg", std::nullopt},
        {"x_2018-01-00.jpg", std::nullopt},
        {"x_2018-01-32.jpg", std::nullopt},
    });
}

TEST(FileNameDatesTest, UnixTimesStandAloneAndWithinTheInterval) {
    // Both ends of the interval count: 2051222400 is accepted and one second more is not. The
    // digit count decides first, ten for seconds and thirteen for milliseconds, so 788918400 needs
    // a leading zero to be read. In the last two names the first number is too large; unlike the
    // date patterns, this search goes on to a later number, provided an underscore is left to
    // start it.
    expectCases({
        {"a_2051222400.mp4", utcTime(2035, 1, 1)},
        {"a_2051222401.mp4", std::nullopt},
        {"a_0788918400000.mp4", utcTime(1995, 1, 1)},  // 13 digits: milliseconds
        {"a_0788918399999.mp4", std::nullopt},
        {"a_788918400000.mp4", std::nullopt},  // 12 digits
        {"a_788918399.mp4", std::nullopt},
        {"a_0788918400.mp4", utcTime(1995, 1, 1)},
        {"a_16000000000.mp4", std::nullopt},     // 11 digits
        {"a_160000000000.mp4", std::nullopt},    // 12 digits
        {"a_16000000000000.mp4", std::nullopt},  // 14 digits
        {"a_2100000000_1600000000.mp4", std::nullopt},  // the "_" between belongs to the first match
        {"a_2100000000__1600000000.mp4", utcTime(2020, 9, 13, 12, 26, 40)},
    });
}

TEST(FileNameDatesTest, DigitsOfOtherScriptsMatchButDoNotCount) {
    // U+0660..U+0669 ARABIC-INDIC DIGITs.
    const std::string arabic2023 = "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA3";
    // Spells 1600000000 in these digits: one, six and eight zeros. That is ten characters but
    // twenty bytes, so it has the right length only when characters are counted.
    std::string tenArabic = "\xD9\xA1\xD9\xA6";
    for (int i = 0; i < 8; ++i) tenArabic += "\xD9\xA0";
    const std::string first = "IMG-" + arabic2023 + "0714-WA";
    // The first match uses up the pattern although its digits do not count, so the plain ASCII
    // name behind it is not tried.
    const std::string nameA = first + " IMG-20230714-WA.jpg";
    // A different pattern still gets its turn, which is how the plain date at the end is found.
    const std::string nameB = first + "_2019-05-06.jpg";
    // The doubled underscore leaves one for the second number, so the search can pass over the
    // uncounted digits and reach it.
    const std::string nameC = "x_" + tenArabic + "__1600000000.mp4";
    const std::string nameD = "x_" + tenArabic + ".mp4";
    expectCases({
        {nameA.c_str(), std::nullopt},
        {nameB.c_str(), utcTime(2019, 5, 6, 9)},
        {nameC.c_str(), utcTime(2020, 9, 13, 12, 26, 40)},
        {nameD.c_str(), std::nullopt},
    });
}

TEST(FileNameDatesTest, StripSafeIDPrefixRemovesOnlyAStagingPrefix) {
    // 8 + 4 + 4 + 4 + 12 hexadecimal digits and four hyphens make 36 characters. The case with the
    // first character cut off has 35 and must stay whole.
    const std::string id = "0A1B2C3D-AAAA-BBBB-CCCC-DDDDEEEEFFFF";
    struct StripCase {
        std::string name;
        std::string expected;
    };
    // The longer form with "_L0_001_" goes first, and the bare identifier with one underscore is
    // the fallback. Both need something after them, so a name is never cut down to nothing.
    // Lower-case identifiers are accepted as well.
    const StripCase cases[] = {
        {id + "_L0_001_IMG_0042.HEIC", "IMG_0042.HEIC"},
        {id + "_L0_001_a_b_c.jpg", "a_b_c.jpg"},
        {id + "_holiday.jpg", "holiday.jpg"},
        {"0a1b2c3d-aaaa-bbbb-cccc-ddddeeeeffff_holiday.jpg", "holiday.jpg"},
        {"IMG_0042.HEIC", "IMG_0042.HEIC"},
        {id + "_", id + "_"},                    // nothing after the prefix: neither form
        {id + "_L0_001_", "L0_001_"},            // three-segment form needs a rest; the bare one cuts
        {"X" + id + "_holiday.jpg", "X" + id + "_holiday.jpg"},  // anchored at the start
        {id.substr(1) + "_holiday.jpg", id.substr(1) + "_holiday.jpg"},  // 35 characters
    };
    for (const auto& c : cases) EXPECT_EQ(stripSafeIDPrefix(c.name), c.expected) << c.name;
}

} // namespace
} // namespace tarnwell
