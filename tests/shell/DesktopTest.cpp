// The real `tarnwell` binary on a desktop of its own (Xvfb, a session bus, trayer): the tray item
// toggles the window, the sign-in goes through the desktop's scheme handler and a second
// instance, a hanging first instance makes a second one give up, a vanished photo folder is left
// alone, and SIGTERM ends the application as its quit command does, also while the first scan
// and staging still run.

#include "DesktopSession.h"

#include "platform/Endpoints.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

#include <sqlite3.h>

#include <csignal>

namespace tarnwell::test {
namespace {

// The tray item and the main window both carry this exact name, so trayItem() and
// mainWindowViewable() tell them apart by width.
const QString kTitle = QStringLiteral("Tarnwell Quenby");
const QString kClientId = QStringLiteral("1234567890-demo.apps.googleusercontent.com");
// The client id with its dot-separated parts in reverse order, so the two constants must change
// together.
const QString kScheme = QStringLiteral("com.googleusercontent.apps.1234567890-demo");

// Resolves against the directory of the test executable, so the working directory the test is
// started from does not matter.
QString builtBinary(const QString& relative) {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(relative);
}

// An unreadable file gives the same empty string as an empty one. For loopbackBuild() that simply
// means no match in the cache.
QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A tarnwell whose Google origins are the loopback fake server: this build's own when it was
// configured so, else the demo build's (scripts/demo.sh --build-only). Empty when there is none.
struct LoopbackBuild {
    // Empty when no usable build was found, which is what callers test before they start a
    // session.
    QString binary;
    // Carries the port that the binary will contact, so the fake server has to listen on exactly
    // this one.
    QString origin;
};
LoopbackBuild loopbackBuild() {
    // The prefix ends in a colon, so an origin without an explicit port is not taken as loopback
    // here.
    const QString own = QString::fromLatin1(Endpoints::google().signIn.c_str());
    if (own.startsWith(QLatin1String("http://127.0.0.1:"))) return {builtBinary(QStringLiteral("../src/shell/tarnwell")), own};
    const QString demo = qEnvironmentVariable("TARNWELL_SOURCE_DIR") + QStringLiteral("/build/demo");
    const QString cache = readFile(demo + QStringLiteral("/CMakeCache.txt"));
    const auto match = QRegularExpression(QStringLiteral("^TARNWELL_GOOGLE_SIGNIN_ORIGIN:STRING=(http://127\\.0\\.0\\.1:\\d+)$"),
                                          QRegularExpression::MultilineOption).match(cache);
    const QString binary = demo + QStringLiteral("/src/shell/tarnwell");
    // Both conditions are needed: a configured tree has the cache entry before it has a binary,
    // and a binary without a loopback origin would not talk to the fake server.
    if (!match.hasMatch() || !QFileInfo(binary).isExecutable()) return {};
    return {binary, match.captured(1)};
}

// Gives -1 when the database cannot be opened or queried, which keeps a failure apart from an
// empty table (0). Opening read-only also means the check cannot create a missing database.
qint64 countRecords(const QString& database) {
    sqlite3* db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sync_records", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    // Runs after a failed open too, since SQLite usually hands out a handle even then. Closing a
    // null handle does nothing.
    sqlite3_close(db);
    return count;
}

} // namespace

class DesktopTest : public QObject {
    Q_OBJECT

private:
    // Owns every process started through it, including the one app_ points to.
    std::unique_ptr<DesktopSession> session_;
    // Not owned. It is valid only while session_ lives, and is null when no run is being observed.
    QProcess* app_ = nullptr;
    // Collects what the current run has printed so far, because reading from a QProcess removes
    // the text from its buffer.
    QByteArray output_;

