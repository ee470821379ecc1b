/*
 * Shows files and folders in the desktop's file manager through an asynchronous D-Bus call. Both
 * public operations share one helper, which falls back to Qt's default handler for a folder,
 * either at once when there is no session bus or later when the reply is an error.
 */
#include "FreedesktopDesktopServices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace tarnwell {
namespace {

void openWithDefaultHandler(const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// Calls FileManager1.<method>([uri], "") and opens `fallbackFolder` when the call fails.
void callFileManager(const char* method, const std::filesystem::path& item, const std::filesystem::path& fallbackFolder) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openWithDefaultHandler(fallbackFolder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QString::fromLatin1(method));
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(item.string())).toString(QUrl::FullyEncoded);
    call << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), qApp);
    // The function has returned by the time the reply comes, so the lambda holds its own copy of
    // the folder. The watcher deletes itself after the reply; qApp owns it until then.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [fallbackFolder](QDBusPendingCallWatcher* w) {
        if (w->isError()) openWithDefaultHandler(fallbackFolder);
        w->deleteLater();
    });
}

} // namespace

void FreedesktopDesktopServices::revealFile(const std::filesystem::path& file) {
    // The fallback can only open a folder, so it gets the parent, without the file being selected.
    callFileManager("ShowItems", file, file.parent_path());
}

void FreedesktopDesktopServices::openFolder(const std::filesystem::path& folder) {
    callFileManager("ShowFolders", folder, folder);
}

FreedesktopDesktopServices& FreedesktopDesktopServices::shared() {
    static FreedesktopDesktopServices services;
    return services;
}

} // namespace tarnwell
