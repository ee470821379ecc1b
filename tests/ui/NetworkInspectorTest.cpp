// The network inspector as the user meets it: the live badge, the upload rows fed by the
// transfer tracker, the telemetry and the console that follows the newest log line.

#include "support/qt/WindowHarness.h"

#include "viewmodel/RecentLogsModel.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <memory>

using tarnwell::LogEntry;
using tarnwell::LogLevel;
using tarnwell::RecentLogsModel;
using tarnwell::test::WindowHarness;

namespace {

// Builds a line that can be recognised by its number: entry(7) has the id "id-7" and the text
// "satır 7". An empty message selects this default text, so a line with no text cannot be made
// here.
LogEntry entry(int n, LogLevel level = LogLevel::info, std::string message = {})
{
    return LogEntry{"id-" + std::to_string(n), tarnwell::Clock::system().now(),
                    message.empty() ? "satır " + std::to_string(n) : message, level};
}

} // namespace

// The tests feed the inspector from its sources, the transfer tracker, the view model and the log
// model, and read the result from the items on screen. Much of it arrives after a delay, hence the
// polling checks with their own time limits.
class NetworkInspectorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowHarness> h;

    // Lines added through this reach the console directly, without going through the application's
    // logger. The cast is not checked at run time and relies on the view model handing out this
    // type.
    RecentLogsModel& logs() { return *static_cast<RecentLogsModel*>(h->viewModel().recentLogsModel()); }
    // A new line as the view model takes it from the log stream: appended, the oldest dropped
    // beyond 100.
    void logLine(const LogEntry& line)
    {
        // Appending comes first, so a full model holds 101 lines for a moment before it is back at
        // 100, and the view sees an insertion followed by a removal.
        logs().append(line);
        if (logs().rowCount() > 100)
            logs().removeFirst();
    }
    QObject* presentation() { return h->item("networkInspector")->property("presentation").value<QObject*>(); }

    // The last console line is fully inside the console's visible area.
    bool newestLineShown()
    {
        QQuickItem* list = h->item("logConsoleList");
        const int count = list->property("count").toInt();
        QQuickItem* line = nullptr;
        // Called by name because the C++ class of ListView is private to Qt. It gives null for a
        // row whose delegate does not exist, which includes index -1 of an empty list; both count
        // as not shown.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, line), Q_ARG(int, count - 1));
        if (line == nullptr || !line->isVisible())
            return false;
        const QPointF top = line->mapToItem(list, QPointF(0, 0));
        return top.y() >= 0 && top.y() + line->height() <= list->height() + 0.5;
    }

    void open()
    {
        // Opens the panel through the flag, which keeps these tests independent of the header
        // button. A failed check below leaves this helper only; the calling test goes on but is
        // still reported as failed.
        h->viewModel().setIsInspectorOpen(true);
        h->settle();
        QVERIFY(h->shown("networkInspector"));
    }

