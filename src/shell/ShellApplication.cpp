#include "ShellApplication.h"

#include "AppDelegate.h"
#include "LibraryDialogs.h"
#include "MainWindowController.h"
#include "MenuBarController.h"
#include "ProcessShutdown.h"
#include "SchemeHandlerRegistration.h"
#include "SingleInstance.h"
#include "StartupProbe.h"
#include "TerminationSignals.h"

#include "app/ApplicationServices.h"
#include "core/AppLogger.h"
#include "google/GoogleOAuthManager.h"
#include "library/PhotoLibraryObserver.h"
#include "platform/Console.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/ProcessMemory.h"
#include "platform/SignInCallbackChannel.h"
#include "platform/UserDefaults.h"
#include "viewmodel/QtMainThread.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace tarnwell {
namespace {

constexpr std::chrono::milliseconds kShowRequestTimeout{3000};
// Starts the Google sign-in right after the launch (the demo and the desktop tests use it).
constexpr const char* kSignInOption = "--sign-in";

// A second start: hands the URLs to the running instance's sign-in channel, or asks it to show
// its window. Returns the exit code.
int handOver(SingleInstance& instance, const QStringList& urls) {
    if (urls.isEmpty()) {
        if (instance.requestShow(kShowRequestTimeout)) return 0;
        std::fprintf(stderr,
                     "Tarnwell is already running but did not answer within %lld seconds; giving up. "
                     "End the running Tarnwell and start it again.\n",
                     static_cast<long long>(kShowRequestTimeout.count() / 1000));
        return 1;
    }
    int code = 0;
    for (const QString& url : urls) {
        if (SignInCallbackChannel::shared().send(url.toStdString())) continue;
        std::fprintf(stderr, "Tarnwell is already running but could not be handed the address it was started with.\n");
        code = 1;
    }
    return code;
}

void showWindowWithoutTrayHost(AppLogger& logger) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) return;
    logger.log("[AppDelegate] ⚠️ Sistem tepsisi bulunamadı: pencere açılışta gösteriliyor, "
               "uygulama menüsünden yeniden başlatmak pencereyi tekrar gösterir");
    MainWindowController::shared().showWindowAndCenter();
}

// After the loop (the observer already stopped): a run is asked to stop, and the run and the
// observer's tasks get a bounded time to end while the main thread keeps serving them.
void finishBackgroundWork() {
    ApplicationServices& services = ApplicationServices::shared();
    SyncRunState& runState = services.runState();
    const bool ended = waitForBackgroundWork(
        Clock::system(), kBackgroundWorkGrace, std::chrono::milliseconds(20),
        [&] {
            // Also a run the observer's scan starts meanwhile.
            if (runState.isRunning() && !runState.isCancelled()) services.engine().stopSync();
            return runState.isRunning() || services.observer().hasRunningBackgroundTasks();
        },
        [] { QCoreApplication::processEvents(); });
    if (!ended)
        printLine("[AppDelegate] ⚠️ Arka plan işleri " + std::to_string(kBackgroundWorkGrace.count()) +
                  " saniyede bitmedi; kalanı bir sonraki açılışta sürecek");
}

void registerSchemeHandler() {
    const std::string scheme = GoogleOAuthManager::shared().reversedClientID();
    if (scheme.empty()) return;
    SchemeHandlerRegistration::ensureRegistered(QString::fromStdString(scheme), QCoreApplication::applicationFilePath());
}

} // namespace

QStringList urlArguments(const QStringList& arguments) {
    QStringList urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(u'-')) urls << arguments[i];
    }
    return urls;
}

int runApplication(int argc, char** argv) {
    limitAllocatorArenas();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwell"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarnwell Quenby"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwell"));
    QApplication::setWindowIcon(LibraryDialogs::appIcon());
    // Closing the window never ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList urls = urlArguments(QApplication::arguments());
    auto instance = std::make_unique<SingleInstance>(SignInCallbackChannel::defaultDirectory());
    switch (instance->acquire()) {
    case SingleInstance::Role::secondary: return handOver(*instance, urls);
    case SingleInstance::Role::unavailable:
        std::fprintf(stderr, "Tarnwell: the private runtime folder %s is not usable; cannot make sure only one "
                             "instance runs.\n", SignInCallbackChannel::defaultDirectory().c_str());
        return 1;
    case SingleInstance::Role::primary: break;
    }

    // A logout's SIGTERM (and SIGINT, SIGHUP) ends the loop as the quit command does.
    TerminationSignals terminationSignals;

    // Before any service: everything described as running on the main thread goes to this loop.
    static QtMainThread mainThread;
    MainThread::install(mainThread);
    ApplicationServices::setLibraryDialogs(&LibraryDialogs::chooseLibraryRoot, &LibraryDialogs::confirmDeletion);

    AppLogger& logger = AppLogger::shared();
    FolderPhotoLibrary& library = ApplicationServices::processPhotoLibrary();
    AppDelegate delegate(AppDelegate::Collaborators{
        .logger = logger,
        .library = library,
        .dialogs = LibraryDialogs::shared(),
        .createMenuBar = [] { return &MenuBarController::shared(); },
        .startObserver = [] { PhotoLibraryObserver::shared().start(); },
        .stopObserver = [] { PhotoLibraryObserver::shared().stop(); },
        .refreshViewModel = [] { MainWindowController::shared().viewModel().refreshState(); },
        .forgetRefusal = [] { UserDefaults::shared().remove(FolderPhotoLibrary::kAuthorizationKey); },
        .openSettings = [&library] {
            if (library.requestAuthorization() != PhotoAuthorizationStatus::authorized)
                UserDefaults::shared().remove(FolderPhotoLibrary::kAuthorizationKey);
        },
    });

    // Callback URLs reach the waiting sign-in from the channel's own thread, so a busy main
    // loop never holds up a sign-in. Listening before the account's first use makes this the
    // channel's one handler.
    SignInCallbackChannel::shared().listen([&delegate](const std::string& url) {
        delegate.openUrls({QString::fromStdString(url)});
        GoogleOAuthManager::shared().handleCallbackURL(url);
    });
    instance->listenForShowRequests([] { MainWindowController::shared().showWindowAndCenter(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, [&delegate] {
        delegate.applicationWillTerminate();
        SignInCallbackChannel::shared().stop();
    });

    delegate.applicationDidFinishLaunching();
    showWindowWithoutTrayHost(logger);
    startupprobe::startIfRequested([] { MainWindowController::shared().showWindowAndCenter(); });
    // The desktop may have started this first instance for a callback URL.
    delegate.openUrls(urls);
    for (const QString& url : urls) GoogleOAuthManager::shared().handleCallbackURL(url.toStdString());
    registerSchemeHandler();
    if (QApplication::arguments().contains(QLatin1String(kSignInOption)) &&
        !MainWindowController::shared().viewModel().isSignedIn())
        MainWindowController::shared().viewModel().signIn();
    const int code = app.exec();

    // Background threads may still use the shared services (function-local statics), the view
    // model and the QApplication: none of them is destroyed. The instance's socket goes.
    finishBackgroundWork();
    instance.reset();
    leaveProcess(code);
}

} // namespace tarnwell
