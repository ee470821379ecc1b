/*
 * Drives the tracker with a hand-moved clock and a scripted random draw, so speeds, list order and
 * latency come out as exact values. The tests register transfers, report byte counts, advance the
 * clock and read everything back through snapshots. Taking a snapshot can itself close a speed
 * window, so the order of advances, reports and snapshots decides which numbers appear. Two tests
 * stand apart from the fixture: one sets the process locale, the other uses the tracker's own
 * random source.
 */
#include "core/TransferActivityTracker.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>

namespace tarnwell {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> ids(const TransferSnapshot& snapshot) {
    std::vector<std::string> result;
    for (const auto& item : snapshot.transfers) result.push_back(item.id);
    return result;
}

// Members are initialised in declaration order, so the clock and the draw exist before the tracker
// that is given them. The lambda reads nextDraw at each call, which lets a test change the draw
// between two snapshots.
class TransferActivityTrackerTest : public ::testing::Test {
protected:
    test::ManualClock clock;
    int nextDraw = 7;
    TransferActivityTracker tracker{clock, [this](int low, int high) {
                                        EXPECT_EQ(low, 0);
                                        EXPECT_EQ(high, 20);
                                        return nextDraw;
                                    }};
};

TEST(TransferSpeedTextTest, OneDecimalWithAPointWhateverTheLocale) {
    // German writes 976,6; the texts must not follow it.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "run scripts/install-deps.sh";
    std::locale::global(std::locale("de_DE.UTF-8"));
    // The unit switches at 1,000,000 bytes per second, but the divisors are 1024 and 1,048,576. So
    // 999,999 / 1024 gives 976.6 KB/s, while one byte more gives 0.95 MB/s, shown rounded as 1.0.
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "0.0 KB/s"},           {1536, "1.5 KB/s"},          {999'999, "976.6 KB/s"},
        {1'000'000, "1.0 MB/s"},   {1'048'576, "1.0 MB/s"},     {5.5 * 1'048'576, "5.5 MB/s"},
        {1'000'000'000'000, "953674.3 MB/s"},
    };
    for (const auto& [speed, text] : cases) EXPECT_EQ(TransferActivityTracker::formatSpeed(speed), text) << speed;
    // The locale belongs to the whole process, so both the C and the C++ setting are put back for
    // tests that run later.
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
}

// One continuous timeline: each step relies on the time and byte count of the last sample taken
// before it.
TEST_F(TransferActivityTrackerTest, SpeedIsSampledOverWindowsOfAtLeastAQuarterSecond) {
    tracker.beginTransfer("a", "a.jpg", false, 10'000'000);
    clock.advance(1s);
    tracker.updateProgress("a", 2048, 10'000'000);
    auto first = tracker.getSnapshot();
    EXPECT_EQ(first.speedString, "2.0 KB/s");
    EXPECT_DOUBLE_EQ(first.rawSpeed, 2048);

    // Less than 0.25 s later: no new sample, the same texts.
    clock.advance(100ms);
    tracker.updateProgress("a", 2'002'048, 10'000'000);
    auto early = tracker.getSnapshot();
    EXPECT_EQ(early.speedString, "2.0 KB/s");
    EXPECT_EQ(early.transfers.at(0).bytesTransferred, 2'002'048);

    // The next window spans all the time since the last sample.
    clock.advance(900ms);
    // No progress is reported after the advance, so this snapshot takes the sample itself: 100 ms
    // + 900 ms make 1 s, and 2,002,048 - 2,048 bytes make 2,000,000.
    auto second = tracker.getSnapshot();
    EXPECT_EQ(second.speedString, "1.9 MB/s");  // 2,000,000 bytes over 1 s
    EXPECT_EQ(second.peakSpeedString, "1.9 MB/s");

    // The finished upload leaves the sum: the window reads 0, the peak stays, across later runs too.
    tracker.endTransfer("a");
    clock.advance(1s);
    auto idle = tracker.getSnapshot();
    EXPECT_EQ(idle.speedString, "0.0 KB/s");
    EXPECT_EQ(idle.peakSpeedString, "1.9 MB/s");
    EXPECT_TRUE(idle.transfers.empty());

    tracker.beginTransfer("b", "b.mov", true, 100);
    clock.advance(500ms);
    // 512 bytes in the 0.5 s since the idle sample give 1024 bytes per second, shown as 1.0 KB/s.
    tracker.updateProgress("b", 512, 100);  // no clamping to the total
    auto later = tracker.getSnapshot();
    EXPECT_EQ(later.speedString, "1.0 KB/s");
    EXPECT_EQ(later.peakSpeedString, "1.9 MB/s");
    EXPECT_EQ(later.transfers.at(0).bytesTransferred, 512);

    // A clock set back takes no sample until it has caught up.
    clock.advance(-10s);
    EXPECT_EQ(tracker.getSnapshot().speedString, "1.0 KB/s");
}

