// The bounded wait for background work at the end of the process, in virtual time.

#include "ProcessShutdown.h"

#include <QTest>

using namespace tarnwell;
using namespace std::chrono_literals;

namespace {

// Virtual time that moves only by the sleeps asked of it.
class SteppingClock final : public Clock {
public:
    TimePoint now() const override { return now_; }
    bool sleepFor(Duration duration, std::stop_token) override {
        now_ += duration;
        return true;
    }

private:
    TimePoint now_{std::chrono::seconds(1'800'000'000)};
};

} // namespace

class ProcessShutdownTest : public QObject {
    Q_OBJECT

private slots:
    void waitsUntilTheWorkEndsOrTheLimitPasses_data() {
        QTest::addColumn<int>("busyLooks");  // looks that still find work; -1: it never ends
        QTest::addColumn<bool>("ended");
        QTest::addColumn<int>("served");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::newRow("idle already") << 0 << true << 0 << qint64(0);
        QTest::newRow("ends after three looks") << 3 << true << 3 << qint64(60);
        QTest::newRow("ends on the last look in time") << 150 << true << 150 << qint64(3000);
        QTest::newRow("never ends") << -1 << false << 150 << qint64(3000);
    }
    void waitsUntilTheWorkEndsOrTheLimitPasses() {
        QFETCH(int, busyLooks);
        QFETCH(bool, ended);
        QFETCH(int, served);
        QFETCH(qint64, elapsedMs);
        SteppingClock clock;
        const Clock::TimePoint start = clock.now();
        int looks = 0;
        int serveCalls = 0;
        const bool result = waitForBackgroundWork(
            clock, kBackgroundWorkGrace, 20ms, [&] { return busyLooks < 0 || looks++ < busyLooks; },
            [&] { ++serveCalls; });
        QCOMPARE(result, ended);
        // The main thread is served before every sleep: a worker waiting for it can finish.
        QCOMPARE(serveCalls, served);
        QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count(), elapsedMs);
    }
};

QTEST_GUILESS_MAIN(ProcessShutdownTest)
#include "ProcessShutdownTest.moc"
