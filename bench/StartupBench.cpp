// The real `tarnwell` on a desktop of its own (Xvfb, a session bus, trayer, a demo home whose
// photo folder is already chosen, so no dialog holds up the start): the time from the process
// start to the tray item painted in the tray host and to the window's first frame, against a
// minimal QApplication that shows one tray icon and one empty 440x650 Qt Quick window (this
// program started with --baseline); then the CPU share of 30 seconds of idling with the window
// hidden, against the minimal application idling. The application's resident memory after the
// start is printed as well.
//
// The moments come from the start-up probe (TARNWELL_STARTUP_PROBE=1, src/shell/StartupProbe.h),
// which both programs carry; a moment is timed here, from just before the program is started to
// the arrival of its line.

#include "shell/DesktopSession.h"
#include "shell/StartupProbe.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace tarnwell;
using bench::median;
using bench::printBenchLine;
using test::DesktopSession;

constexpr int kStarts = 7;  // measured starts of each program, after one warm-up start each
constexpr int kStartTimeoutMs = 20000;
constexpr int kSettleMs = 1000;       // after the start: the start's own work (first scan) ends
constexpr int kIdleSettleMs = 5000;
constexpr int kIdleMs = 30000;
const QString kClientId = QStringLiteral("1234567890-demo.apps.googleusercontent.com");

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "startup_bench: %s\n", qPrintable(message));
    std::exit(2);
}

// The minimal application: one tray icon, one empty window of the window's size on the same
// scene graph; the window is shown only when the probe asks for it.
int runBaseline(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap picture(16, 16);
    picture.fill(QColor(37, 99, 235));
    QSystemTrayIcon tray(QIcon{picture});
    tray.show();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickWindow window;
    window.resize(440, 650);
    window.setColor(QColor(236, 236, 236));
    startupprobe::startIfRequested([&window] { window.show(); });
    return app.exec();
}

struct Program {
    QString path;
    QStringList arguments;
};

QString statusField(qint64 pid, const char* name) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name)) return QString::fromLatin1(line.mid(int(qstrlen(name)))).trimmed();
    }
    return {};
}

double rssMiB(qint64 pid) { return statusField(pid, "VmRSS:").split(u' ').value(0).toDouble() / 1024.0; }

// utime + stime of the process (all its threads, ended ones too), in seconds.
double cpuSeconds(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) fail(QStringLiteral("process %1 has gone").arg(pid));
    const QByteArray text = file.readAll();
    // Fields after the command name: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The run time of the process's threads that are alive now, in seconds, with the scheduler's
// nanosecond resolution (utime + stime counts clock ticks, too coarse for a near idle process).
double scheduledSeconds(qint64 pid) {
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (file.open(QIODevice::ReadOnly)) total += file.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

struct Start {
    double trayMs = 0;
    double frameMs = 0;
    double rssMiB = 0;
};

class Bench {
public:
    explicit Bench(DesktopSession& session) : session_(session) {}

    // One start with the probe: both moments, the resident memory once the start has settled.
    Start startOnce(const Program& program) {
        QProcessEnvironment environment = session_.environment();
        environment.insert(QStringLiteral("TARNWELL_STARTUP_PROBE"), QStringLiteral("1"));
        QProcess process;
        process.setProcessEnvironment(environment);
        std::optional<double> tray;
        std::optional<double> frame;
        QByteArray output;
        QElapsedTimer timer;
        timer.start();
        process.start(program.path, program.arguments);
        while (!(tray && frame) && timer.elapsed() < kStartTimeoutMs && process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(int(kStartTimeoutMs - timer.elapsed()));
            const double now = double(timer.nsecsElapsed()) / 1e6;
            output += process.readAllStandardOutput();
            if (!tray && output.contains("startup: tray-shown ")) tray = now;
            if (!frame && output.contains("startup: first-frame ")) frame = now;
        }
        if (!tray || !frame) {
            const QByteArray errors = process.readAllStandardError();
            DesktopSession::end(process);
            fail(QStringLiteral("%1 did not report its %2 within %3 s; its output:\n%4\n%5")
                     .arg(program.path, tray ? QStringLiteral("first frame") : QStringLiteral("tray item"))
                     .arg(kStartTimeoutMs / 1000)
                     .arg(QString::fromUtf8(output), QString::fromUtf8(errors.right(4000))));
        }
        QTest::qWait(kSettleMs);
        Start start{*tray, *frame, rssMiB(process.processId())};
        DesktopSession::end(process);
        return start;
    }

    // Starts a program without the probe (its window stays hidden) and leaves it running.
    QProcess* startIdle(const Program& program) {
        QProcess* process = session_.start(program.path, program.arguments);
        if (process->state() != QProcess::Running) fail(program.path + QStringLiteral(" did not start"));
        return process;
    }

private:
    DesktopSession& session_;
};

// Where this build's sources are, for the demo home's script.
void findSourceDirectory() {
    if (!qEnvironmentVariableIsEmpty("TARNWELL_SOURCE_DIR")) return;
    QFile cache(QCoreApplication::applicationDirPath() + QStringLiteral("/../CMakeCache.txt"));
    if (cache.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cache.readAll().split('\n')) {
            if (line.startsWith("CMAKE_HOME_DIRECTORY:INTERNAL=")) {
                qputenv("TARNWELL_SOURCE_DIR", line.mid(line.indexOf('=') + 1));
                return;
            }
        }
    }
    fail(QStringLiteral("cannot tell where the sources are: set TARNWELL_SOURCE_DIR"));
}

