// The tray item: the drawn spinner frames, the frame loop and the icon's state table, in
// virtual time.

#include "MenuBarController.h"
#include "MenuBarIconAnimator.h"
#include "SpinnerIconEngine.h"

#include "ShellRig.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwell;
using namespace tarnwell::test;
using SyncVisualState = MenuBarViewModel::SyncVisualState;

namespace {

// Renders at a device pixel ratio, so 18 points at scale 2.0 give a 36 by 36 pixel image.
// Converting both sides of a comparison to one format makes == compare pixels rather than storage
// formats.
QImage frameImage(const QIcon& icon, int points, qreal scale) {
    return icon.pixmap(QSize(points, points), scale).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Screenshots for the eye, when TARNWELL_SHELL_SHOTS names a folder.
void keep(const QImage& image, const QString& name) {
    // With the variable unset or empty nothing is written, so an ordinary test run leaves no files
    // behind.
    const QString folder = qEnvironmentVariable("TARNWELL_SHELL_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    image.save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class MenuBarIconTest : public QObject {
    Q_OBJECT

private slots:
    // Sixteen frames of 22.5 degrees make a full turn, so frame i + 8 is frame i turned by 180
    // degrees. The two arcs and their gaps lie opposite each other, which is why the pixels have
    // to match exactly.
    void framesHalfATurnApartDrawTheSamePixels() {
        MenuBarIconAnimator animator(nullptr);
        animator.prepareFrames();
        QCOMPARE(int(animator.frames().size()), 16);
        for (qreal scale : {1.0, 2.0}) {
            // Eight pairs cover the sixteen frames. The neighbour check inside goes up to i + 1 =
            // 8, so it stays within the list.
            for (int i = 0; i < 8; ++i) {
                const QImage a = frameImage(animator.frames()[i], 18, scale);
                const QImage b = frameImage(animator.frames()[i + 8], 18, scale);
                QVERIFY2(a == b, qPrintable(QStringLiteral("frame %1 vs %2 at %3x").arg(i).arg(i + 8).arg(scale)));
                // Neighbours differ: the spinner turns.
                QVERIFY(a != frameImage(animator.frames()[i + 1], 18, scale));
            }
        }
    }

    // Samples single pixels whose colour follows from the geometry: an 18 point square with its
    // centre at (9, 9) and arcs at radius 4.8.
    void frameDrawsTheBadgeDotAndArcsAtOneAndTwoTimes() {
        const QIcon frame = MenuBarIconAnimator::renderFrame(0);
        for (qreal scale : {1.0, 2.0}) {
            const QImage image = frameImage(frame, 18, scale);
            QCOMPARE(image.size(), QSize(18, 18) * scale);
            keep(image, QStringLiteral("spinner-frame0-%1x").arg(scale));
            // Takes points and truncates to a pixel: (13.8, 9) reads pixel (13, 9) at scale 1.0
            // and (27, 18) at 2.0.
            auto at = [&](double x, double y) { return image.pixelColor(int(x * scale), int(y * scale)); };
            QCOMPARE(at(0.2, 0.2).alpha(), 0);                 // outside the badge (1 point inset)
            QCOMPARE(at(3, 3), QColor(37, 99, 235));           // badge, away from the arcs
            QCOMPARE(at(9, 9), QColor(Qt::white));             // the dot
            // Frame 0: the first arc crosses the x axis (0 degrees) at radius 4.8, to the right.
            QVERIFY(at(13.8, 9).red() > 200);
            // The gaps face each other at 139.5 and 319.5 degrees: badge colour there.
            const double gap = qDegreesToRadians(139.5);
            // Image y grows downwards, so the sine is subtracted for an angle counted
            // anticlockwise. At 139.5 degrees the point is about (5.35, 5.88), pixel (5, 5) at
            // scale 1.0; the next line mirrors it through the centre. The badge's red is 37 and
            // white's is 255, so 128 tells them apart even with some smoothing at the edges.
            QVERIFY(at(9 + 4.8 * std::cos(gap), 9 - 4.8 * std::sin(gap)).red() < 128);
            QVERIFY(at(9 - 4.8 * std::cos(gap), 9 + 4.8 * std::sin(gap)).red() < 128);
        }
        // Pictures only, nothing is checked: frames 1 and 4 are the turns by 22.5 and 90 degrees.
        for (int i : {1, 4}) keep(frameImage(MenuBarIconAnimator::renderFrame(i * 22.5), 18, 2), QStringLiteral("spinner-frame%1-2x").arg(i));
    }

    // Steps virtual time right up to a frame change and then over it, so the interval is proved to
    // the millisecond without real waiting.
    void loopAssignsPreparedFramesEvery84Milliseconds() {
        ManualTimers timers;
        QSystemTrayIcon tray;
        MenuBarIconAnimator animator(&tray, timers);
        animator.prepareFrames();
        const auto& frames = animator.frames();
        // Finds the shown frame by cache key, which copies of one QIcon share. A freshly rendered
        // icon with the same pixels would give -1, so this also proves that the prepared frames
        // are reused.
        auto shown = [&] {
            for (std::size_t i = 0; i < frames.size(); ++i)
                if (tray.icon().cacheKey() == frames[i].cacheKey()) return int(i);
            return -1;
        };

        animator.start();
        QCOMPARE(shown(), 0);
        QCOMPARE(tray.property(MenuBarIconAnimator::kAccessibilityLabelProperty).toString(),
                 QString::fromUtf8("Eşitleme devam ediyor..."));
        timers.advance(std::chrono::milliseconds(0));  // the loop's first pass: frame 0 again
        QCOMPARE(shown(), 0);
        // The index already names the frame the next pass will show, one ahead of the picture.
        QCOMPARE(animator.currentFrameIndex(), 1);
        // 83 ms is one short of the interval, so frame 0 has to be still there; the single
        // millisecond after it brings frame 1.
        timers.advance(std::chrono::milliseconds(83));
        QCOMPARE(shown(), 0);
        timers.advance(std::chrono::milliseconds(1));
        QCOMPARE(shown(), 1);
        // From frame 1, fifteen more passes reach 1 + 15 = 16, which wraps to 0.
        timers.advance(std::chrono::milliseconds(84 * 15));  // one full turn after frame 0
        QCOMPARE(shown(), 0);

        // Moves on to frame 3 first, otherwise the restart at frame 0 could not be told from doing
        // nothing.
        timers.advance(std::chrono::milliseconds(84 * 3));
        animator.start();  // a restart begins at frame 0
        QCOMPARE(shown(), 0);
        // One pending timer shows that the restart replaced the running loop instead of adding a
        // second one.
        QCOMPARE(timers.pending(), std::size_t(1));

        animator.stop();
        QCOMPARE(timers.pending(), std::size_t(0));
        QCOMPARE(shown(), 0);  // stop leaves the picture
        QCOMPARE(animator.currentFrameIndex(), 0);

        // The outer animator runs again so that its own timer is pending while the inner one comes
        // and goes; the count of one afterwards also shows that the destructor cancelled nothing
        // but its own loop.
        animator.start();
        {
            MenuBarIconAnimator gone(&tray, timers);
            gone.prepareFrames();
            gone.start();
        }
        QCOMPARE(timers.pending(), std::size_t(1));  // the destroyed animator's loop is cancelled
    }

    // Drives the controller through its view model and checks the picture, the tooltip and the
    // spinner after each state. The controller is declared after the view model and the rig it
    // refers to, so it is destroyed before them.
    void iconFollowsTheSyncStateWithTheReturnToIdle() {
        ShellRig rig;
        auto viewModel = rig.makeViewModel();
        int toggles = 0;
        MenuBarController controller([&]() -> MenuBarViewModel& { return *viewModel; }, [&] { ++toggles; }, rig.timers);
        QSystemTrayIcon* tray = controller.statusItem();
        QVERIFY(tray);
        QVERIFY(!controller.idleIcon().isNull());
        QVERIFY(!controller.successIcon().isNull());
        QVERIFY(!controller.warningIcon().isNull());
        // The spy is attached after the constructor has set the idle icon, so the count of one
        // further down is the subscription's delivery alone.
        QSignalSpy updates(&controller, &MenuBarController::iconUpdated);
        // Compares identity by cache key, so an equal-looking icon from elsewhere would not pass.
        auto isShowing = [&](const QIcon& icon) { return tray->icon().cacheKey() == icon.cacheKey(); };

        // At launch: idle during setup, then again by the subscription's first delivery.
        QVERIFY(isShowing(controller.idleIcon()));
        QCOMPARE(tray->toolTip(), QStringLiteral("Tarnwell Quenby"));
        settle();
        QCOMPARE(updates.count(), 1);

        struct Step {
            const char* what;
            std::optional<SyncVisualState> state;  // none: only time passes
            int advanceMs;
            const QIcon* expected;  // null: a spinner frame
        };
        const QIcon* spinner = nullptr;
        // The steps run in sequence and build on each other. Splitting 2000 ms into 1999 and 1
        // pins the moment of the return to idle. In "success twice" the first success is already
        // 1500 ms old, so its return would fall 500 ms into the step; the icon still showing at
        // 1999 proves that the second success restarted the wait.
        const std::vector<Step> steps = {
            {"syncing", SyncVisualState::syncing, 0, spinner},
            {"success", SyncVisualState::success, 1999, &controller.successIcon()},
            {"success + 2.0 s", std::nullopt, 1, &controller.idleIcon()},
            {"success again", SyncVisualState::success, 1500, &controller.successIcon()},
            {"success twice", SyncVisualState::success, 1999, &controller.successIcon()},
            {"2.0 s after the second", std::nullopt, 1, &controller.idleIcon()},
            {"success, then syncing", SyncVisualState::success, 500, &controller.successIcon()},
            {"syncing cancels the return", SyncVisualState::syncing, 3000, spinner},
            {"warning", SyncVisualState::warning, 10000, &controller.warningIcon()},
            {"idle", SyncVisualState::idle, 0, &controller.idleIcon()},
        };
        for (const Step& step : steps) {
            // A step without a state leaves the view model alone, so what changes can come only
            // from the clock.
            if (step.state) {
                viewModel->setSyncState(*step.state);
                QVERIFY2(!controller.iconAnimator()->isRunning() || *step.state == SyncVisualState::syncing ||
                             updates.count() > 0, step.what);
                settle();  // delivered on a later turn of the loop
            }
            // Advanced after settle(), because the controller can start its timers only once the
            // state has been delivered.
            rig.timers.advance(std::chrono::milliseconds(step.advanceMs));
            if (step.expected) {
                QVERIFY2(isShowing(*step.expected), step.what);
                QVERIFY2(!controller.iconAnimator()->isRunning(), step.what);
            } else {
                QVERIFY2(controller.iconAnimator()->isRunning(), step.what);
                // Any prepared frame will do here: which one is showing depends on the time
                // advanced, for example 3000 ms in the step that cancels the return.
                QVERIFY2(std::any_of(controller.iconAnimator()->frames().begin(), controller.iconAnimator()->frames().end(),
                                     [&](const QIcon& frame) { return isShowing(frame); }), step.what);
            }
        }
        QCOMPARE(tray->toolTip(), QStringLiteral("Tarnwell Quenby"));
        // Only the spinner's start sets the label, and it stays.
        QCOMPARE(tray->property(MenuBarIconAnimator::kAccessibilityLabelProperty).toString(),
                 QString::fromUtf8("Eşitleme devam ediyor..."));

        // The success leaves a return to idle pending, and the warning that follows has to cancel
        // it, as hasPendingReturnToIdle() confirms below.
        viewModel->setSyncState(SyncVisualState::success);
        settle();
        QCOMPARE(tray->toolTip(), QString::fromUtf8("Başarılı"));
        viewModel->setSyncState(SyncVisualState::warning);
        settle();
        QCOMPARE(tray->toolTip(), QString::fromUtf8("Uyarı"));
        QVERIFY(!controller.hasPendingReturnToIdle());
        keep(controller.successIcon().pixmap(QSize(18, 18), 2.0).toImage(), QStringLiteral("tray-success-2x"));
        keep(controller.warningIcon().pixmap(QSize(18, 18), 2.0).toImage(), QStringLiteral("tray-warning-2x"));
        keep(controller.idleIcon().pixmap(QSize(18, 18), 2.0).toImage(), QStringLiteral("tray-idle-2x"));

        // Left and right clicks toggle; double and middle clicks add nothing.
        const std::vector<std::pair<QSystemTrayIcon::ActivationReason, int>> clicks = {
            {QSystemTrayIcon::Trigger, 1}, {QSystemTrayIcon::Context, 2},
            {QSystemTrayIcon::DoubleClick, 2}, {QSystemTrayIcon::MiddleClick, 2}};
        // The expected numbers are running totals, so 2, 2, 2 at the end means that the last two
        // clicks added nothing.
        for (const auto& [reason, expected] : clicks) {
            emit tray->activated(reason);
            QCOMPARE(toggles, expected);
        }
        QVERIFY(tray->contextMenu() == nullptr);
    }
};

QTEST_MAIN(MenuBarIconTest)
#include "MenuBarIconTest.moc"
