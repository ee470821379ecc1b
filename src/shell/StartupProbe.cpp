#include "StartupProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <time.h>
#include <unistd.h>

namespace tarnwell::startupprobe {
namespace {

// Milliseconds since the kernel started this process (its start time is counted in clock ticks
// since boot, so the figure has the tick's resolution, usually 10 ms).
double millisecondsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which itself may hold spaces and parentheses.
    std::size_t at = text.rfind(')');
    if (at == std::string::npos) return -1;
    unsigned long long startTicks = 0;
    int field = 2;
    for (std::size_t i = at + 1; i < text.size() && field < 22; ++i) {
        if (text[i] == ' ') {
            ++field;
            if (field == 22) startTicks = std::stoull(text.substr(i + 1));
        }
    }
    timespec now {};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    return nowMs - double(startTicks) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

void report(const char* moment) {
    std::printf("startup: %s %.0f\n", moment, millisecondsSinceProcessStart());
    std::fflush(stdout);
}

class Probe final : public QObject {
public:
    Probe(std::function<void()> showWindow, QObject* parent) : QObject(parent), showWindow_(std::move(showWindow)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt's XEmbed tray item is a widget of this class; its first paint is the item on screen.
        if (!trayShown_ && event->type() == QEvent::Paint && watched->inherits("QSystemTrayIconSys")) {
            trayShown_ = true;
            report("tray-shown");
            // The earliest moment a click on the item could ask for the window.
            QTimer::singleShot(0, this, showWindow_);
        } else if (!watchingFrames_ && event->type() == QEvent::Show) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) {
                watchingFrames_ = true;
                auto connection = std::make_shared<QMetaObject::Connection>();
                *connection = connect(window, &QQuickWindow::frameSwapped, this, [this, connection] {
                    // Runs where the render loop swaps: the GUI thread, or the render thread.
                    disconnect(*connection);
                    report("first-frame");
                    frameShown_ = true;
                }, Qt::DirectConnection);
            }
        }
        if (trayShown_ && frameShown_) qApp->removeEventFilter(this);
        return false;
    }

private:
    std::function<void()> showWindow_;
    bool trayShown_ = false;
    bool watchingFrames_ = false;
    std::atomic<bool> frameShown_ = false;
};

} // namespace

bool requested() { return qEnvironmentVariable("TARNWELL_STARTUP_PROBE") == QLatin1String("1"); }

void startIfRequested(const std::function<void()>& showWindow) {
    if (!requested() || !qApp) return;
    auto* probe = new Probe(showWindow, qApp);
    qApp->installEventFilter(probe);
    // Without a tray host nothing can be clicked: the window is asked for at once.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) QTimer::singleShot(0, probe, showWindow);
}

} // namespace tarnwell::startupprobe