// The ids are registered out of alphabetical order and 1 ms apart, so only sorting by start time
// gives z, a, m.
TEST_F(TransferActivityTrackerTest, TransfersAreListedByRegistrationTime) {
    tracker.beginTransfer("z", "z.jpg", false, 1);
    clock.advance(1ms);
    tracker.beginTransfer("a", "a.mp4", true, 2);
    clock.advance(1ms);
    tracker.beginTransfer("m", "m.heic", false, 3);
    EXPECT_EQ(ids(tracker.getSnapshot()), (std::vector<std::string>{"z", "a", "m"}));

    // Registering again starts the entry over: 0 bytes and a new start time.
    tracker.updateProgress("z", 99, 1);
    clock.advance(1ms);
    tracker.beginTransfer("z", "z2.jpg", false, 5);
    auto snapshot = tracker.getSnapshot();
    EXPECT_EQ(ids(snapshot), (std::vector<std::string>{"a", "m", "z"}));
    const ActiveTransferItem& z = snapshot.transfers.back();
    EXPECT_EQ(z.fileName, "z2.jpg");
    EXPECT_EQ(z.totalBytes, 5);
    EXPECT_EQ(z.bytesTransferred, 0);
    EXPECT_EQ(z.startedAt, clock.now());
    EXPECT_TRUE(snapshot.transfers[0].isVideo);

    // Unknown or removed ids change nothing.
    tracker.endTransfer("m");
    tracker.endTransfer("never");
    tracker.updateProgress("m", 10, 10);
    tracker.updateProgress("never", 10, 10);
    EXPECT_EQ(ids(tracker.getSnapshot()), (std::vector<std::string>{"a", "z"}));
}

TEST_F(TransferActivityTrackerTest, LatencyIs32WhenIdleElse25PlusADraw) {
    EXPECT_EQ(tracker.getSnapshot().latencyMs, 32);
    tracker.beginTransfer("a", "a.jpg", false, 1);
    // The draw is added to 25, so its two limits, 0 and 20, give 25 and 45.
    nextDraw = 0;
    EXPECT_EQ(tracker.getSnapshot().latencyMs, 25);
    nextDraw = 20;
    EXPECT_EQ(tracker.getSnapshot().latencyMs, 45);
}

TEST(TransferLatencyTest, TheRealRandomSourceCoversTheWholeRange) {
    test::ManualClock clock;
    TransferActivityTracker tracker(clock);
    tracker.beginTransfer("a", "a.jpg", false, 1);
    // Both start outside 25 to 45, so the first latency replaces them. With 21 possible values,
    // 3000 even draws practically never miss an end of the range.
    int low = 100, high = 0;
    for (int i = 0; i < 3000; ++i) {
        const int latency = tracker.getSnapshot().latencyMs;
        low = std::min(low, latency);
        high = std::max(high, latency);
    }
    EXPECT_EQ(low, 25);
    EXPECT_EQ(high, 45);
}

} // namespace
} // namespace tarnwell
