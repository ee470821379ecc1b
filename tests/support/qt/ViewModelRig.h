#pragma once

#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/TempHome.h"

#include "core/AppLogger.h"
#include "viewmodel/MenuBarViewModel.h"
#include "viewmodel/QtMainThread.h"
#include "viewmodel/SyncEnginePort.h"

#include <functional>
#include <memory>

namespace tarnwell::test {

// An engine port that runs nothing (work outside a run runs at once).
class IdleSyncEngine final : public SyncEnginePort {
public:
    void syncOnce(bool, ProgressHandler) override {}
    void stopSync() override {}
    void runWithoutSyncRun(const std::function<void()>& work) override { work(); }
};

// The application's services for a MenuBarViewModel, in a temporary home: the fake Google server,
// a QtMainThread, the backup road on them (BackupRoad, signed in with the server's refresh token)
// and the application log in the home's log folder, written to neither the system log nor
// standard output. The engine, the timers and the desktop are the caller's (see services()).
class ViewModelRig {
public:
    struct Options {
        // Runs in the home before any service reads it (say, to write the defaults file).
        std::function<void()> prepareHome = {};
        // The services use the home the caller has set up instead of a temporary one.
        bool currentHome = false;
        // Installs the rig's main thread as the process's one (MainThread::install) and gives it
        // to the logger; otherwise the logger posts to MainThread::shared() at each call.
        bool installMainThread = true;
    };

    ViewModelRig() : ViewModelRig(Options{}) {}
    explicit ViewModelRig(const Options& options);
    ~ViewModelRig();
    ViewModelRig(const ViewModelRig&) = delete;
    ViewModelRig& operator=(const ViewModelRig&) = delete;

    // The view model's services on the road with these engine, timers and desktop; no library
    // assets are counted and nothing is printed (both can be replaced in the result).
    MenuBarViewModel::Services services(SyncEnginePort& engine, MainLoopTimers& timers, DesktopServices& desktop);
    // The same with another Google account and album manager in place of the road's.
    MenuBarViewModel::Services services(SyncEnginePort& engine, MainLoopTimers& timers, DesktopServices& desktop,
                                        GoogleOAuthManager& account, GoogleAlbumManager& googleAlbums);

    FakeGoogleServer& server() { return server_; }
    QtMainThread& mainThread() { return mainThread_; }
    BackupRoad& road() { return *road_; }
    AppLogger& logger() { return *logger_; }

private:
    std::unique_ptr<TempHome> home_;
    FakeGoogleServer server_;
    QtMainThread mainThread_;
    std::unique_ptr<BackupRoad> road_;
    std::unique_ptr<AppLogger> logger_;
};

} // namespace tarnwell::test
