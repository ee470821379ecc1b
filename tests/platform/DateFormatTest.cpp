/*
 * Checks dates::parse and dates::format as inverses of each other, in UTC and in the device zone,
 * around the shared instant kMarch1. Further tests hold that parsing accepts the exact pattern or
 * gives nullopt, that ICU's default locale has no influence, and that both functions can run on
 * many threads at once. The device zone must be set before the first call, which the static
 * initialiser kZoneFixed does.
 */
#include "platform/DateFormat.h"
#include "support/TimeZone.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <thread>

namespace tarnwell {
namespace {

using namespace std::chrono;

// The device zone is read once, at first use: fix it before any test runs (ctest sets the same).
const bool kZoneFixed = test::setTimeZone("Europe/Istanbul");

const dates::TimePoint kMarch1 = sys_days{year{2024} / 3 / 1} + 10h;  // 10:00 UTC, 13:00 in Istanbul

TEST(DateFormatTest, ParsesAndFormatsInUTCAndTheDeviceZone) {
    ASSERT_TRUE(kZoneFixed);
    struct Case {
        std::string text;
        std::string pattern;
        dates::Zone zone;
        dates::TimePoint time;
    };
    const std::vector<Case> cases = {
        {"2024-03-01 10:00:00", "yyyy-MM-dd HH:mm:ss", dates::Zone::utc, kMarch1},
        {"2024:03:01 13:00:00", "yyyy:MM:dd HH:mm:ss", dates::Zone::device, kMarch1},
        {"2024-03-01T10:00:00Z", "yyyy-MM-dd'T'HH:mm:ssXXXXX", dates::Zone::utc, kMarch1},
        {"2024-03-01T13:00:00.250+03:00", "yyyy-MM-dd'T'HH:mm:ss.SSSXXXXX", dates::Zone::device, kMarch1 + 250ms},
        {"1969-12-31 23:59:59.999", "yyyy-MM-dd HH:mm:ss.SSS", dates::Zone::utc, sys_days{year{1970} / 1 / 1} - 1ms},
        {"01 Mar 2024", "dd MMM yyyy", dates::Zone::utc, sys_days{year{2024} / 3 / 1}},
    };
    for (const auto& c : cases) {
        // Each row is checked in both directions. Where the text carries an offset, as in 13:00
        // with +03:00, that offset gives the instant 10:00 UTC. The 1969 row lies 1 ms before the
        // epoch, where rounding a negative time towards zero would give the wrong second.
        EXPECT_EQ(dates::parse(c.text, c.pattern, c.zone), c.time) << c.text;
        EXPECT_EQ(dates::format(c.time, c.pattern, c.zone), c.text) << c.text;
    }
}

TEST(DateFormatTest, ParsingIsStrict) {
    // A lenient parser would roll 30 February 2024 over to 1 March and month 13 to the next
    // January.
    for (std::string_view text : {"2024-02-30 10:00:00", "2024-03-01 10:00:00 extra", "2024-03-01", "",
                                  "2024-13-01 10:00:00", "\xff\xfe-03-01 10:00:00", "2024-03-01T10:00:00Z"})
        EXPECT_EQ(dates::parse(text, "yyyy-MM-dd HH:mm:ss", dates::Zone::utc), std::nullopt) << text;
}

TEST(DateFormatTest, IgnoresTheDefaultLocaleAndCalendar) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale previous = icu::Locale::getDefault();
    // With this default, a formatter that followed it would write the year 2024 as 2567, in Thai
    // digits. The default belongs to the whole process, so it is put back for the other tests.
    icu::Locale::setDefault(icu::Locale("th_TH@calendar=buddhist;numbers=thai"), status);
    EXPECT_EQ(dates::format(kMarch1, "dd MMM yyyy HH:mm", dates::Zone::utc), "01 Mar 2024 10:00");
    EXPECT_EQ(dates::parse("01 Mar 2024 10:00", "dd MMM yyyy HH:mm", dates::Zone::utc), kMarch1);
    icu::Locale::setDefault(previous, status);
}

TEST(DateFormatTest, ManyThreadsFormatAndParseAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            const char* pattern = t % 2 ? "yyyy-MM-dd HH:mm:ss.SSS" : "yyyy:MM:dd HH:mm:ss.SSS";
            // Threads 0, 3 and 6 use the device zone, and odd threads the dashed pattern, so
            // different formats and zones are in use together.
            const auto zone = t % 3 ? dates::Zone::utc : dates::Zone::device;
            for (int i = 0; i < 2000; ++i) {
                // The steps reach 14,000 hours, about 583 days. Istanbul has no clock changes in
                // that span, so each local time stands for one instant and the round trip must be
                // exact.
                const dates::TimePoint time = kMarch1 + hours(i * 7 + t) + milliseconds(i);
                if (dates::parse(dates::format(time, pattern, zone), pattern, zone) != time) ++mismatches;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace tarnwell