    // False when the test cannot go on (skipped or failed).
    bool openSession(bool trayHost) {
        const QStringList missing = missingDesktopPrograms(trayHost);
        if (!missing.isEmpty()) {
            // qSkip() records the skip but does not leave the calling test slot. The false result
            // makes the slot return, and the same goes for qFail() below.
            QTest::qSkip(qPrintable(QStringLiteral("needs a virtual desktop; missing: ") + missing.join(u' ') +
                                    QStringLiteral(" (scripts/install-deps.sh installs them)")),
                         __FILE__, __LINE__);
            return false;
        }
        session_ = std::make_unique<DesktopSession>(trayHost);
        if (!session_->error().isEmpty()) {
            QTest::qFail(qPrintable(session_->error()), __FILE__, __LINE__);
            return false;
        }
        // start() copies the environment at launch, so the application sees this value, while the
        // X server, bus and tray host started by the constructor do not.
        session_->environment().insert(QStringLiteral("GOOGLE_CLIENT_ID"), kClientId);
        return true;
    }

    // Clears the collected output so that text from an earlier run cannot satisfy a wait on the
    // new one. The caller has to store the result in app_, since output() and terminateApp() work
    // on that pointer.
    QProcess* startApp(const QStringList& arguments = {}, QString binary = {}) {
        if (binary.isEmpty()) binary = builtBinary(QStringLiteral("../src/shell/tarnwell"));
        output_.clear();
        return session_->start(binary, arguments);
    }

    // Returns everything the run has printed, not just the new part, so it can be polled
    // repeatedly for a text that arrived earlier.
    QString output() {
        if (app_) output_ += app_->readAll();
        return QString::fromUtf8(output_);
    }
    QString logText() const { return readFile(session_->home() + QStringLiteral("/.local/state/Tarnwell/tarnwell.log")); }

    // Takes a viewable window 1 to 64 pixels wide as the item. The main window, at 440, falls
    // outside that range.
    std::optional<DesktopSession::Window> trayItem() {
        for (const auto& window : session_->windows(kTitle)) {
            if (window.viewable && window.width > 0 && window.width <= 64) return window;
        }
        return std::nullopt;
    }
    // 440 is the window's width with the inspector closed, so a window widened by the inspector
    // would not count here.
    bool mainWindowViewable() {
        for (const auto& window : session_->windows(kTitle)) {
            if (window.width == 440 && window.viewable) return true;
        }
        return false;
    }

    // The application up with its tray item embedded in the tray host.
    DesktopSession::Window startWithTray(const QStringList& arguments = {}, const QString& binary = {}) {
        app_ = startApp(arguments, binary);
        std::optional<DesktopSession::Window> item;
        // Also stops when the process has ended, so a crash at startup is reported at once and not
        // after 15 seconds. The caller then gets a window with an empty id and has to check for
        // it.
        waitUntil([&] { return (item = trayItem()).has_value() || app_->state() == QProcess::NotRunning; }, 15000);
        if (!item) qWarning("%s", qPrintable(output()));
        return item.value_or(DesktopSession::Window{});
    }

    // SIGTERM: the loop ends as on quit; the sockets are removed on the way out.
    void terminateApp() {
        QVERIFY(app_);
        const QString runtime = session_->home() + QStringLiteral("/runtime/tarnwell/");
        // False when the process outlived the SIGTERM and had to be killed.
        const bool ended = DesktopSession::end(*app_);
        // Read after the process has ended, so messages printed during shutdown are included. Only
        // the tail is kept for the failure text.
        const QString said = output().right(3000);
        QVERIFY2(ended, qPrintable(QStringLiteral("tarnwell did not end on SIGTERM: ") + said));
        // The exit code means something only after a normal exit. A process that dies from the
        // signal itself is reported as a crash, so this passes only if SIGTERM led to an orderly
        // return with 0.
        QVERIFY2(app_->exitStatus() == QProcess::NormalExit && app_->exitCode() == 0,
                 qPrintable(QStringLiteral("tarnwell ended with %1: ").arg(app_->exitCode()) + said));
        QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("signin.sock")));
        QVERIFY(!QFileInfo::exists(runtime + QStringLiteral("instance.sock")));
        // The finished QProcess stays with the session. Clearing the pointer lets the test start a
        // further run in the same home.
        app_ = nullptr;
    }

