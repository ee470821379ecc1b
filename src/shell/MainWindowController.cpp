/*
 * Owns the single Quick window, keeps the application's theme in line with the view model and the
 * desktop settings, and remembers the window's position. The constructor prepares a hidden window
 * and connects the change signals; the content is loaded by a timer or by the first show,
 * whichever comes first. Theme and motion changes go to the content's root item when it exists,
 * and loadContent hands over the current values once it does. Closing and toggling hide the
 * window, so it and its content stay alive until the controller is destroyed.
 */
#include "MainWindowController.h"

#include "AppPalettes.h"
#include "DesktopAppearance.h"
#include "FreedesktopDesktopServices.h"

#include "platform/UserDefaults.h"
#include "viewmodel/PropertyObservation.h"

#if __has_include("ui/UiModule.h")
#include "ui/UiModule.h"
// Without the interface module the macro stays undefined, content_ stays empty and the window
// hosts nothing.
#define TARNWELL_HAS_UI 1
#endif

#include <QApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QSGRendererInterface>
#include <QTimer>

namespace tarnwell {
namespace {

// The platform's palette before ours replaces it: "Sistem" without a portal preference.
const QPalette& platformPalette() {
    // Captured on the first call, which the constructor makes before its first applyTheme. Any
    // later and the static would hold one of our own palettes, and the system theme would be
    // judged by that.
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}

constexpr int kUnboundedSide = (1 << 24) - 1;  // Qt's largest window side

// Wayland does not let a client position its own top-level windows, so moves after a width change
// are skipped there.
bool platformPlacesWindows() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

} // namespace

MainWindowController::MainWindowController(std::unique_ptr<MenuBarViewModel> viewModel, Options options, QObject* parent)
    : QObject(parent), viewModel_(std::move(viewModel)), options_(options) {
    (void)platformPalette();
#ifdef TARNWELL_HAS_UI
    if (options_.hostContent) content_ = ui::mainWindowViewUrl();  // also selects the software scene graph
#endif
    // The graphics API has to be chosen before the first Quick window is created, hence ahead of
    // the view below.
    if (content_.isEmpty()) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    window_ = std::make_unique<QQuickView>();
    window_->setTitle(QString::fromUtf8(kTitle));
    window_->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window_->setResizeMode(QQuickView::SizeRootObjectToView);
    // The filter is what lets eventFilter catch the close request before the window acts on it.
    window_->installEventFilter(this);
    // Queued, so that quitting runs from the event loop and not in the middle of the QML code that
    // asked for it.
    connect(window_->engine(), &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);

    setContentWidth(kWidth);
    if (QScreen* screen = window_->screen()) {
        const QRect available = screen->availableGeometry();
        // On an available area of 1920 by 1080 at the origin the centre is (959, 539), which puts
        // the window at (739, 214).
        window_->setPosition(available.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    // Comes after the centring, so a usable saved position wins and the centred one remains as the
    // fallback.
    restoreFrame();

    applyTheme(viewModel_->appTheme());
    observeProperty(
        viewModel_.get(), &MenuBarViewModel::isInspectorOpen, &MenuBarViewModel::isInspectorOpenChanged, this,
        [this](bool open) { setInspectorExpanded(open, true); }, FirstValue::skip);
    observeProperty(viewModel_.get(), &MenuBarViewModel::appTheme, &MenuBarViewModel::appThemeChanged, this,
                    [this](AppTheme theme) { applyTheme(theme); });

    connect(&options_.appearance, &DesktopAppearance::colorSchemeChanged, this, [this] { applyTheme(viewModel_->appTheme()); });
    connect(&options_.appearance, &DesktopAppearance::reduceMotionChanged, this, [this] { updateReduceMotion(); });
    updateReduceMotion();
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { saveFrame(); });
    // Building the content takes longer than the rest of the launch together; the tray item
    // gets its turns of the loop first, and a first show that comes sooner builds it itself.
    if (!content_.isEmpty()) QTimer::singleShot(kContentDelay, this, [this] { loadContent(); });
}

void MainWindowController::loadContent() {
    // Both the timer and each show call this; a source that is already set makes the later calls
    // do nothing.
    if (content_.isEmpty() || window_->source().isValid()) return;
    // Initial properties are used while the root item is being created, so they must be set before
    // the source.
    window_->setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(viewModel_.get())}});
    window_->setSource(content_);
    // What was applied to the content before it existed.
    if (QQuickItem* root = window_->rootObject()) root->setProperty("darkMode", dark_);
    updateReduceMotion();
}

MainWindowController::~MainWindowController() {
    // The view goes before the view model its content binds to.
    window_.reset();
}

DesktopAppearance& MainWindowController::processAppearance() {
    // Connected before it is returned, so the controller's first theme already knows the portal's
    // answer. Never deleted, as the controller keeps a reference to it.
    static auto* appearance = [] {
        auto* created = new DesktopAppearance;
        created->connectToPortal();
        return created;
    }();
    return *appearance;
}

MainWindowController& MainWindowController::shared() {
    static auto* controller = new MainWindowController(
        MenuBarViewModel::createForApplication(FreedesktopDesktopServices::shared()),
        Options{.defaults = UserDefaults::shared(), .appearance = processAppearance()});
    return *controller;
}

// An explicit light or dark theme wins. The system theme follows the portal's preference and, if
// there is none, the platform palette captured at the start.
bool MainWindowController::resolveDark(AppTheme theme) const {
    switch (theme) {
    case AppTheme::light: return false;
    case AppTheme::dark: return true;
    case AppTheme::system: break;
    }
    switch (options_.appearance.colorScheme()) {
    case DesktopAppearance::ColorScheme::preferDark: return true;
    case DesktopAppearance::ColorScheme::preferLight: return false;
    case DesktopAppearance::ColorScheme::noPreference: break;
    }
    return isDarkPalette(platformPalette());
}

