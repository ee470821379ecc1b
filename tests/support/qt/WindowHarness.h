#pragma once

#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/TempHome.h"
#include "viewmodel/DesktopServices.h"
#include "viewmodel/MenuBarViewModel.h"
#include "viewmodel/QtMainThread.h"
#include "viewmodel/SyncEnginePort.h"
#include "support/qt/ViewModelRig.h"

#include "core/AppLogger.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwell::test {

// The main window's real content on the real view model, for window tests: a temporary home, the
// fake Google server, the application's services on them (BackupRoad, signed in), and
// MainWindowView loaded into a QQuickView of its size, shown. Every warning Qt or QML prints
// while the harness lives is kept; a test fails on any (see warnings()). Needs a QGuiApplication;
// the test environment runs it offscreen on the software scene graph.
class WindowHarness {
public:
    // The view model's services as a test wires them on the rig, and what they are built on (kept
    // until the view model is gone).
    struct Wiring {
        MenuBarViewModel::Services services;
        std::shared_ptr<void> keep;
    };

    struct Options {
        bool darkMode = false;
        bool reduceMotion = true;  // no animation between a state and its screenshot
        // Other services than the rig's on the recording engine (say, the real engine and a
        // signed-out account); called once the rig stands, before the view model is built.
        std::function<Wiring(ViewModelRig&, DesktopServices&)> wire = {};
    };

    class RecordingDesktop final : public DesktopServices {
    public:
        void revealFile(const std::filesystem::path& file) override { revealed.push_back(file); }
        void openFolder(const std::filesystem::path& folder) override { opened.push_back(folder); }
        std::vector<std::filesystem::path> revealed;
        std::vector<std::filesystem::path> opened;
    };

    // The engine port the window's commands reach: records the calls, runs nothing.
    class RecordingEngine final : public SyncEnginePort {
    public:
        void syncOnce(bool, ProgressHandler) override { ++syncRuns; }
        void stopSync() override { ++stops; }
        void runWithoutSyncRun(const std::function<void()>& work) override { work(); }
        std::atomic<int> syncRuns{0};
        std::atomic<int> stops{0};
    };

    WindowHarness();
    explicit WindowHarness(Options options);
    ~WindowHarness();
    WindowHarness(const WindowHarness&) = delete;
    WindowHarness& operator=(const WindowHarness&) = delete;

    MenuBarViewModel& viewModel() { return *viewModel_; }
    QQuickView& view() { return *view_; }
    QQuickItem* root() const;
    RecordingDesktop& desktop() { return desktop_; }
    RecordingEngine& engine() { return engine_; }
    BackupRoad& road() { return rig_->road(); }
    ViewModelRig& rig() { return *rig_; }

    // The item (or other object) with this objectName anywhere in the window, popups included;
    // null when there is none.
    QObject* find(const QString& objectName) const;
    QQuickItem* item(const QString& objectName) const;
    QString text(const QString& objectName) const;  // the `text` property
    bool shown(const QString& objectName) const;    // exists and visible, with every ancestor

    // Lets bindings, queued calls and deferred deletions run.
    void settle(int milliseconds = 0);
    // Scrolls the column so the item is in sight.
    void scrollIntoView(QQuickItem* item);
    // The delegate of row `index` of a list view (lists build their rows lazily: the row is
    // scrolled into the list's sight first); null when there is none.
    QQuickItem* listRow(QQuickItem* list, int index);
    // A left click at the item's centre (scrolled into sight first), as the user does it.
    void click(QQuickItem* item);
    void click(const QString& objectName);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    void setDarkMode(bool dark);
    QImage grab();

    // Warnings printed since the harness was built (QML binding errors, type errors, ...).
    QStringList warnings() const;

private:
    Options options_;
    std::unique_ptr<ViewModelRig> rig_;  // built once the warnings are collected
    std::shared_ptr<void> wired_;        // Options::wire's `keep`
    RecordingEngine engine_;
    RecordingDesktop desktop_;
    std::unique_ptr<MenuBarViewModel> viewModel_;
    std::unique_ptr<QQuickView> view_;
};

// A window test's case around its harness (a failed check fails the case). openWindow makes a
// new harness and checks that the content loaded (true when it did); closeWindow checks that no
// warning was printed while it lived (verifyNoWarnings), then ends it.
bool openWindow(std::unique_ptr<WindowHarness>& harness);
void closeWindow(std::unique_ptr<WindowHarness>& harness);
void verifyNoWarnings(const WindowHarness& harness);

} // namespace tarnwell::test
