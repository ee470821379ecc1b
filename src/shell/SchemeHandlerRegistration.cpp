/*
 * Registers the executable as handler of a URL scheme in two steps: it brings the user's desktop
 * entry up to date, then has xdg-mime make that entry the default. ensureRegistered does the file
 * work directly, while the tools run through run(), which returns at once and reports to a
 * callback from the event loop. The second xdg-mime call is therefore chained inside the first
 * one's callback.
 */
#include "SchemeHandlerRegistration.h"

#include "core/AppLogger.h"
#include "platform/XdgPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

namespace tarnwell {
namespace {

// Starts a program without waiting. The process object deletes itself once it has finished or
// failed to start; `done` gets the exit code, or -1 after a crash or a failed start.
void run(const QString& program, const QStringList& arguments, std::function<void(int, QByteArray)> done = {}) {
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
        if (done) done(status == QProcess::NormalExit ? code : -1, process->readAllStandardOutput());
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        // A process that fails to start emits no finished signal, so it is settled here. A crash
        // does emit finished; handling it here too would call `done` twice.
        if (error != QProcess::FailedToStart) return;
        if (done) done(-1, {});
        process->deleteLater();
    });
    process->start(program, arguments);
}

} // namespace

bool SchemeHandlerRegistration::isValidScheme(const QString& scheme) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]{0,199}$"));
    return pattern.match(scheme).hasMatch();
}

QString SchemeHandlerRegistration::quoteExecArgument(const QString& argument) {
    QString quoted;
    for (QChar ch : argument) {
        if (ch == u'"' || ch == u'`' || ch == u'$' || ch == u'\\') quoted += u'\\';
        quoted += ch;
    }
    // In a desktop entry's value a backslash is itself escaped once more.
    quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    return u'"' + quoted + u'"';
}

QString SchemeHandlerRegistration::desktopEntry(const QString& executable, const QString& scheme) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not
    // replaced; "%u" is no numbered place and stays for the desktop to fill.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tarnwell\n"
                          "Comment=Back up the photo library to Google Photos\n"
                          "Exec=%1 %u\n"
                          "Icon=tarnwell\n"
                          "Terminal=false\n"
                          "NoDisplay=false\n"
                          "Categories=Graphics;Photography;\n"
                          "MimeType=x-scheme-handler/%2;\n")
        .arg(quoteExecArgument(executable), scheme);
}

std::filesystem::path SchemeHandlerRegistration::userDesktopFile() {
    return xdg::dataHome() / "applications" / kDesktopFileName;
}

bool SchemeHandlerRegistration::ensureRegistered(const QString& scheme, const QString& executable) {
    // A newline in the path would end the Exec line and start another key in the entry.
    if (!isValidScheme(scheme) || executable.contains(u'\n')) return false;
    const QString path = QString::fromStdString(userDesktopFile().string());
    const QByteArray wanted = desktopEntry(executable, scheme).toUtf8();
    QFile current(path);
    const bool upToDate = current.open(QIODevice::ReadOnly) && current.readAll() == wanted;
    current.close();
    if (!upToDate) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile replaces the entry only on commit, so a failed write leaves the old one whole.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(wanted) != wanted.size() || !file.commit()) {
            AppLogger::shared().log("[AppDelegate] ⚠️ URL şeması kaydedilemedi: " + path.toStdString());
            return true;
        }
        run(QStringLiteral("update-desktop-database"), {QFileInfo(path).absolutePath()});
    }
    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme;
    run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType},
        [mimeType](int code, const QByteArray& output) {
            // xdg-mime ends its answer with a newline, hence the trim. A failed query (code not 0)
            // also goes on to set the default.
            if (code == 0 && output.trimmed() == kDesktopFileName) return;
            run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QString::fromLatin1(kDesktopFileName), mimeType});
        });
    return true;
}

} // namespace tarnwell
