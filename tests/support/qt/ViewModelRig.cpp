/*
 * Builds the home folder, the road and the logger in that order around one main thread, and lets
 * services() bundle them with the caller's engine, timers and desktop.
 */
#include "support/qt/ViewModelRig.h"

#include "platform/XdgPaths.h"

namespace tarnwell::test {
namespace {

// Called from the initialiser of home_, the first member, so the environment is set before the
// server, the road and the log path are made. prepareHome runs after TempHome, when HOME already
// points to the new folder.
std::unique_ptr<TempHome> homeFor(const ViewModelRig::Options& options) {
    std::unique_ptr<TempHome> home;
    if (!options.currentHome) home = std::make_unique<TempHome>();
    if (options.prepareHome) options.prepareHome();
    return home;
}

} // namespace

ViewModelRig::ViewModelRig(const Options& options) : home_(homeFor(options)) {
    // Comes before the road and the logger, so that MainThread::shared() is ready should their
    // construction need it.
    if (options.installMainThread) MainThread::install(mainThread_);
    road_ = std::make_unique<BackupRoad>(
        BackupRoad::Account{server_.endpoints(), server_.options().clientId, server_.grantTokens().refreshToken},
        Clock::system(), mainThread_);
    AppLogger::Options loggerOptions;
    if (options.installMainThread) loggerOptions.mainThread = &mainThread_;
    loggerOptions.systemLog = [](std::string_view) {};
    loggerOptions.standardOutput = [](std::string_view) {};
    logger_ = std::make_unique<AppLogger>(xdg::appLogDir() / "tarnwell.log", loggerOptions);
}

// Members go in reverse order of declaration: logger and road before the main thread they were
// given, the home last.
ViewModelRig::~ViewModelRig() = default;

MenuBarViewModel::Services ViewModelRig::services(SyncEnginePort& engine, MainLoopTimers& timers,
                                                  DesktopServices& desktop) {
    return services(engine, timers, desktop, road_->account, road_->googleAlbums);
}

MenuBarViewModel::Services ViewModelRig::services(SyncEnginePort& engine, MainLoopTimers& timers,
                                                  DesktopServices& desktop, GoogleOAuthManager& account,
                                                  GoogleAlbumManager& googleAlbums) {
    // Designated initialisers must keep the order in which Services declares its fields.
    return MenuBarViewModel::Services{
        .account = account,
        .googleAlbums = googleAlbums,
        .albums = road_->albums,
        .observer = road_->observer(),
        .library = road_->library,
        .db = road_->db,
        .engine = engine,
        .logger = *logger_,
        .tracker = road_->tracker,
        .defaults = road_->defaults,
        .notifications = road_->notifications,
        .mainThread = mainThread_,
        .timers = timers,
        .desktop = desktop,
        .countAllAssets = [] { return std::int64_t{0}; },
        .print = [](const std::string&) {},
    };
}

} // namespace tarnwell::test
