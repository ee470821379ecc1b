// The window controller: width and the right-edge shift, toggling, close = hide, the saved
// frame, and the order in which the theme and the inspector's width reach the window.

#include "AppPalettes.h"
#include "DesktopAppearance.h"
#include "MainWindowController.h"

#include "ShellRig.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QQuickView>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace tarnwell;
using namespace tarnwell::test;
using AppTheme = MenuBarViewModel::AppTheme;

// Drives a real controller and its window. View model changes arrive through the event loop, so
// the tests call settle() between a setter and the check of its effect.
class MainWindowControllerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindowController> makeController(ShellRig& rig, DesktopAppearance& appearance) {
        // Callers declare the rig and the appearance before the controller, so the controller is
        // destroyed first.
        return std::make_unique<MainWindowController>(
            rig.makeViewModel(),
            MainWindowController::Options{.defaults = rig.defaults(), .appearance = appearance, .hostContent = false});
    }

private slots:
    void expandedFrameKeepsTheRightEdgeOnTheScreen() {
        const QRect screen(0, 0, 1920, 1050);
        struct Case {
            // Printed on failure to tell which row broke.
            const char* what;
            QRect frame;
            int width;
            std::optional<QRect> available;
            QRect expected;
        };
        // The right edge is x + width: at x = 1700 a width of 880 would reach 2580, past 1920, so
        // x becomes 1920 - 880 = 1040. On the second screen the edge is 1920 + 1920 = 3840, which
        // gives 2960. A frame that fits keeps its x, so closing from 1040 does not move it back.
        const std::vector<Case> cases = {
            {"room enough: grows to the right", {100, 200, 440, 650}, 880, screen, {100, 200, 880, 650}},
            {"near the edge: right edge on the edge", {1700, 200, 440, 650}, 880, screen, {1040, 200, 880, 650}},
            {"exactly at the edge", {1040, 200, 440, 650}, 880, screen, {1040, 200, 880, 650}},
            {"closing keeps the left edge", {1040, 200, 880, 650}, 440, screen, {1040, 200, 440, 650}},
            {"second screen", {3500, 50, 440, 650}, 880, QRect(1920, 0, 1920, 1080), {2960, 50, 880, 650}},
            {"no screen: only the size", {1700, 200, 440, 650}, 880, std::nullopt, {1700, 200, 880, 650}},
        };
        for (const Case& c : cases)
            QVERIFY2(MainWindowController::expandedFrame(c.frame, c.width, c.available) == c.expected, c.what);
    }

    void windowIsFixedHiddenAndTogglesOnVisibleAndActive() {
        ShellRig rig;
        DesktopAppearance appearance;
        auto controller = makeController(rig, appearance);
        QQuickView* window = controller->window();
        QCOMPARE(window->title(), QStringLiteral("Tarnwell Quenby"));
        QCOMPARE(window->size(), QSize(440, 650));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!window->isVisible());

        controller->toggleWindow();
        // Toggling hides only a window that is active as well as visible. Without this wait the
        // second call could still find it inactive and raise it.
        QVERIFY(QTest::qWaitForWindowActive(window));
        controller->toggleWindow();  // visible and active: hides
        QVERIFY(!window->isVisible());

        controller->toggleWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Takes the activation away while the controller's window stays visible, which is the
        // state where toggling must raise and not hide.
        QWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        controller->toggleWindow();  // visible behind another window: comes to the front
        QVERIFY(window->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(window));

        // The close button hides; the window is not closed for good.
        QVERIFY(!window->close());
        QVERIFY(!window->isVisible());
        controller->toggleWindow();
        QVERIFY(window->isVisible());
    }

    void inspectorWidthFollowsLaterValuesOnly() {
        ShellRig rig;
        DesktopAppearance appearance;
        auto controller = makeController(rig, appearance);
        QQuickView* window = controller->window();
        const QRect available = window->screen()->availableGeometry();
        // Only 20 pixels from the left edge, so the shift below comes from the wider size and not
        // from a window that already sat at the right.
        window->setPosition(available.x() + 20, available.y() + 10);
        settle();
        QCOMPARE(window->width(), 440);

        controller->viewModel().setIsInspectorOpen(true);
        QCOMPARE(window->width(), 440);  // delivered on a later turn of the loop
        settle();
        QCOMPARE(window->width(), 880);
        QCOMPARE(window->height(), 650);
        // The offscreen screen is narrower than 20 + 880: the right edge ends on its edge.
        QCOMPARE(window->x() + 880, available.x() + available.width());
        // Taken after the shift: closing the inspector must leave the window at this place, not
        // return it to where it was before opening.
        const int left = window->x();
        controller->viewModel().setIsInspectorOpen(false);
        settle();
        QCOMPARE(window->width(), 440);
        QCOMPARE(window->x(), left);
        // Showing sets the size from the current value.
        controller->viewModel().setIsInspectorOpen(true);
        // No settle() before the check, so the width has to come from the view model's value at
        // this moment and not from a pending delivery.
        controller->showWindowAndCenter();
        QCOMPARE(window->width(), 880);
    }

    void frameIsSavedAndRestoredUnderItsName() {
        ShellRig rig;
        DesktopAppearance appearance;
        QPoint place;
        {
            auto controller = makeController(rig, appearance);
            const QRect available = controller->window()->screen()->availableGeometry();
            // An offset from the corner, unlike the centred default, so a match after the restore
            // shows that the saved place was used.
            place = available.topLeft() + QPoint(37, 23);
            controller->toggleWindow();
            controller->window()->setPosition(place);
            QVERIFY(QTest::qWaitForWindowActive(controller->window()));
            // Hides the active window. The block then destroys this controller before the saved
            // frame is read and a second controller is made.
            controller->toggleWindow();
        }
        const auto saved = rig.defaults().value(MainWindowController::kFrameKey);
        QVERIFY(saved && saved->is_object());
        QCOMPARE((*saved)["x"].get<int>(), place.x());

        // The position is restored during creation, as the window is never shown here.
        auto again = makeController(rig, appearance);
        QCOMPARE(again->window()->position(), place);

        // A place on no screen leaves the window centred.
        rig.defaults().setValue(MainWindowController::kFrameKey, {{"x", -50000}, {"y", -50000}});
        auto centred = makeController(rig, appearance);
        QVERIFY(centred->window()->screen()->availableGeometry().contains(centred->window()->geometry().center()));
    }

    void themeIsAppliedNowAndByEveryDelivery() {
        ShellRig rig;
        DesktopAppearance appearance;
        std::vector<std::pair<AppTheme, bool>> applied;
        auto viewModel = rig.makeViewModel();
        // Set before the controller exists, so that its constructor already finds dark.
        viewModel->setAppTheme(AppTheme::dark);
        MainWindowController controller(std::move(viewModel),
                                        {.defaults = rig.defaults(), .appearance = appearance, .hostContent = false});
        // Connected after construction, so the direct application in the constructor is not
        // recorded. The list therefore begins with the subscription's first delivery.
        QObject::connect(&controller, &MainWindowController::themeApplied, [&](AppTheme theme, bool dark) {
            applied.emplace_back(theme, dark);
            // The application's palette is set before the signal: the whole application follows.
            QCOMPARE(isDarkPalette(QApplication::palette()), dark);
        });
        QVERIFY(controller.isDark());  // applied once directly at creation
        settle();                      // and once more by the subscription's first delivery
        QCOMPARE(applied.size(), std::size_t(1));

        controller.viewModel().setAppTheme(AppTheme::light);
        QCOMPARE(applied.size(), std::size_t(1));  // never inside the setter
        settle();
        QCOMPARE(applied.back(), std::make_pair(AppTheme::light, false));

        // "Sistem" follows the portal's colour scheme and its changes.
        controller.viewModel().setAppTheme(AppTheme::system);
        settle();
        QCOMPARE(applied.back(), std::make_pair(AppTheme::system, false));  // no preference: the platform's light palette
        // Checked without settle(): a changed setting has to reach the window within this call,
        // unlike a theme set on the view model. Here 1 leads to dark and 2 to light.
        appearance.applySetting("org.freedesktop.appearance", "color-scheme", QVariant(uint(1)));
        QCOMPARE(applied.back(), std::make_pair(AppTheme::system, true));
        appearance.applySetting("org.freedesktop.appearance", "color-scheme", QVariant(uint(2)));
        QCOMPARE(applied.back(), std::make_pair(AppTheme::system, false));
        // One entry per delivery: dark at the start, light, system as light, then system as dark
        // and as light again from the two setting changes.
        QCOMPARE(applied.size(), std::size_t(5));

        // The setting is inverted: animations switched off mean reduced motion switched on.
        appearance.applySetting("org.gnome.desktop.interface", "enable-animations", QVariant(false));
        QVERIFY(appearance.reduceMotion());
    }
};

QTEST_MAIN(MainWindowControllerTest)
#include "MainWindowControllerTest.moc"
