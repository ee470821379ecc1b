/*
 * Shows the sync state as a tray icon and turns clicks on it into calls of toggleWindow_. The
 * constructor builds the icons, the tray item and its animator before it subscribes to the view
 * model, so a state change finds an item to update. updateStatusItemIcon is where states become
 * pictures: it sets the still icons itself and leaves the spinner to the animator. Success also
 * arms a timer back to idle, held through resetIconTask_, which the next update drops.
 */
#include "MenuBarController.h"

#include "MainWindowController.h"

#include "viewmodel/MainLoopTimers.h"
#include "viewmodel/PropertyObservation.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

#include <map>

namespace tarnwell {
namespace {

using SyncVisualState = MenuBarViewModel::SyncVisualState;

constexpr auto kMenuBarIcon = ":/tarnwell/shell/MenuBarIcon.svg";
constexpr int kIconPoints = 18;

// The system symbols the tray item uses, as bootstrap-icons files.
const std::map<QString, QString>& symbolFiles() {
    static const std::map<QString, QString> files = {
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("images.svg")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("check-circle-fill.svg")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("exclamation-triangle-fill.svg")},
    };
    return files;
}

// Draws the SVG at several pixel sizes, so that a tray host can be given one near its own size.
// Data the renderer cannot parse gives a null icon.
QIcon svgIcon(const QByteArray& svg) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    QIcon icon;
    for (int side : {16, 18, 22, 24, 32, 36, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // A symbol of a 16 grid in an 18 point canvas keeps the badge's one-point margin.
        const qreal margin = side / static_cast<qreal>(kIconPoints);
        // At side 36 the margin is 2 and the symbol fills 32 by 32 pixels; at side 18 it is 1 and
        // 16 by 16.
        renderer.render(&painter, QRectF(margin, margin, side - 2 * margin, side - 2 * margin));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

QIcon MenuBarController::symbolIcon(const QString& systemName, const QColor& tint) {
    const auto found = symbolFiles().find(systemName);
    if (found == symbolFiles().end()) return {};
    QFile file(QStringLiteral(":/tarnwell/shell/symbols/") + found->second);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // The symbol is drawn on its own, with no surrounding text to lend it a colour, so the tint is
    // written into the SVG first. HexRgb drops alpha: the success tint becomes "#34c759".
    svg.replace("currentColor", tint.name(QColor::HexRgb).toLatin1());
    return svgIcon(svg);
}

MenuBarController::MenuBarController(std::function<MenuBarViewModel&()> viewModel, std::function<void()> toggleWindow,
                                     MainLoopTimers& timers)
    : viewModel_(std::move(viewModel)), toggleWindow_(std::move(toggleWindow)), timers_(timers) {
    setupStatusItem();
    observeViewModel();
}

// Members go in reverse order of declaration: the animator stops its loop, a pending return to
// idle is cancelled, and only then does the tray item go.
MenuBarController::~MenuBarController() = default;

MenuBarController& MenuBarController::shared() {
    // Held by a plain pointer that is not deleted, so no static destructor takes the tray item
    // down after the QApplication.
    static auto* controller = new MenuBarController(
        []() -> MenuBarViewModel& { return MainWindowController::shared().viewModel(); },
        [] { MainWindowController::shared().toggleWindow(); }, MainLoopTimers::qt());
    return *controller;
}

void MenuBarController::setupStatusItem() {
    // Template symbols take the colour of the text around them.
    const QColor tint = QGuiApplication::palette().color(QPalette::WindowText);
    if (QFile::exists(QString::fromLatin1(kMenuBarIcon))) {
        idleIcon_ = QIcon(QString::fromLatin1(kMenuBarIcon));
    } else {
        idleIcon_ = symbolIcon(QStringLiteral("photo.on.rectangle"), tint);
        idleDescription_ = QString::fromUtf8(kAppName);
    }
    // A tray cannot tint an icon to its own background, which is dark on most panels whatever
    // the application's theme: the two state symbols carry the system green and orange, legible
    // on dark and light panels alike.
    successIcon_ = symbolIcon(QStringLiteral("checkmark.circle.fill"), QColor(0x34, 0xc7, 0x59));
    warningIcon_ = symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xff, 0x95, 0x00));

    statusItem_ = std::make_unique<QSystemTrayIcon>();
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, &MenuBarController::onActivated);
    // The animator needs the finished tray item, and updateStatusItemIcon below calls the
    // animator, so both must exist before the first update.
    iconAnimator_ = std::make_unique<MenuBarIconAnimator>(statusItem_.get(), timers_);
    iconAnimator_->prepareFrames();
    updateStatusItemIcon(SyncVisualState::idle);
    statusItem_->show();
}

void MenuBarController::observeViewModel() {
    MenuBarViewModel& viewModel = viewModel_();
    subscription_ = observeProperty(&viewModel, &MenuBarViewModel::syncState, &MenuBarViewModel::syncStateChanged, this,
                                    [this](SyncVisualState state) { updateStatusItemIcon(state); });
}

void MenuBarController::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // Left click (Trigger) and right click (Context) toggle; double and middle clicks add nothing.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) statusItemClicked();
}

void MenuBarController::statusItemClicked() { toggleWindow_(); }

void MenuBarController::updateStatusItemIcon(SyncVisualState state) {
    // Cancels the return to idle of an earlier success; otherwise a sync started within those 2
    // seconds would lose its spinner when the old timer fired.
    resetIconTask_.reset();
    if (!statusItem_) return;
    auto showImage = [this](const QIcon& icon, const QString& description) {
        statusItem_->setIcon(icon);
        // The tooltip says what the picture shows; our own picture is the application.
        statusItem_->setToolTip(description.isEmpty() ? QString::fromUtf8(kAppName) : description);
    };
    switch (state) {
    case SyncVisualState::idle:
        iconAnimator_->stop();
        showImage(idleIcon_, idleDescription_);
        break;
    case SyncVisualState::syncing:
        // No showImage here: start() sets the first frame and the tooltip itself.
        iconAnimator_->start();
        break;
    case SyncVisualState::success:
        iconAnimator_->stop();
        showImage(successIcon_, QString::fromUtf8(kSuccessDescription));
        resetIconTask_ = std::make_unique<QObject>();
        timers_.singleShot(kSuccessDuration, resetIconTask_.get(), [this] {
            // This callback runs with the task as its context object, and the update below resets
            // resetIconTask_. Releasing it first keeps that reset from destroying the object in
            // the middle of its own callback; deleteLater frees it afterwards.
            resetIconTask_.release()->deleteLater();
            updateStatusItemIcon(SyncVisualState::idle);
        });
        break;
    case SyncVisualState::warning:
        iconAnimator_->stop();
        showImage(warningIcon_, QString::fromUtf8(kWarningDescription));
        break;
    }
    emit iconUpdated(state);
}

} // namespace tarnwell
