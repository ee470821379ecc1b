// Floods the log with 10,000 lines a second for 10 seconds while a run of 2 uploads is shown,
// once with the network inspector open and once with it closed (the baseline), and measures the
// main thread: the share of wall time it is busy and its longest uninterrupted stretch of work
// (the longest frame the user can wait for). Offscreen, software scene graph.

#include "support/BenchSupport.h"
#include "support/QuickBench.h"
#include "support/qt/RecordingDesktopServices.h"
#include "support/qt/ViewModelRig.h"

#include "ui/UiModule.h"
#include "viewmodel/MainLoopTimers.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

using namespace tarnwell;

const int kLinesPerSecond = qEnvironmentVariableIsSet("FLOOD_RATE") ? qEnvironmentVariableIntValue("FLOOD_RATE") : 10000;
const int kSeconds = qEnvironmentVariableIsSet("FLOOD_SECONDS") ? qEnvironmentVariableIntValue("FLOOD_SECONDS") : 10;

// The main thread's CPU time, and the longest gap between ticks of a 1 ms timer on it: the
// longest stretch in which it could not react to anything.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

class StallMeter {
public:
    StallMeter()
    {
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const double now = clock_.nsecsElapsed() / 1e6;
            longestMs = std::max(longestMs, now - last_);
            last_ = now;
        });
        clock_.start();
        tick_.start(1);
    }
    double longestMs = 0;

private:
    QTimer tick_;
    QElapsedTimer clock_;
    double last_ = 0;
};

struct Figures {
    double busyShare = 0;  // percent
    double longestMs = 0;
};

Figures flood(bool inspectorOpen)
{
    test::ViewModelRig rig;
    test::BackupRoad& road = rig.road();
    AppLogger& logger = rig.logger();
    test::IdleSyncEngine engine;
    test::RecordingDesktopServices desktop;
    MenuBarViewModel viewModel(rig.services(engine, MainLoopTimers::qt(), desktop));

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setInitialProperties({{"viewModel", QVariant::fromValue<QObject*>(&viewModel)},
                               {"darkMode", false},
                               {"reduceMotion", false}});
    view.setSource(ui::mainWindowViewUrl());
    view.resize(880, 650);
    view.show();

    // A run of two uploads, moving.
    road.tracker.beginTransfer("a", "IMG_0001.HEIC", false, 40'000'000);
    road.tracker.beginTransfer("b", "clip.mov", true, 90'000'000);
    viewModel.setIsSyncing(true);
    viewModel.setIsInspectorOpen(inspectorOpen);
    QTimer progress;
    std::int64_t sent = 0;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        sent += 200'000;
        road.tracker.updateProgress("a", sent % 40'000'000, 40'000'000);
        road.tracker.updateProgress("b", sent % 90'000'000, 90'000'000);
    });
    progress.start(50);

    // Let the start-up work settle before measuring.
    QElapsedTimer warmUp;
    warmUp.start();
    while (warmUp.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    StallMeter stalls;
    const double cpuStart = threadCpuMs();
    std::atomic<bool> done{false};
    QElapsedTimer wall;
    wall.start();
    std::thread writer([&] {
        const auto start = std::chrono::steady_clock::now();
        int line = 0;
        for (int tick = 0; tick < kSeconds * 100; ++tick) {
            for (int i = 0; i < kLinesPerSecond / 100; ++i, ++line)
                logger.log("[Flood] 📡 satır " + std::to_string(line) + " <b>işaret</b> \u05e9\u05dc\u05d5\u05dd");
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
        }
        done = true;
    });
    QEventLoop loop;
    QTimer finished;
    QObject::connect(&finished, &QTimer::timeout, [&] {
        if (done)
            loop.quit();
    });
    finished.start(20);
    loop.exec();
    writer.join();
    const double wallMs = wall.nsecsElapsed() / 1e6;
    const double busyMs = threadCpuMs() - cpuStart;
    progress.stop();
    viewModel.setIsSyncing(false);
    viewModel.setIsInspectorOpen(false);
    QCoreApplication::processEvents();
    return {100.0 * busyMs / wallMs, stalls.longestMs};
}

} // namespace

int main(int argc, char** argv)
{
    tarnwell::bench::useOffscreenQuick();
    QGuiApplication app(argc, argv);

    const Figures open = flood(true);
    const Figures closed = flood(false);
    std::printf("inspector open:   busy %.1f%%, longest stretch %.1f ms\n", open.busyShare, open.longestMs);
    std::printf("inspector closed: busy %.1f%%, longest stretch %.1f ms\n", closed.busyShare, closed.longestMs);
    using tarnwell::bench::printBenchLine;
    printBenchLine("inspector_flood_busy_share", open.busyShare, closed.busyShare, "%",
                   open.busyShare / std::max(closed.busyShare, 0.01), {1, 2});
    printBenchLine("inspector_flood_longest_frame", open.longestMs, closed.longestMs, "ms",
                   open.longestMs / std::max(closed.longestMs, 0.01), {1, 2});
    return 0;
}
