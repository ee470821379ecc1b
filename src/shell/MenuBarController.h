#pragma once

#include "MenuBarIconAnimator.h"

#include "viewmodel/MenuBarViewModel.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

namespace tarnwell {

class MainLoopTimers;

// The tray item: a left or right click toggles the main window (no menu); its icon follows the
// view model's syncState: our picture while idle, the drawn spinner while syncing, a check mark
// for 2.0 seconds after a successful run, a warning triangle after a run that left items
// behind. Main thread only; created once at launch and kept until the process ends.
class MenuBarController final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSuccessDuration{2000};
    static constexpr const char* kAppName = "Tarnwell Quenby";
    static constexpr const char* kSuccessDescription = "Başarılı";
    static constexpr const char* kWarningDescription = "Uyarı";

    // `viewModel` is asked for when the view model is first observed (at launch its first use
    // creates the window controller); `toggleWindow` is the click's action.
    MenuBarController(std::function<MenuBarViewModel&()> viewModel, std::function<void()> toggleWindow,
                      MainLoopTimers& timers);
    ~MenuBarController() override;

    // The process's controller (MainWindowController::shared(), the Qt timers); created on first use.
    static MenuBarController& shared();

    // The item's action: toggles the window.
    void statusItemClicked();

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    MenuBarIconAnimator* iconAnimator() const { return iconAnimator_.get(); }
    bool hasPendingReturnToIdle() const { return resetIconTask_ != nullptr; }

    // The images by state (idle falls back to the "photo.on.rectangle" symbol when our picture
    // is missing; a missing symbol is a null icon).
    const QIcon& idleIcon() const { return idleIcon_; }
    const QIcon& successIcon() const { return successIcon_; }
    const QIcon& warningIcon() const { return warningIcon_; }

    // A bootstrap-icons symbol by its system name, tinted (null when there is none).
    static QIcon symbolIcon(const QString& systemName, const QColor& tint);

signals:
    // Every icon update, after it was applied (tests count them).
    void iconUpdated(tarnwell::MenuBarViewModel::SyncVisualState state);

private:
    void setupStatusItem();
    void observeViewModel();
    void updateStatusItemIcon(MenuBarViewModel::SyncVisualState state);
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    std::function<MenuBarViewModel&()> viewModel_;
    std::function<void()> toggleWindow_;
    MainLoopTimers& timers_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QMetaObject::Connection subscription_;
    std::unique_ptr<QObject> resetIconTask_;  // the pending return to idle; destroying it cancels it
    std::unique_ptr<MenuBarIconAnimator> iconAnimator_;
    QIcon idleIcon_;
    QString idleDescription_;
    QIcon successIcon_;
    QIcon warningIcon_;
};

} // namespace tarnwell