private slots:
    // Qt Test calls this after every test slot, including failed and skipped ones. The pointer
    // goes first because the reset destroys the process it refers to, ending the session's
    // children in reverse order of their start.
    void cleanup() {
        app_ = nullptr;
        session_.reset();
    }

    void trayItemTogglesTheWindowAndSigtermEndsCleanly() {
        if (!openSession(true)) return;
        const DesktopSession::Window item = startWithTray();
        QVERIFY2(!item.id.isEmpty(), "the tray host never got the item");
        QVERIFY(!mainWindowViewable());

        session_->click(item.id);
        QVERIFY2(waitUntil([&] { return mainWindowViewable(); }, 5000), "the first click did not show the window");
        // Shown and active: the next click hides it.
        QTest::qWait(300);
        session_->click(item.id);
        QVERIFY2(waitUntil([&] { return !mainWindowViewable(); }, 5000), "the second click did not hide the window");

        terminateApp();
        QVERIFY(logText().contains(QStringLiteral("🚀 Tarnwell applicationDidFinishLaunching")));
    }

    void signInGoesThroughTheSchemeHandlerAndASecondInstance() {
        const LoopbackBuild build = loopbackBuild();
        if (build.binary.isEmpty())
            QSKIP("no tarnwell with loopback Google origins: scripts/demo.sh --build-only builds build/demo");
        if (!openSession(false)) return;
        QProcess* server = session_->start(builtBinary(QStringLiteral("fake_google_server")),
                                           {QStringLiteral("--port"), QString::number(QUrl(build.origin).port()),
                                            QStringLiteral("--client-id"), kClientId});
        QString serverOutput;
        // Each read empties the process buffer, so the text is added up. Later checks can then
        // look for requests that arrived during an earlier wait.
        auto serverSaw = [&](const QString& text) {
            serverOutput += QString::fromUtf8(server->readAll());
            return serverOutput.contains(text);
        };
        // The server must accept connections before the application starts, or an early request
        // would fail.
        QVERIFY2(waitUntil([&] { return serverSaw(QStringLiteral("listening")); }, 10000), qPrintable(serverOutput));

        // The first start registers the scheme handler for the user; the sign-in waits for it.
        const QStringList query{QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + kScheme};
        // This run only installs the handler. It is asked for through xdg-mime in the session's
        // environment, so the answer comes from the throw-away home.
        app_ = startApp({}, build.binary);
        QVERIFY2(waitUntil([&] { return session_->tool(QStringLiteral("xdg-mime"), query).trimmed() == QLatin1String("tarnwell.desktop"); }, 10000),
                 qPrintable(output()));
        terminateApp();

        app_ = startApp({QStringLiteral("--sign-in")}, build.binary);
        // The user info request needs the token, which in turn needs the authorization. Once it is
        // seen, the two earlier requests are already in serverOutput and the checks below need no
        // wait of their own.
        if (!waitUntil([&] { return serverSaw(QStringLiteral("request GET /oauth2/v2/userinfo")); }, 20000)) {
            qWarning("fake server:\n%s\ntarnwell:\n%s\nlog:\n%s", qPrintable(serverOutput), qPrintable(output()), qPrintable(logText()));
            QFAIL("the sign-in did not reach the account's e-mail address");
        }
        QVERIFY(serverOutput.contains(QStringLiteral("request GET /o/oauth2/v2/auth")));
        QVERIFY(serverOutput.contains(QStringLiteral("request POST /token")));
        const QString log = logText();
        // The redirect reached the running instance, logged without its query.
        QVERIFY2(log.contains(QStringLiteral("[AppDelegate] 🔗 Harici URL alindi: ") + kScheme + QStringLiteral(":/oauth2redirect\n")),
                 qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("code=")));
        terminateApp();
    }

    void sigtermDuringTheFirstScanEndsCleanly() {
        if (!openSession(false)) return;
        // Enough photos that the first scan and its staging still run when the signal comes.
        const QString pictures = session_->home() + QStringLiteral("/Pictures");
        // execute() blocks until all 400 files exist, so the application finds them on its first
        // scan. With the 4 media files of the demo home that makes the 404 records expected below.
        QCOMPARE(QProcess::execute(QStringLiteral("ffmpeg"),
                                   {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                                    QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=160x120"),
                                    QStringLiteral("-frames:v"), QStringLiteral("400"), pictures + QStringLiteral("/GEN_%04d.jpg")}),
                 0);
        app_ = startApp();
        // The signal is sent as soon as this message shows up, without waiting for any sign that
        // the scan has finished.
        QVERIFY2(waitUntil([&] { return output().contains(QStringLiteral("Observer kayıt edildi")); }, 10000), qPrintable(output()));
        terminateApp();

        // The scan was given its time: every asset recorded, and the log's last line is whole.
        QCOMPARE(countRecords(session_->home() + QStringLiteral("/.local/share/Tarnwell/tarnwell.sqlite")), 404);
        const QString log = logText();
        QVERIFY(log.endsWith(u'\n'));
        // The text ends in a newline, so the last field is empty and the last whole line is the
        // second from the end: "a\nb\n" splits into "a", "b" and "", and index -2 gives "b".
        const QString last = log.section(u'\n', -2, -2);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] \\[(Main|Bg)\\] \\S"))
                     .match(last).hasMatch(),
                 qPrintable(last));
    }

    void secondInstanceGivesUpOnAHangingFirst() {
        if (!openSession(false)) return;
        app_ = startApp();
        const QString socket = session_->home() + QStringLiteral("/runtime/tarnwell/instance.sock");
        // The first instance must have its socket in place before it is stopped. Otherwise the
        // second would find nobody to ask and start up as the first.
        QVERIFY(waitUntil([&] { return QFileInfo::exists(socket); }, 10000));
        ::kill(static_cast<pid_t>(app_->processId()), SIGSTOP);

        // Not started through the session, which merges both output channels, because the message
        // is expected on standard error. app_ also has to keep pointing to the stopped instance.
        QProcess second;
        second.setProcessEnvironment(session_->environment());
        QElapsedTimer timer;
        timer.start();
        second.start(builtBinary(QStringLiteral("../src/shell/tarnwell")), {});
        QVERIFY(second.waitForFinished(15000));
        // The wait above allows 15 seconds, so an instance that gives up late fails here with its
        // own message, apart from one that never ends.
        QVERIFY2(timer.elapsed() < 8000, "the second instance waited too long");
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("did not answer")));

        ::kill(static_cast<pid_t>(app_->processId()), SIGCONT);
        // The resumed first instance must still shut down cleanly after the abandoned request.
        terminateApp();
    }

    void vanishedPhotoFolderIsLeftAloneAndTheWindowStillOpens() {
        if (!openSession(true)) return;
        startWithTray();
        // The records have to exist before the folder goes away, or the final count of 4 would
        // prove nothing.
        QVERIFY2(waitUntil([&] { return output().contains(QStringLiteral("4 medya veritabanına")); }, 15000), qPrintable(output()));
        terminateApp();

        const QString pictures = session_->home() + QStringLiteral("/Pictures");
        // Renaming makes the path vanish while the files stay available for the counts at the end.
        QVERIFY(QDir().rename(pictures, pictures + QStringLiteral(".unplugged")));
        // Same session and same home, so this run opens the database that the first one filled.
        const DesktopSession::Window item = startWithTray();
        QVERIFY2(!item.id.isEmpty(), qPrintable(output()));
        QVERIFY2(waitUntil([&] { return output().contains(QStringLiteral("Observer kayıt edildi")); }, 10000), qPrintable(output()));
        session_->click(item.id);
        QVERIFY2(waitUntil([&] { return mainWindowViewable(); }, 5000), qPrintable(output()));
        QTest::qWait(500);
        terminateApp();

        // The count is unchanged although none of the recorded paths can be found. The files are
        // counted per folder because entryList() does not descend: 2 at the top and 2 in "Tatil"
        // make the 4.
        QCOMPARE(countRecords(session_->home() + QStringLiteral("/.local/share/Tarnwell/tarnwell.sqlite")), 4);
        QCOMPARE(QDir(pictures + QStringLiteral(".unplugged")).entryList(QDir::Files).size(), 2);
        QCOMPARE(QDir(pictures + QStringLiteral(".unplugged/Tatil")).entryList(QDir::Files).size(), 2);
    }
};

} // namespace tarnwell::test

// The test process runs on a QCoreApplication and needs no display itself. Only the session's
// children use the virtual one.
QTEST_GUILESS_MAIN(tarnwell::test::DesktopTest)
#include "DesktopTest.moc"
