#pragma once

#include "viewmodel/MenuBarViewModel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <chrono>

#include <memory>
#include <optional>

class QQuickView;

namespace tarnwell {

class DesktopAppearance;
class UserDefaults;

// The application's one window and the one view model behind the interface. The window (a
// QQuickView hosting MainWindowView) is 440 by 650, 880 wide while the network inspector is open,
// not resizable, hidden until the tray item asks for it; closing it hides it. Its position is
// kept in the user defaults under "TarnwellMainWindow". The theme is applied to the whole
// application. Main thread only; created once and kept until the process ends.
class MainWindowController final : public QObject {
    Q_OBJECT

public:
    using AppTheme = MenuBarViewModel::AppTheme;

    static constexpr int kWidth = 440;
    static constexpr int kExpandedWidth = 880;
    static constexpr int kHeight = 650;
    static constexpr const char* kTitle = "Tarnwell Quenby";
    static constexpr const char* kFrameKey = "TarnwellMainWindow";
    // When the hidden window's content is built after the launch (sooner when it is shown).
    static constexpr std::chrono::milliseconds kContentDelay{500};

    struct Options {
        UserDefaults& defaults;
        DesktopAppearance& appearance;
        bool hostContent = true;  // load MainWindowView (tests of the controller leave it out)
    };

    MainWindowController(std::unique_ptr<MenuBarViewModel> viewModel, Options options, QObject* parent = nullptr);
    ~MainWindowController() override;

    // The process's controller, on the process's view model; created on first use.
    static MainWindowController& shared();
    // The appearance settings the process's controller follows (created with it).
    static DesktopAppearance& processAppearance();

    MenuBarViewModel& viewModel() const { return *viewModel_; }
    QQuickView* window() const { return window_.get(); }

    void applyTheme(AppTheme theme);
    void setInspectorExpanded(bool expanded, bool animate);
    void showWindowAndCenter();
    void toggleWindow();
    // The close button: hides the window; it is never closed.
    bool windowShouldClose();

    // The frame after a width change: same y and height; shifted left so that its right edge
    // stays inside `available` when it would cross it (nothing done about the left edge).
    static QRect expandedFrame(const QRect& frame, int width, const std::optional<QRect>& available);
    // Whether the effective appearance is dark.
    bool isDark() const { return dark_; }

signals:
    // After each applyTheme() (tests follow the order of theme applications).
    void themeApplied(tarnwell::MenuBarViewModel::AppTheme theme, bool dark);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool resolveDark(AppTheme theme) const;
    void setContentWidth(int width);
    void loadContent();
    void saveFrame();
    void restoreFrame();
    void updateReduceMotion();

    std::unique_ptr<MenuBarViewModel> viewModel_;
    Options options_;
    QUrl content_;  // MainWindowView; empty when the window hosts nothing
    std::unique_ptr<QQuickView> window_;
    bool dark_ = false;
};

} // namespace tarnwell
