// The main window's content, offscreen on the software scene graph: the time to build it (create
// the QML and render the first frame) against an empty QML window of the same size, the
// main-thread cost of one progress update of a run (the view model's assignments, the bindings
// and the frame they cause) against the same update with no window, and the frame render while a
// run updates progress 100 times a second against a frame of the empty window.

#include "support/BenchSupport.h"
#include "support/QuickBench.h"
#include "support/qt/WindowHarness.h"
#include "ui/UiModule.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using namespace tarnwell;
using bench::median;
using bench::printBenchLine;

constexpr int kBuilds = 15;
constexpr int kUpdates = 300;  // three seconds of a run at 100 updates a second
constexpr int kUpdateIntervalMs = 10;

const char* const kEmptyWindow = R"(import QtQuick
Rectangle {
    width: 440
    height: 650
    property int tick: 0
    color: tick % 2 === 0 ? "#ececec" : "#ebebeb"
}
)";

double millisecondsSince(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Builds a view on `source`, shows it and renders its first frame; returns the milliseconds.
double buildOnce(const QUrl& source, const QVariantMap& initialProperties)
{
    QElapsedTimer timer;
    timer.start();
    auto view = std::make_unique<QQuickView>();
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setInitialProperties(initialProperties);
    view->setSource(source);
    view->resize(440, 650);
    view->show();
    const QImage frame = view->grabWindow();
    const double elapsed = millisecondsSince(timer);
    if (view->rootObject() == nullptr || frame.isNull()) {
        std::fprintf(stderr, "the window did not build\n");
        std::exit(1);
    }
    return elapsed;
}

double medianBuild(const QUrl& source, const QVariantMap& initialProperties)
{
    buildOnce(source, initialProperties);  // the QML is compiled once, as in the application
    std::vector<double> times;
    for (int i = 0; i < kBuilds; ++i)
        times.push_back(buildOnce(source, initialProperties));
    return median(times);
}

// Times the frames of a window's render loop: from the scene graph's synchronisation to the
// swapped frame, all on the main thread with the software render loop.
class FrameTimer {
public:
    explicit FrameTimer(QQuickWindow& window)
    {
        QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [this] { timer_.start(); },
                         Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
            if (timer_.isValid())
                times.push_back(millisecondsSince(timer_));
            timer_.invalidate();
        }, Qt::DirectConnection);
    }
    // Waits (at most a second) for the frame after a change.
    bool waitForFrame()
    {
        const size_t before = times.size();
        for (int i = 0; i < 1000 && times.size() == before; ++i)
            QTest::qWait(1);
        return times.size() > before;
    }
    std::vector<double> times;

private:
    QElapsedTimer timer_;
};

// One update of a run's progress as the view model's progress handler makes it.
void updateProgress(MenuBarViewModel& vm, int step)
{
    vm.setSyncTotalCount(kUpdates);
    vm.setSyncCompletedCount(step);
}

} // namespace

int main(int argc, char** argv)
{
    tarnwell::bench::useOffscreenQuick();
    QGuiApplication app(argc, argv);
    ui::registerUi();

    test::WindowHarness harness(test::WindowHarness::Options{.darkMode = false, .reduceMotion = false});
    if (harness.root() == nullptr) {
        std::fprintf(stderr, "MainWindowView did not load:\n%s\n", qPrintable(harness.warnings().join('\n')));
        return 1;
    }
    MenuBarViewModel& vm = harness.viewModel();

    QTemporaryDir scratch;
    const QString emptyFile = scratch.filePath("EmptyWindow.qml");
    std::ofstream(emptyFile.toStdString()) << kEmptyWindow;
    const QUrl emptyUrl = QUrl::fromLocalFile(emptyFile);

    const double oursBuild = medianBuild(ui::mainWindowViewUrl(),
                                         {{"viewModel", QVariant::fromValue<QObject*>(&vm)}, {"reduceMotion", false}});
    const double emptyBuild = medianBuild(emptyUrl, {});

    // A running sync: the turning symbol, the percentage, the bar.
    vm.setIsSignedIn(true);
    vm.setSyncState(SyncVisualState::syncing);
    vm.setIsSyncing(true);
    harness.settle();

    std::vector<double> updateTimes;
    FrameTimer frames(harness.view());
    QElapsedTimer clock;
    clock.start();
    for (int step = 1; step <= kUpdates; ++step) {
        QElapsedTimer timer;
        timer.start();
        updateProgress(vm, step);
        QCoreApplication::processEvents();
        updateTimes.push_back(millisecondsSince(timer));
        if (!frames.waitForFrame()) {
            std::fprintf(stderr, "no frame after a progress update\n");
            return 1;
        }
        const qint64 due = qint64(step) * kUpdateIntervalMs;
        if (clock.elapsed() < due)
            QTest::qWait(int(due - clock.elapsed()));
    }
    const QString percent = harness.text("percentageText");

    // The same assignments with no window bound to them.
    harness.view().setSource(QUrl());
    harness.settle();
    std::vector<double> bareUpdateTimes;
    for (int step = 1; step <= kUpdates; ++step) {
        QElapsedTimer timer;
        timer.start();
        updateProgress(vm, step);
        QCoreApplication::processEvents();
        bareUpdateTimes.push_back(millisecondsSince(timer));
    }

    QQuickView empty;
    empty.setSource(emptyUrl);
    empty.resize(440, 650);
    empty.show();
    if (!QTest::qWaitForWindowExposed(&empty))
        return 1;
    FrameTimer emptyFrames(empty);
    for (int step = 1; step <= kUpdates; ++step) {
        empty.rootObject()->setProperty("tick", step);
        if (!emptyFrames.waitForFrame()) {
            std::fprintf(stderr, "no frame of the empty window\n");
            return 1;
        }
    }

    const double oursUpdate = median(updateTimes);
    const double bareUpdate = median(bareUpdateTimes);
    const double oursFrame = median(frames.times);
    const double emptyFrame = median(emptyFrames.times);
    std::printf("progress text after the run: %s; updates %d at %d ms\n", qPrintable(percent), kUpdates,
                kUpdateIntervalMs);
    std::printf("progress update with its frame: %.3f ms of main-thread time (aim: below 2 ms)\n",
                oursUpdate + oursFrame);
    printBenchLine("window_build", oursBuild, emptyBuild, "ms", oursBuild / emptyBuild, {3, 2});
    printBenchLine("progress_update", oursUpdate, bareUpdate, "ms", oursUpdate / bareUpdate, {4, 2});
    printBenchLine("progress_frame", oursFrame, emptyFrame, "ms", oursFrame / emptyFrame, {3, 2});
    printBenchLine("progress_update_with_frame", oursUpdate + oursFrame, bareUpdate + emptyFrame, "ms",
                   (oursUpdate + oursFrame) / (bareUpdate + emptyFrame), {3, 2});
    return 0;
}
