#pragma once

// A desktop for black-box tests of the real `tarnwell` binary: an X server of its own (Xvfb on a
// free display), a session bus without activatable services (the tokens stay in memory, no
// portal or keyring starts), optionally a tray host (trayer), and a throw-away home prepared by
// scripts/demo-home.sh. Children are ended (SIGTERM, then SIGKILL) when the session goes.

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwell::test {

// Polls `done` (letting events run) until it holds or `timeoutMs` passed.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QTest::qWait(50);
    }
    return true;
}

// The programs a desktop session needs that are missing, for the skip message.
inline QStringList missingDesktopPrograms(bool trayHost) {
    QStringList needed{QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"), QStringLiteral("xdotool"),
                       QStringLiteral("xwininfo"), QStringLiteral("xdg-open"), QStringLiteral("xdg-mime"), QStringLiteral("gio"),
                       QStringLiteral("curl"), QStringLiteral("ffmpeg")};
    if (trayHost) needed << QStringLiteral("trayer");
    QStringList missing;
    for (const QString& program : needed) {
        if (QStandardPaths::findExecutable(program).isEmpty()) missing << program;
    }
    return missing;
}

class DesktopSession {
public:
    struct Window {
        QString id;
        int width = 0;
        bool viewable = false;
    };

    explicit DesktopSession(bool trayHost) {
        const QString source = qEnvironmentVariable("TARNWELL_SOURCE_DIR");
        scripts_ = source + QStringLiteral("/scripts");
        home_ = dir_.path() + QStringLiteral("/home");
        if (QProcess::execute(QStringLiteral("bash"), {scripts_ + QStringLiteral("/demo-home.sh"), home_}) != 0) {
            error_ = QStringLiteral("scripts/demo-home.sh failed");
            return;
        }
        env_ = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "WAYLAND_DISPLAY",
                                 "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "QT_QPA_PLATFORM", "BROWSER",
                                 "GOOGLE_CLIENT_SECRET", "SESSION_MANAGER"})
            env_.remove(QString::fromLatin1(name));
        env_.insert(QStringLiteral("HOME"), home_);
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), home_ + QStringLiteral("/.config"));
        env_.insert(QStringLiteral("XDG_DATA_HOME"), home_ + QStringLiteral("/.local/share"));
        env_.insert(QStringLiteral("XDG_STATE_HOME"), home_ + QStringLiteral("/.local/state"));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), home_ + QStringLiteral("/.cache"));
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home_ + QStringLiteral("/runtime"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

        // -displayfd: the server takes a free display and prints its number once it accepts clients
        // (servers starting side by side complain on the way about displays taken meanwhile).
        QProcess* x = start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                     QStringLiteral("-screen"), QStringLiteral("0"),
                                                     QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                                                     QStringLiteral("tcp")});
        const QString display = firstLine(*x, QStringLiteral("^\\d+$"), 10000);
        if (display.isEmpty()) {
            error_ = QStringLiteral("Xvfb did not start");
            return;
        }
        env_.insert(QStringLiteral("DISPLAY"), u':' + display);

        const QString busConfig = dir_.path() + QStringLiteral("/bus.conf");
        QFile config(busConfig);
        config.open(QIODevice::WriteOnly);
        config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        QProcess* bus = start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + busConfig,
                                                              QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        const QString address = firstLine(*bus, QStringLiteral("^unix:\\S+$"), 10000);
        if (address.isEmpty()) {
            error_ = QStringLiteral("dbus-daemon did not start");
            return;
        }
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

        if (trayHost) {
            start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                             QStringLiteral("--height"), QStringLiteral("24")});
            if (!waitUntil([this] { return !windows(QStringLiteral("panel"), QStringLiteral("panel")).empty(); }, 10000))
                error_ = QStringLiteral("trayer did not start");
        }
    }

    ~DesktopSession() {
        for (auto it = children_.rbegin(); it != children_.rend(); ++it) end(**it);
    }

    const QString& error() const { return error_; }
    const QString& home() const { return home_; }
    const QString& scripts() const { return scripts_; }
    QProcessEnvironment& environment() { return env_; }

    // Starts a child in the session's environment, output merged; ended with the session.
    QProcess* start(const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env_);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(program, arguments);
        process->waitForStarted(5000);
        children_.push_back(std::move(process));
        return children_.back().get();
    }

    // Runs an X tool to its end and gives its output.
    QString tool(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(env_);
        process.start(program, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The application's windows (top-level and embedded) with this exact name.
    std::vector<Window> windows(const QString& name, const QString& windowClass = QStringLiteral("tarnwell")) {
        std::vector<Window> found;
        const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"") + QRegularExpression::escape(name) +
                                          QStringLiteral("\": \\(\"") + QRegularExpression::escape(windowClass) + u'"',
                                      QRegularExpression::MultilineOption);
        const QString tree = tool(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        for (auto match = line.globalMatch(tree); match.hasNext();) {
            const QString id = match.next().captured(1);
            const QString info = tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
            Window window{id};
            const auto width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info);
            window.width = width.hasMatch() ? width.captured(1).toInt() : 0;
            window.viewable = info.contains(QLatin1String("Map State: IsViewable"));
            found.push_back(window);
        }
        return found;
    }

    void click(const QString& windowId) {
        tool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                                         QStringLiteral("6"), QStringLiteral("6"), QStringLiteral("click"), QStringLiteral("1")});
    }

    // SIGTERM, then SIGKILL after ten seconds (longer than the application's grace for its
    // background work); true when it ended on the SIGTERM.
    static bool end(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return true;
        ::kill(static_cast<pid_t>(process.processId()), SIGCONT);
        process.terminate();
        if (process.waitForFinished(10000)) return true;
        process.kill();
        process.waitForFinished(3000);
        return false;
    }

private:
    // The first whole output line matching `pattern`; empty when none came in time.
    static QString firstLine(QProcess& process, const QString& pattern, int timeoutMs) {
        const QRegularExpression wanted(pattern);
        QString found;
        waitUntil([&] {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (wanted.match(line).hasMatch()) {
                    found = line;
                    return true;
                }
            }
            return process.state() == QProcess::NotRunning;
        }, timeoutMs);
        return found;
    }

    QTemporaryDir dir_;
    QString home_;
    QString scripts_;
    QString error_;
    QProcessEnvironment env_;
    std::vector<std::unique_ptr<QProcess>> children_;
};

} // namespace tarnwell::test