void MainWindowController::applyTheme(AppTheme theme) {
    dark_ = resolveDark(theme);
    // The palette functions return by value; binding to a const reference keeps the temporary
    // alive to the end of this function.
    const QPalette& palette = dark_ ? darkPalette() : lightPalette();
    // The application first, then the window, then its content.
    QApplication::setPalette(palette);
    if (window_) {
        window_->setColor(palette.color(QPalette::Window));
        if (QQuickItem* root = window_->rootObject()) root->setProperty("darkMode", dark_);
    }
    // Emitted on every call, even when the resolved darkness is the same as before.
    emit themeApplied(theme, dark_);
}

void MainWindowController::updateReduceMotion() {
    if (QQuickItem* root = window_->rootObject()) root->setProperty("reduceMotion", options_.appearance.reduceMotion());
}

QRect MainWindowController::expandedFrame(const QRect& frame, int width, const std::optional<QRect>& available) {
    int x = frame.x();
    if (available) {
        // Edges are computed as x plus width because QRect::right() is one less. With a frame at x
        // 1300, a new width of 880 and a 1920-wide area, the right edge would be 2180, so x moves
        // left by 260 to 1040.
        const int rightLimit = available->x() + available->width();
        const int rightEdge = frame.x() + width;
        if (rightLimit < rightEdge) x = frame.x() - (rightEdge - rightLimit);
    }
    return QRect(x, frame.y(), width, frame.height());
}

void MainWindowController::setContentWidth(int width) {
    const QSize size(width, kHeight);
    // Not resizable: the smallest and the largest size are the size.
    window_->setMinimumSize(QSize(0, 0));
    // The old limits are opened first, because a window fixed at 440 would otherwise have no room
    // to become 880 wide, nor the other way round.
    window_->setMaximumSize(QSize(kUnboundedSide, kUnboundedSide));
    window_->resize(size);
    window_->setMinimumSize(size);
    window_->setMaximumSize(size);
}

void MainWindowController::setInspectorExpanded(bool expanded, bool /*animate: Qt resizes at once*/) {
    if (!window_) return;
    const QRect frame = window_->geometry();
    const int width = expanded ? kExpandedWidth : kWidth;
    // Already at the wanted width: nothing is moved and nothing is saved.
    if (frame.width() == width) return;
    std::optional<QRect> available;
    if (QScreen* screen = window_->screen(); screen && platformPlacesWindows()) {
        // The decoration right of the content counts towards the right edge.
        const QRect visible = screen->availableGeometry();
        // geometry() leaves out the window frame, so a right border of 4 pixels shrinks a
        // 1920-wide area to 1916.
        available = visible.adjusted(0, 0, -window_->frameMargins().right(), 0);
    }
    const QRect target = expandedFrame(frame, width, available);
    setContentWidth(width);
    if (platformPlacesWindows() && target.x() != frame.x()) window_->setX(target.x());
    saveFrame();
}

// Leaves the position as it is; centring happens in the constructor. The state is refreshed first,
// so the theme and the width are taken from the view model afterwards.
void MainWindowController::showWindowAndCenter() {
    if (!window_) return;
    viewModel_->refreshState();
    applyTheme(viewModel_->appTheme());
    setContentWidth(viewModel_->isInspectorOpen() ? kExpandedWidth : kWidth);
    loadContent();  // the first frame shows the whole content
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void MainWindowController::toggleWindow() {
    if (!window_) return;
    // A window that is visible but not active is brought to the front instead of being hidden.
    if (window_->isVisible() && window_->isActive()) {
        saveFrame();
        window_->hide();
        return;
    }
    showWindowAndCenter();
}

bool MainWindowController::windowShouldClose() {
    saveFrame();
    window_->hide();
    // False tells the caller that the window stays open; eventFilter does not use the result.
    return false;
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close) {
        // Ignoring the event and returning true keeps the window from handling the close itself,
        // so it is only hidden.
        event->ignore();
        windowShouldClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void MainWindowController::saveFrame() {
    if (!window_) return;
    const QRect frame = window_->geometry();
    // Width and height are stored as well, but restoreFrame reads only x and y.
    options_.defaults.setValue(kFrameKey, {{"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}});
}

void MainWindowController::restoreFrame() {
    const std::optional<nlohmann::json> saved = options_.defaults.value(kFrameKey);
    if (!saved || !saved->is_object()) return;
    const auto number = [&](const char* key) -> std::optional<int> {
        const auto found = saved->find(key);
        // A missing entry or one that is not an integer, such as 12.5, counts as absent, and one
        // absent coordinate is enough to give up the restore.
        if (found == saved->end() || !found->is_number_integer()) return std::nullopt;
        return found->get<int>();
    };
    const std::optional<int> x = number("x");
    const std::optional<int> y = number("y");
    if (!x || !y) return;
    // A place on a screen that is gone is not restored: the window stays centred.
    const QRect restored(*x, *y, kWidth, kHeight);
    for (QScreen* screen : QGuiApplication::screens()) {
        // Any overlap is enough. With a single 1920-wide screen, x 1900 is restored with 20 pixels
        // showing, while x 2000 is not.
        if (screen->availableGeometry().intersects(restored)) {
            window_->setPosition(*x, *y);
            return;
        }
    }
}

} // namespace tarnwell
