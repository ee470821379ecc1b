#include "AppDelegate.h"

#include "LibraryDialogs.h"

#include "core/AppLogger.h"
#include "google/UrlQuery.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace tarnwell {
namespace {

std::string decimal(PhotoAuthorizationStatus status) { return std::to_string(static_cast<int>(status)); }

} // namespace

AppDelegate::AppDelegate(Collaborators collaborators, QObject* parent) : QObject(parent), c_(std::move(collaborators)) {}

AppDelegate::~AppDelegate() {
    // The request may be waiting for the main thread, which is this one: never join it here.
    if (request_.joinable()) request_.detach();
}

void AppDelegate::applicationDidFinishLaunching() {
    c_.logger.log("🚀 Tarnwell applicationDidFinishLaunching");
    menuBarController_ = c_.createMenuBar();
    QTimer::singleShot(0, this, [this] { runPermissionFlow(); });
}

void AppDelegate::applicationWillTerminate() { c_.stopObserver(); }

void AppDelegate::openUrls(const QStringList& urls) {
    for (const QString& url : urls)
        c_.logger.log("[AppDelegate] 🔗 Harici URL alindi: " + loggableUrl(url).toStdString());
}

QString AppDelegate::loggableUrl(const QString& url) { return QString::fromStdString(loggableURL(url.toStdString())); }

void AppDelegate::runPermissionFlow() {
    const PhotoAuthorizationStatus status = c_.library.authorizationStatus();
    c_.logger.log("📸 Photos yetki durumu: " + decimal(status));
    switch (status) {
    case PhotoAuthorizationStatus::authorized:
    case PhotoAuthorizationStatus::limited:
        startObserving();
        break;
    case PhotoAuthorizationStatus::notDetermined:
        c_.dialogs.showPhotoPermissionAlert();
        requestAuthorizationSafely();
        return;  // continues in continueAfterRequest()
    default:
        c_.logger.log("⚠️ Photos yetkisi reddedilmiş");
        break;
    }
    emit permissionFlowFinished();
}

void AppDelegate::requestAuthorizationSafely() {
    // The request shows the folder chooser through the main thread and blocks until the user
    // answers; it runs on a thread of its own and hands its answer back to the main loop once.
    QPointer<AppDelegate> self(this);
    if (request_.joinable()) request_.detach();
    request_ = std::thread([self, &library = c_.library] {
        const PhotoAuthorizationStatus result = library.requestAuthorization();
        QMetaObject::invokeMethod(
            qApp, [self, result] { if (self) self->continueAfterRequest(result); }, Qt::QueuedConnection);
    });
}

void AppDelegate::continueAfterRequest(PhotoAuthorizationStatus result) {
    c_.logger.log("📸 Photos yetki sonucu: " + decimal(result));
    if (result == PhotoAuthorizationStatus::authorized || result == PhotoAuthorizationStatus::limited) {
        startObserving();
    } else {
        c_.forgetRefusal();
        if (c_.dialogs.showPermissionDeniedAlert()) c_.openSettings();
    }
    emit permissionFlowFinished();
}

void AppDelegate::startObserving() {
    c_.startObserver();
    if (menuBarController_) c_.refreshViewModel();
}

} // namespace tarnwell
