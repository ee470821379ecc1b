#pragma once

#include "platform/PhotoLibrary.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

namespace tarnwell {

class AppLogger;
class LibraryDialogs;
class MenuBarController;

// The application's life cycle: the launch sequence (log line, status item and hidden window,
// then the photo-library permission flow, which starts the library observer once access is
// granted), the log of URLs handed to the application, and the observer's stop at the end.
// Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        AppLogger& logger;
        PhotoLibrary& library;
        LibraryDialogs& dialogs;
        std::function<MenuBarController*()> createMenuBar;  // MenuBarController::shared()
        std::function<void()> startObserver;
        std::function<void()> stopObserver;
        std::function<void()> refreshViewModel;
        // Forgets a refused access request, so that the next launch asks again.
        std::function<void()> forgetRefusal;
        // The access settings: asks for the folder again (takes effect at the next launch).
        std::function<void()> openSettings;
    };

    explicit AppDelegate(Collaborators collaborators, QObject* parent = nullptr);
    ~AppDelegate() override;  // leaves a pending access request to end on its own

    // The launch; the permission flow runs on a later turn of the main loop.
    void applicationDidFinishLaunching();
    // Stops the library observer, nothing else.
    void applicationWillTerminate();
    // Logs each URL, in order. Safe from any thread (it only logs).
    void openUrls(const QStringList& urls);

    // The text logged for a URL: its query and fragment dropped (they can carry a code), control
    // characters replaced, at most 256 bytes (loggableURL).
    static QString loggableUrl(const QString& url);

    MenuBarController* menuBarController() const { return menuBarController_; }

signals:
    // The permission flow has ended (tests wait for it).
    void permissionFlowFinished();

private:
    void runPermissionFlow();
    void requestAuthorizationSafely();
    void continueAfterRequest(PhotoAuthorizationStatus result);
    void startObserving();

    Collaborators c_;
    MenuBarController* menuBarController_ = nullptr;
    std::thread request_;  // the access request, off the main thread so the loop keeps running
};

} // namespace tarnwell