private slots:
    void init()
    {
        openWindow(h);
    }
    void cleanup()
    {
        closeWindow(h);
    }

    void uploadRowsFromTheTracker()
    {
        open();
        QVERIFY(h->shown("noTransfersText"));
        auto& tracker = h->road().tracker;
        // The sizes are given in bytes and shown in units of 1024: 3072000 / 1024 = 3000 and
        // 1536000 / 1024 = 1500, with a progress of 0.5.
        tracker.beginTransfer("a", "IMG_0001.HEIC", false, 3'072'000);
        tracker.updateProgress("a", 1'536'000, 3'072'000);
        // A total of zero, so there is nothing to divide by: the bar is expected to stay at 0.
        tracker.beginTransfer("b", "clip.mov", true, 0);
        tracker.beginTransfer("c", "büyük.jpg", false, 1000);
        // More sent than the total: the bar stops at 1.0, but the size text is not capped. Whole
        // units are shown, so 5000 bytes give 4 and 1000 bytes give 0.
        tracker.updateProgress("c", 5000, 1000);
        // The rows follow the tracker with a delay. Waiting for the third one is enough, as all
        // three transfers began before it.
        QTRY_VERIFY_WITH_TIMEOUT(h->find("transferRow_2") != nullptr, 2000);
        QVERIFY(!h->shown("noTransfersText"));
        struct Row {
            const char* name;
            const char* symbol;
            double progress;
            const char* size;
        };
        // Listed in the order in which the transfers began, which is the order the rows must have.
        const Row rows[] = {{"IMG_0001.HEIC", "photo", 0.5, "1500 / 3000 KB"},
                            {"clip.mov", "film", 0.0, "0 / 0 KB"},
                            {"büyük.jpg", "photo", 1.0, "4 / 0 KB"}};
        for (int i = 0; i < 3; ++i) {
            const QString row = QString("transferRow_%1").arg(i);
            QCOMPARE(h->text(row + "Name"), QString::fromUtf8(rows[i].name));
            QCOMPARE(h->find(row + "Symbol")->property("name").toString(), QString(rows[i].symbol));
            QCOMPARE(h->find(row + "Bar")->property("value").toDouble(), rows[i].progress);
            QCOMPARE(h->text(row + "Size"), QString(rows[i].size));
        }
        tracker.endTransfer("a");
        tracker.endTransfer("b");
        tracker.endTransfer("c");
        QTRY_VERIFY_WITH_TIMEOUT(h->shown("noTransfersText"), 2000);
    }

    void badgeTelemetryAndClose()
    {
        auto& vm = h->viewModel();
        // Shown while a run already goes: live, but no pulse.
        vm.setIsSyncing(true);
        vm.setPendingCount(17);
        vm.setSelectedTargetAlbumTitle("Yedek");
        // Opened after the flag was set, because the order is what is being tested: the pulse
        // starts on a change to syncing, and a panel opened during a run has seen none.
        open();
        QCOMPARE(h->text("liveBadgeText"), QString("CANLI"));
        QCOMPARE(h->find("liveBadgeDot")->property("opacity").toDouble(), 1.0);
        QVERIFY(!presentation()->property("pulsing").toBool());
        QCOMPARE(h->text("telemetrySessionValue"), QString("Aktif"));
        QCOMPARE(h->text("telemetryPendingValue"), QString("17"));
        QCOMPARE(h->text("telemetryTargetValue"), QString("Yedek"));
        // A repeated assignment is no change; a real change starts and ends the pulse.
        vm.setIsSyncing(true);
        QVERIFY(!presentation()->property("pulsing").toBool());
        vm.setIsSyncing(false);
        h->settle();
        QCOMPARE(h->text("liveBadgeText"), QString("BOŞTA"));
        QCOMPARE(h->find("liveBadgeDot")->property("opacity").toDouble(), 0.5);
        QCOMPARE(h->text("telemetrySessionValue"), QString("Boşta"));
        vm.setIsSyncing(true);
        // Read without settling: the pulse has to follow the flag at once, within the setter's
        // call.
        QVERIFY(presentation()->property("pulsing").toBool());
        vm.setIsSyncing(false);
        QVERIFY(!presentation()->property("pulsing").toBool());
        // Both sides are evaluated again at each try, so a latency that changes in the meantime
        // does not fail the check.
        QTRY_COMPARE_WITH_TIMEOUT(h->text("latencyValue"), QString::number(vm.latencyMs()) + " ms", 2000);

        h->click("inspectorCloseButton");
        QVERIFY(!vm.isInspectorOpen());
        QVERIFY(!h->shown("networkInspector"));
    }

    void consoleFollowsTheNewestLine()
    {
        open();
        // Removes the lines logged while the window was starting, otherwise the counts and indexes
        // below would not be exact.
        h->click("clearLogsButton");
        QCOMPARE(logs().rowCount(), 0);
        QVERIFY(h->viewModel().recentLogList().empty());
        for (int i = 0; i < 101; ++i)
            logLine(entry(i));
        QTRY_COMPARE_WITH_TIMEOUT(logs().rowCount(), 100, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(newestLineShown(), 5000);
        // At 100 lines every new one replaces the oldest: the count stays, the console follows.
        for (int i = 101; i < 140; ++i) {
            // These 39 lines push out the same number of old ones, which leaves 40 to 139, so
            // index 99 below must hold "satır 139".
            logLine(entry(i, LogLevel::error));
            // Lets the console react between lines, so it has to follow one replacement after
            // another and not just a single large change.
            h->settle(20);
        }
        QTRY_VERIFY_WITH_TIMEOUT(newestLineShown(), 5000);
        QQuickItem* list = h->item("logConsoleList");
        QQuickItem* last = nullptr;
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, 99));
        QCOMPARE(last->property("text").toString(), QString("satır 139"));
        QCOMPARE(last->property("color").value<QColor>(), QColor("#ff453a"));

        // "Temizle" on a full console: empty, nothing to follow; new lines are followed again.
        h->click("clearLogsButton");
        QCOMPARE(list->property("count").toInt(), 0);
        // Markup, a line break and characters outside the Latin alphabet in one line: it must be
        // drawn as plain text and stay within the list's width.
        logLine(entry(200, LogLevel::success, "<b>kalın</b>\n\u05e9\u05dc\u05d5\u05dd \xf0\x9f\x98\x80"));
        QTRY_VERIFY_WITH_TIMEOUT(newestLineShown(), 5000);
        // The console was cleared just before, so the new line is at index 0. `last` has to be
        // fetched again, since the delegate it pointed to belonged to a removed row.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, 0));
        QCOMPARE(last->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(last->property("color").value<QColor>(), QColor("#30d158"));
        QVERIFY(last->width() <= list->width());
    }

    void screenshots()
    {
        const QString folder = qEnvironmentVariable("TARNWELL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            QSKIP("TARNWELL_SCREENSHOT_DIR not set");
        QDir().mkpath(folder);
        auto& tracker = h->road().tracker;
        tracker.beginTransfer("a", "IMG_0001.HEIC", false, 3'072'000);
        tracker.updateProgress("a", 1'536'000, 3'072'000);
        tracker.beginTransfer("b", "tatil-videosu.mov", true, 80'000'000);
        // A quarter of the file, 20 of 80 million bytes, so the two bars in the picture differ.
        tracker.updateProgress("b", 20'000'000, 80'000'000);
        h->viewModel().setIsSyncing(true);
        h->viewModel().setPendingCount(42);
        // The 30 lines below go through these in turn, so each level appears six times and the
        // last five lines show all the colours.
        const LogLevel levels[] = {LogLevel::info, LogLevel::network, LogLevel::success, LogLevel::warning,
                                   LogLevel::error};
        for (int i = 0; i < 30; ++i)
            logLine(entry(i, levels[i % 5]));
        open();
        // Transfers and log lines reach the panel with a delay; without this time the pictures
        // could show it half filled.
        h->settle(600);
        for (bool dark : {false, true}) {
            // The same window is switched between the themes, so both pictures show the same
            // content.
            h->setDarkMode(dark);
            QVERIFY(h->grab().save(folder + (dark ? "/inspector-dark.png" : "/inspector-light.png")));
        }
        // Ends the transfers and the run for a second pair of pictures with the empty upload list
        // and the idle badge. The log lines stay.
        tracker.endTransfer("a");
        tracker.endTransfer("b");
        h->viewModel().setIsSyncing(false);
        h->settle(600);
        for (bool dark : {false, true}) {
            h->setDarkMode(dark);
            QVERIFY(h->grab().save(folder + (dark ? "/inspector-idle-dark.png" : "/inspector-idle-light.png")));
        }
    }
};

QTEST_MAIN(NetworkInspectorTest)
#include "NetworkInspectorTest.moc"