int runBench(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    findSourceDirectory();
    const Program ours{QCoreApplication::applicationDirPath() + QStringLiteral("/../src/shell/tarnwell"), {}};
    const Program baseline{QCoreApplication::applicationFilePath(), {QStringLiteral("--baseline")}};
    if (!QFileInfo(ours.path).isExecutable()) fail(ours.path + QStringLiteral(" is missing: build the tarnwell target"));
    if (const QStringList missing = test::missingDesktopPrograms(true); !missing.isEmpty())
        fail(QStringLiteral("needs a virtual desktop; missing: ") + missing.join(u' ') +
             QStringLiteral(" (scripts/install-deps.sh installs them)"));

    DesktopSession session(true);
    if (!session.error().isEmpty()) fail(session.error());
    session.environment().insert(QStringLiteral("GOOGLE_CLIENT_ID"), kClientId);
    Bench bench(session);

    // One warm-up start each (the first builds the library's index and fills the page cache),
    // then the measured starts, alternating.
    bench.startOnce(ours);
    bench.startOnce(baseline);
    std::vector<double> trayOurs, trayBase, frameOurs, frameBase, rssOurs, rssBase;
    for (int i = 0; i < kStarts; ++i) {
        const Start o = bench.startOnce(ours);
        const Start b = bench.startOnce(baseline);
        trayOurs.push_back(o.trayMs);
        frameOurs.push_back(o.frameMs);
        rssOurs.push_back(o.rssMiB);
        trayBase.push_back(b.trayMs);
        frameBase.push_back(b.frameMs);
        rssBase.push_back(b.rssMiB);
    }

    // Both idle side by side with their windows hidden.
    QProcess* idleOurs = bench.startIdle(ours);
    QProcess* idleBase = bench.startIdle(baseline);
    QTest::qWait(kIdleSettleMs);
    QElapsedTimer wall;
    wall.start();
    const double cpuOursBefore = cpuSeconds(idleOurs->processId());
    const double cpuBaseBefore = cpuSeconds(idleBase->processId());
    const double runOursBefore = scheduledSeconds(idleOurs->processId());
    const double runBaseBefore = scheduledSeconds(idleBase->processId());
    QTest::qWait(kIdleMs);
    const double cpuOurs = cpuSeconds(idleOurs->processId()) - cpuOursBefore;
    const double cpuBase = cpuSeconds(idleBase->processId()) - cpuBaseBefore;
    const double runOurs = scheduledSeconds(idleOurs->processId()) - runOursBefore;
    const double runBase = scheduledSeconds(idleBase->processId()) - runBaseBefore;
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));

    std::printf("info: tarnwell VmRSS after start (median of %d): %.1f MiB; minimal application: %.1f MiB\n", kStarts,
                median(rssOurs), median(rssBase));
    std::printf("info: idle CPU over %.1f s: tarnwell %.2f s, minimal application %.2f s (resolution %.2f s)\n",
                seconds, cpuOurs, cpuBase, tick);
    std::printf("info: the same from the threads' scheduler statistics: tarnwell %.1f ms (%.4f %%), minimal "
                "application %.1f ms (%.4f %%), ratio %.2f\n",
                runOurs * 1e3, runOurs / seconds * 100.0, runBase * 1e3, runBase / seconds * 100.0,
                runBase > 0 ? runOurs / runBase : 0.0);
    if (cpuBase < tick / 2)
        std::printf("info: the minimal application used no measurable CPU; its share counts as one tick for the ratio\n");
    const double shareOurs = cpuOurs / seconds * 100.0;
    const double shareBase = cpuBase / seconds * 100.0;
    const double ratioBase = std::max(cpuBase, tick) / seconds * 100.0;
    printBenchLine("start_to_tray_item", median(trayOurs), median(trayBase), "ms", median(trayOurs) / median(trayBase),
                   {.figures = 0, .ratio = 2});
    printBenchLine("start_to_first_frame", median(frameOurs), median(frameBase), "ms",
                   median(frameOurs) / median(frameBase), {.figures = 0, .ratio = 2});
    printBenchLine("idle_cpu_share_30s_window_hidden", shareOurs, shareBase, "%", shareOurs / ratioBase,
                   {.figures = 3, .ratio = 2});
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--baseline") == 0) return runBaseline(argc, argv);
    return runBench(argc, argv);
}
