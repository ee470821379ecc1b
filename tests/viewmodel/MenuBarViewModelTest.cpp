// The view model without a display: the real state store, defaults file, album service, library
// observer and Google account (against the fake server) in a temporary home; the engine behind a
// port that holds each run until the test releases it; timers in virtual time.

#include "core/DatabaseManager.h"
#include "google/GoogleAlbumManager.h"
#include "google/GoogleOAuthManager.h"
#include "platform/CurlHttpClient.h"
#include "platform/NotificationCenter.h"
#include "platform/XdgPaths.h"
#include "support/BackupRoad.h"
#include "support/FakeGoogleServer.h"
#include "support/MemoryCredentialStore.h"
#include "support/ScriptedBrowser.h"
#include "support/qt/HeldSyncEngine.h"
#include "support/qt/ManualTimers.h"
#include "support/qt/RecordingDesktopServices.h"
#include "support/qt/ViewModelRig.h"
#include "viewmodel/MenuBarViewModel.h"
#include "viewmodel/PropertyObservation.h"
#include "viewmodel/QtMainThread.h"
#include "viewmodel/RecentLogsModel.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <thread>

using namespace tarnwell;
using namespace tarnwell::test;
using namespace std::chrono_literals;

namespace {

// An upper bound and not a delay: the waiting macros go on as soon as their check holds.
constexpr int kWait = 10000;  // ms, for work on worker threads

// Fills the id, the status and the error and leaves the other fields at their defaults. Tests
// insert such records first and move them on with setStatus.
SyncRecord record(const std::string& id, SyncStatus status = SyncStatus::discovered,
                  std::optional<std::string> error = std::nullopt) {
    SyncRecord r;
    r.assetLocalIdentifier = id;
    r.syncStatus = status;
    r.lastError = std::move(error);
    return r;
}

// Runs one SQL text on the store's file beside the store (to break and mend its table).
void execSql(const std::filesystem::path& file, const char* sql) {
    // Opens a second connection, so the running store meets the changed table in the middle of its
    // work. A failed check returns from this helper only; the calling test goes on, marked as
    // failed.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The store has its own connection to the same file; a lock held there is waited for up to
    // five seconds instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The count stays text, so a test can pass values that no integer type holds, such as a number of
// thirty digits.
GoogleAlbum album(std::string id, std::string title, std::optional<std::string> count) {
    return GoogleAlbum{std::move(id), std::move(title), std::nullopt, std::move(count)};
}

// Stands outside World because a nested struct with default member initialisers could not serve in
// World's own default argument: those initialisers are usable only once the enclosing class is
// complete.
struct WorldOptions {
    bool signedIn = false;
    // Runs on the open defaults just before the view model is built, so the view model finds the
    // values at its launch.
    std::function<void(UserDefaults&)> beforeStart = {};   // settings present at launch
    // Written as it stands, so it may be broken JSON. Without a value no file is written.
    std::optional<std::string> defaultsFileText = {};       // the defaults file's bytes at launch
};

// Names the record by id, provider and account. For verified it also passes the placeholder texts
// "t" and "m"; for other states both stay empty. The view model does not learn of the change until
// it counts again.
void setStatus(DatabaseManager& db, const std::string& id, SyncStatus status,
               std::optional<std::string> error = std::nullopt) {
    db.updateStatus(id, std::string(kProviderGooglePhotos), std::string(kAccountPendingOAuth), status,
                    status == SyncStatus::verified ? std::optional<std::string>("t") : std::nullopt,
                    status == SyncStatus::verified ? std::optional<std::string>("m") : std::nullopt, error);
}

// One launch of the application's interface in a temporary home.
struct World {
    using Options = WorldOptions;

    // Members are built in their order of declaration, so the rig with its server, defaults and
    // main thread exists before the account that uses them. The browser's callback names the
    // account, which is built after it; that holds because the callback runs on a visit, after
    // construction. The prepareHome hook refers to the parameter, so it is valid only during this
    // constructor.
    explicit World(Options options = Options())
        : rig(ViewModelRig::Options{.prepareHome = [&options] { prepareHome(options); }, .installMainThread = false}),
          browser(http, [this](const std::string& url) { account.handleCallbackURL(url); }),
          account(GoogleOAuthManager::Collaborators{
              .http = http,
              .credentials = credentials,
              .defaults = road.defaults,
              .clock = Clock::system(),
              .mainThread = mainThread,
              .browser = browser,
              .endpoints = server.endpoints(),
              .client = [id = server.options().clientId] { return OAuthClient{id, std::nullopt}; },
              .log = [](const std::string&) {},
              .print = [](const std::string&) {},
          }),
          googleAlbums(http, account, road.defaults, server.endpoints()) {
        // The refresh token has to be in the credential store before the view model is built, so
        // that the launch finds an account that is signed in.
        if (options.signedIn)
            credentials.write(std::string(GoogleOAuthManager::refreshTokenKey), server.grantTokens().refreshToken);
        if (options.beforeStart) options.beforeStart(road.defaults);
        MenuBarViewModel::Services services = rig.services(engine, timers, desktop, account, googleAlbums);
        // These two replace the rig's services before the struct is moved into the view model; a
        // later change would not reach it.
        services.countAllAssets = [this] { return road.library.assetCount(); };
        // Keeps the printed lines. The source change test waits for them as the sign that a rescan
        // has begun.
        services.print = [this](const std::string& line) { printed.push_back(line); };
        // Comes last because the launch reads settings and account at once; token and beforeStart
        // must be done by then.
        vm = std::make_unique<MenuBarViewModel>(std::move(services));
    }

    // The order matters. A held run would keep its worker waiting, so the engine is released
    // first; then the workers end, the view model goes, and last the browser and the observer
    // finish while the server, the account and the store still exist. The view model can already
    // be null, because one test resets it.
    ~World() {
        engine.release();
        if (vm) waitForWorkers();
        vm.reset();
        browser.waitForVisits();
        road.observer().waitForBackgroundTasks();
    }

    // Waits for the workers also after a failed check (the QTRY macros stop at once then).
    void waitForWorkers() {
        // The deadline keeps a stuck worker from hanging the whole test program. Events are
        // handled in slices of at most 10 ms, because the workers' results come back through this
        // loop.
        QDeadlineTimer deadline(kWait);
        while (vm->runningWorkerCount() > 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The count can reach zero while a last continuation is still queued; this turn delivers
        // it.
        QCoreApplication::processEvents();
    }

    // Lets the workers end and their continuations run.
    void settle() {
        // On a timeout the macro returns from settle only, and the calling test goes on. The two
        // turns after it run the continuations and then what those may have queued in turn.
        QTRY_COMPARE_WITH_TIMEOUT(vm->runningWorkerCount(), 0, kWait);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    // Keeps the order of logging. The rfind from position 0 is a prefix test, so a line that
    // merely mentions the tag further in does not count. Callers that take back() need at least
    // one such line.
    std::vector<std::string> viewModelLines() const {
        std::vector<std::string> lines;
        for (const LogEntry& entry : logger.bufferedEntries())
            if (entry.message.rfind("[MenuBarViewModel]", 0) == 0) lines.push_back(entry.message);
        return lines;
    }

    // Static because it runs while the rig is being built, when the other members of World do not
    // exist yet.
    static void prepareHome(const Options& options) {
        if (!options.defaultsFileText) return;
        // An ofstream creates the file but not its folders, so they have to exist first.
        std::filesystem::create_directories(xdg::appConfigDir());
        // The stream is a temporary and closes at the end of the statement, so the bytes are in
        // the file before anything opens it.
        std::ofstream(xdg::appConfigDir() / "defaults.json") << *options.defaultsFileText;
    }

    // Must stay the first member: the references below bind to objects inside it, and members are
    // destroyed in reverse order, so the rig outlives everything that uses it.
    ViewModelRig rig;
    FakeGoogleServer& server = rig.server();
    QtMainThread& mainThread = rig.mainThread();
    BackupRoad& road = rig.road();
    AppLogger& logger = rig.logger();
    MemoryCredentialStore credentials;
    CurlHttpClient http;
    ScriptedBrowser browser;
    GoogleOAuthManager account;
    GoogleAlbumManager googleAlbums;
    ManualTimers timers;
    HeldSyncEngine engine;
    RecordingDesktopServices desktop;
    std::vector<std::string> printed;
    // Declared last, since it is built from the members above. The destructor resets it by hand so
    // that the waits after it run without a view model.
    std::unique_ptr<MenuBarViewModel> vm;
};

} // namespace

// Each slot builds one World per launch it needs, prepares store, server or settings, and calls
// the view model on the main thread. Results of workers are awaited through the event loop, the
// engine goes on when the test releases it, and timers move when the test advances them. A check
// that nothing happened therefore follows a settle or a count of notifications.
class MenuBarViewModelTest : public QObject {
    Q_OBJECT

private slots:
    void everyAssignmentNotifiesAndObserversGetCurrentValueFirst();
    void freshInstallShowsDefaultsAndStartsNothing();
    void preferencesAreReadAtLaunchAndWrittenOnEveryChange();
    void preSyncTestAsksRefusesOrRuns();
    void runShowsSyncingThenSuccessThenIdle();
    void runLeavingRecordsPendingEndsInWarning();
    void stopDuringRunAndNewRunWithinTheIdleDelay();
    void progressIsClamped();
    void partTitlesOfViewModelAndAlbumManager();
    void albumLimitNotificationAsksForNextPart();
    void requeueWithEachFallbackMode();
    void recentLogsKeepTheLast100();
    void transferPollActsOnlyWhileInspectorIsOpen();
    void sourceAndTargetKeysAreWrittenAndRemoved();
    void sourceChangeWaitsForTheRunToEnd();
    void signInSignOutAndAlbumLoad();
    void failuresOfAccountAndAlbumCommands();
    void unusableStoreShowsInTheBannerWhileItLasts();
    void badStoredSettingsAndAbsurdAlbums();
    void turkishLocaleGroupsAndClassifies();
    void openLogsRevealsTheFileOrOpensItsFolder();
    void libraryCountIsTheIndexedAssetsUnderTheRoot();
};

// Assigns each property the value it already holds and expects a signal all the same. Other tests
// lean on this rule when they count notifications to tell whether a refresh or a poll took place.
void MenuBarViewModelTest::everyAssignmentNotifiesAndObserversGetCurrentValueFirst() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    // The signals are kept as SIGNAL strings, so one table can hold members whose types differ.
    struct Case {
        const char* signal;
        std::function<void()> assign;  // assigns the value the property already holds
    };
    const std::vector<Case> cases = {
        {SIGNAL(isSignedInChanged()), [&] { vm.setIsSignedIn(vm.isSignedIn()); }},
        {SIGNAL(userEmailChanged()), [&] { vm.setUserEmail(vm.userEmailValue()); }},
        {SIGNAL(syncStateChanged()), [&] { vm.setSyncState(vm.syncState()); }},
        {SIGNAL(isSyncingChanged()), [&] { vm.setIsSyncing(vm.isSyncing()); }},
        {SIGNAL(pendingCountChanged()), [&] { vm.setPendingCount(vm.pendingCount()); }},
        {SIGNAL(lastSyncTimeChanged()), [&] { vm.setLastSyncTime(vm.lastSyncTime()); }},
        {SIGNAL(syncCompletedCountChanged()), [&] { vm.setSyncCompletedCount(vm.syncCompletedCount()); }},
        {SIGNAL(syncTotalCountChanged()), [&] { vm.setSyncTotalCount(vm.syncTotalCount()); }},
        {SIGNAL(failedCountChanged()), [&] { vm.setFailedCount(vm.failedCount()); }},
        {SIGNAL(dateUnresolvedCountChanged()), [&] { vm.setDateUnresolvedCount(vm.dateUnresolvedCount()); }},
        {SIGNAL(failedCategorySummariesChanged()), [&] { vm.setFailedCategorySummaries(vm.failedCategorySummaryList()); }},
        {SIGNAL(showQuarantineSheetChanged()), [&] { vm.setShowQuarantineSheet(vm.showQuarantineSheet()); }},
        {SIGNAL(showPreSync20kAlertChanged()), [&] { vm.setShowPreSync20kAlert(vm.showPreSync20kAlert()); }},
        {SIGNAL(preSync20kTargetAlbumNameChanged()), [&] { vm.setPreSync20kTargetAlbumName(vm.preSync20kTargetAlbumName()); }},
        {SIGNAL(preSync20kNextPartNameChanged()), [&] { vm.setPreSync20kNextPartName(vm.preSync20kNextPartName()); }},
        {SIGNAL(preSync20kCurrentCountChanged()), [&] { vm.setPreSync20kCurrentCount(vm.preSync20kCurrentCount()); }},
        {SIGNAL(preSync20kPendingCountChanged()), [&] { vm.setPreSync20kPendingCount(vm.preSync20kPendingCount()); }},
        {SIGNAL(localAlbumsChanged()), [&] { vm.setLocalAlbums(vm.localAlbumList()); }},
        {SIGNAL(selectedSourceAlbumIDChanged()), [&] { vm.setSelectedSourceAlbumID(vm.selectedSourceAlbumIDValue()); }},
        {SIGNAL(selectedSourceAlbumTitleChanged()), [&] { vm.setSelectedSourceAlbumTitle(vm.selectedSourceAlbumTitle()); }},
        {SIGNAL(totalPhotoCountChanged()), [&] { vm.setTotalPhotoCount(vm.totalPhotoCount()); }},
        {SIGNAL(googleAlbumsChanged()), [&] { vm.setGoogleAlbums(vm.googleAlbumList()); }},
        {SIGNAL(selectedTargetAlbumIDChanged()), [&] { vm.setSelectedTargetAlbumID(vm.selectedTargetAlbumIDValue()); }},
        {SIGNAL(selectedTargetAlbumTitleChanged()), [&] { vm.setSelectedTargetAlbumTitle(vm.selectedTargetAlbumTitle()); }},
        {SIGNAL(isLoadingGoogleAlbumsChanged()), [&] { vm.setIsLoadingGoogleAlbums(vm.isLoadingGoogleAlbums()); }},
        {SIGNAL(hasInsufficientAlbumScopesChanged()), [&] { vm.setHasInsufficientAlbumScopes(vm.hasInsufficientAlbumScopes()); }},
        {SIGNAL(showAlbumLimitAlertChanged()), [&] { vm.setShowAlbumLimitAlert(vm.showAlbumLimitAlert()); }},
        {SIGNAL(albumLimitAlertMessageChanged()), [&] { vm.setAlbumLimitAlertMessage(vm.albumLimitAlertMessage()); }},
        {SIGNAL(isAutoDeleteEnabledChanged()), [&] { vm.setIsAutoDeleteEnabled(vm.isAutoDeleteEnabled()); }},
        {SIGNAL(appThemeChanged()), [&] { vm.setAppTheme(vm.appTheme()); }},
        {SIGNAL(errorMessageChanged()), [&] { vm.setErrorMessage(vm.errorMessageValue()); }},
        {SIGNAL(isInspectorOpenChanged()), [&] { vm.setIsInspectorOpen(vm.isInspectorOpen()); }},
        {SIGNAL(activeTransfersChanged()), [&] { vm.setActiveTransfers(vm.activeTransferList()); }},
        {SIGNAL(currentUploadSpeedStringChanged()), [&] { vm.setCurrentUploadSpeedString(vm.currentUploadSpeedString()); }},
        {SIGNAL(peakUploadSpeedStringChanged()), [&] { vm.setPeakUploadSpeedString(vm.peakUploadSpeedString()); }},
        {SIGNAL(latencyMsChanged()), [&] { vm.setLatencyMs(vm.latencyMs()); }},
        {SIGNAL(recentLogsChanged()), [&] { vm.setRecentLogs(vm.recentLogList()); }},
    };
    // Every published property of the class is in the table.
    int published = 0;
    // The offset skips the properties inherited from QObject, such as objectName.
    for (int i = vm.metaObject()->propertyOffset(); i < vm.metaObject()->propertyCount(); ++i) {
        const QMetaProperty property = vm.metaObject()->property(i);
        // A property counts when its notify signal bears its own name plus "Changed". One that
        // reports through a signal of another name drops out, and the two excluded by name have no
        // setter in the table.
        if (property.hasNotifySignal() && QByteArray(property.name()) != "selectedTargetAlbum" &&
            QByteArray(property.name()) != "selectedSourceCount" &&
            QByteArray(property.notifySignal().name()) == QByteArray(property.name()) + "Changed")
            ++published;
    }
    // A new published property without a row in the table fails here.
    QCOMPARE(published, int(cases.size()));
    for (const Case& c : cases) {
        // The spy is made anew for each row, so its count covers these two assignments. A setter
        // that returned early on an equal value would give 0.
        QSignalSpy spy(&vm, c.signal);
        c.assign();
        c.assign();
        QVERIFY2(spy.count() == 2, c.signal);
    }

    // Current value first, then every assignment (repeats included), each one turn later.
    std::vector<SyncVisualState> seen;
    // Without a further argument the observer gets the value held at the moment of subscription,
    // then one call per assignment.
    observeProperty(&vm, &MenuBarViewModel::syncState, &MenuBarViewModel::syncStateChanged, this,
                    [&](SyncVisualState state) { seen.push_back(state); });
    std::vector<bool> inspector;
    // FirstValue::skip leaves out that initial call, so this observer hears of the toggle alone.
    observeProperty(&vm, &MenuBarViewModel::isInspectorOpen, &MenuBarViewModel::isInspectorOpenChanged, this,
                    [&](bool open) { inspector.push_back(open); }, FirstValue::skip);
    vm.setSyncState(SyncVisualState::warning);
    vm.setSyncState(SyncVisualState::warning);
    vm.toggleInspector();
    // Delivery is queued: three assignments have been made, yet no observer has run before the
    // loop turns.
    QVERIFY(seen.empty());
    QCoreApplication::processEvents();
    // The property already holds warning when the calls arrive, and still the first value is idle.
    // Each call carries the value of its own moment, and the two equal assignments are not merged
    // into one.
    QCOMPARE(seen, (std::vector<SyncVisualState>{SyncVisualState::idle, SyncVisualState::warning,
                                                 SyncVisualState::warning}));
    QCOMPARE(inspector, std::vector<bool>{true});
}

void MenuBarViewModelTest::freshInstallShowsDefaultsAndStartsNothing() {
    World world;
    // The checks below say that nothing was started, so work begun at launch has to end first.
    world.settle();
    MenuBarViewModel& vm = *world.vm;
    QVERIFY(!vm.isSignedIn());
    QVERIFY(!vm.userEmailValue());
    QCOMPARE(vm.selectedSourceAlbumTitle(), QStringLiteral("Tüm Fotoğraflar"));
    QCOMPARE(vm.selectedTargetAlbumTitle(), QStringLiteral("Google Fotoğraflar (Ana Akış)"));
    QVERIFY(!vm.selectedSourceAlbumIDValue() && !vm.selectedTargetAlbumIDValue());
    QCOMPARE(vm.pendingCount(), 0);
    QCOMPARE(vm.failedCount(), 0);
    QCOMPARE(vm.dateUnresolvedCount(), 0);
    QVERIFY(vm.failedCategorySummaryList().empty());
    QCOMPARE(vm.syncState(), SyncVisualState::idle);
    QCOMPARE(vm.syncStateName(), QStringLiteral("idle"));
    QCOMPARE(vm.appTheme(), AppTheme::system);
    QVERIFY(!vm.isAutoDeleteEnabled());
    QCOMPARE(vm.currentUploadSpeedString(), QStringLiteral("0 KB/s"));
    // The value before any poll; once the transfer poll runs it lies between 25 and 45.
    QCOMPARE(vm.latencyMs(), 32);
    QCOMPARE(vm.lastSyncTimeString(), QStringLiteral("Henüz yok"));
    QCOMPARE(vm.selectedTargetAlbumCountString(), QStringLiteral("0"));
    QVERIFY(!vm.isSelectedTargetAlbumFull());
    // No album load, no setting written, nothing logged by the view model.
    QCOMPARE(world.server.requestCount("/v1/albums"), std::size_t(0));
    QVERIFY(!vm.isLoadingGoogleAlbums());
    // Reading the defaults must not write them back, so the keys are still absent after the
    // launch.
    QVERIFY(!world.road.defaults.value("Tarnwell.appTheme"));
    QVERIFY(!world.road.defaults.value("Tarnwell.isAutoDeleteEnabled"));
    QVERIFY(world.viewModelLines().empty());
}

void MenuBarViewModelTest::preferencesAreReadAtLaunchAndWrittenOnEveryChange() {
    struct Case {
        // JSON and not a string, so that a number can stand in the theme's place.
        nlohmann::json stored;
        AppTheme theme;
    };
    // The match is exact: "Dark" with a capital and "dark " with a trailing space both fall back
    // to the system theme, as do the empty text and the number 42.
    const std::vector<Case> cases = {
        {"dark", AppTheme::dark}, {"light", AppTheme::light}, {"Dark", AppTheme::system},
        {"dark ", AppTheme::system}, {"", AppTheme::system}, {42, AppTheme::system},
    };
    for (const Case& c : cases) {
        World world({.beforeStart = [&](UserDefaults& d) {
            d.setValue("Tarnwell.appTheme", c.stored);
            d.setValue("Tarnwell.isAutoDeleteEnabled", true);
        }});
        QCOMPARE(world.vm->appTheme(), c.theme);
        QVERIFY(world.vm->isAutoDeleteEnabled());
        // A value that cannot be used stays in the file as it was; falling back at launch does not
        // overwrite it.
        QCOMPARE(world.road.defaults.value("Tarnwell.appTheme"), std::optional<nlohmann::json>(c.stored));
    }

    World world;
    MenuBarViewModel& vm = *world.vm;
    // The same value twice is written and logged twice, which is why the expected lines below hold
    // that message two times.
    vm.setIsAutoDeleteEnabled(true);
    vm.setIsAutoDeleteEnabled(true);
    // "Koyu" is the label shown for the dark theme and not its raw value. It leaves no log line;
    // the one line with "Koyu" below comes from the "dark" assignment.
    vm.setAppThemeRawValue(QStringLiteral("Koyu"));  // no raw value: ignored
    vm.setAppThemeRawValue(QStringLiteral("dark"));
    QCOMPARE(vm.appTheme(), AppTheme::dark);
    QCOMPARE(world.road.defaults.boolean("Tarnwell.isAutoDeleteEnabled"), true);
    QCOMPARE(world.road.defaults.string("Tarnwell.appTheme"), std::optional<std::string>("dark"));
    QCOMPARE(world.viewModelLines(), (std::vector<std::string>{
                                         "[MenuBarViewModel] 🗑️ Otomatik temizlik tercihi güncellendi: true",
                                         "[MenuBarViewModel] 🗑️ Otomatik temizlik tercihi güncellendi: true",
                                         "[MenuBarViewModel] 🎨 Tema tercihi güncellendi: Koyu",
                                     }));
    QCOMPARE(vm.appThemeOptions().size(), 3);
    QCOMPARE(vm.appThemeOptions().at(1).toMap().value("label").toString(), QStringLiteral("Açık"));
}

// Covers the check made before a run against the limit of 20,000 items: ask when the pending items
// would exceed it, refuse when the album is exactly full and nothing is pending, otherwise run.
void MenuBarViewModelTest::preSyncTestAsksRefusesOrRuns() {
    enum class Outcome { question, refusal, run };
    struct Case {
        const char* count;
        qint64 pending;
        const char* target;  // the stored target id
        Outcome outcome;
    };
    // The sum is tested first: 19990 + 10 = 20000 still fits and runs, 19990 + 11 = 20001 asks.
    // With nothing pending 20000 is refused, but 25000 is already over the limit and asks. For the
    // largest 64-bit count, adding 1 must not wrap to a negative number, which would look like
    // free space.
    const std::vector<Case> cases = {
        {"19990", 10, "A", Outcome::run},       {"19990", 11, "A", Outcome::question},
        {"20000", 0, "A", Outcome::refusal},    {"20000", 1, "A", Outcome::question},
        {"25000", 0, "A", Outcome::question},   {"25000", 5, "missing", Outcome::run},
        {"25000", 5, "", Outcome::run},         {"9223372036854775807", 1, "A", Outcome::question},
    };
    for (const Case& c : cases) {
        World world;
        world.settle();
        MenuBarViewModel& vm = *world.vm;
        const GoogleAlbum target = album("A", "Yedek (Ana Akış) - Parça 3", c.count);
        vm.setGoogleAlbums({target, album("B", "Other", "1")});
        // The id decides and not the count passed along. With "missing" or an empty id no listed
        // album matches, so the count of 25000 has no effect and the run starts.
        vm.selectTargetAlbum(std::optional<GoogleAlbum>(album(c.target, "Yedek (Ana Akış) - Parça 3", c.count)));
        vm.setPendingCount(c.pending);
        vm.triggerSync();
        // Names the failing row in the test output, for example "19990 + 11".
        const QByteArray label = QByteArray(c.count) + " + " + QByteArray::number(c.pending);
        switch (c.outcome) {
        case Outcome::question:
            QVERIFY2(vm.showPreSync20kAlert(), label);
            QCOMPARE(vm.preSync20kTargetAlbumName(), QStringLiteral("Yedek (Ana Akış) - Parça 3"));
            // This name keeps "(Ana Akış)", as GoogleAlbumManager::nextPartTitle does; the view
            // model's own nextPartTitle would drop it.
            QCOMPARE(vm.preSync20kNextPartName(), QStringLiteral("Yedek (Ana Akış) - Parça 4"));
            QCOMPARE(vm.preSync20kCurrentCount(), target.itemCount());
            QCOMPARE(vm.preSync20kPendingCount(), c.pending);
            // The question stops before the run: isSyncing stays false until one of the two
            // answers is given.
            QVERIFY(!vm.isSyncing());
            break;
        case Outcome::refusal:
            QVERIFY2(!vm.showPreSync20kAlert(), label);
            QCOMPARE(vm.errorMessage(),
                     QStringLiteral("Seçili Google Photos albümü (Yedek (Ana Akış) - Parça 3) 20.000 medya sınırına "
                                    "ulaştı (") +
                         QString::fromStdString(target.formattedCountString()) +
                         QStringLiteral("/20.000)! Lütfen yeni bir albüm oluşturun veya başka bir albüm seçin."));
            QCOMPARE(vm.syncState(), SyncVisualState::warning);
            QVERIFY(!vm.isSyncing());
            break;
        case Outcome::run:
            QVERIFY2(!vm.showPreSync20kAlert(), label);
            QVERIFY(vm.isSyncing());
            // isSyncing is set on the main thread before the worker gets going, so this waits
            // until the engine has really been entered.
            QVERIFY(world.engine.waitForRun());
            break;
        }
    }

    // The answers write the two limit settings and start the run without asking again.
    World world;
    MenuBarViewModel& vm = *world.vm;
    // Raised by hand, because the answers work on the alert and the settings and need no real
    // question before them.
    vm.setShowPreSync20kAlert(true);
    vm.confirmPreSyncStopAtLimit();
    QVERIFY(!vm.showPreSync20kAlert());
    // The two settings exclude each other: each answer sets one and clears the other.
    QVERIFY(world.googleAlbums.stopAtLimit() && !world.googleAlbums.autoRolloverOnLimit());
    QVERIFY(world.engine.waitForRun());
    world.engine.release();
    // The first run must be over before the second answer, since starting a run while one goes
    // does nothing.
    world.settle();
    vm.confirmPreSyncAutoRollover();
    QVERIFY(!world.googleAlbums.stopAtLimit() && world.googleAlbums.autoRolloverOnLimit());
    QVERIFY(world.engine.waitForRun());
    // One run for each answer.
    QCOMPARE(world.engine.runs(), 2);
}

// Follows one run from the start through success to idle. The engine holds the run, so the states
// in between can be checked without a race.
void MenuBarViewModelTest::runShowsSyncingThenSuccessThenIdle() {
    World world;
    world.road.db.insertDiscoveredBatch({record("a"), record("b")});
    MenuBarViewModel& vm = *world.vm;
    vm.setIsAutoDeleteEnabled(true);
    // An old message must be gone as soon as the run starts.
    vm.setErrorMessage(QStringLiteral("old"));
    vm.triggerSync();
    QVERIFY(vm.isSyncing());
    QCOMPARE(vm.syncState(), SyncVisualState::syncing);
    QVERIFY(!vm.errorMessageValue());
    // The total comes from the two pending records in the store; the engine has not reported
    // progress yet.
    QCOMPARE(vm.syncTotalCount(), 2);
    QVERIFY(world.engine.waitForRun());
    // The auto-delete preference set above is handed to the engine with the run.
    QVERIFY(world.engine.lastDeletionFlag());
    vm.triggerSync();  // pressed twice: nothing
    QCOMPARE(world.engine.runs(), 1);

    // Calls the progress callback as the engine would. With 1 of 2 done the percentage is 50.
    world.engine.progress()(1, 2);
    QCOMPARE(vm.syncCompletedCount(), 1);
    QCOMPARE(vm.syncProgressPercentage(), 50);
    // The records are marked while the run is being released, so they are verified before its end
    // is judged. Records still pending at that point would turn the result into a warning.
    world.engine.release([&] {
        setStatus(world.road.db, "a", SyncStatus::verified);
        setStatus(world.road.db, "b", SyncStatus::verified);
    });
    QTRY_COMPARE_WITH_TIMEOUT(vm.syncState(), SyncVisualState::success, kWait);
    QVERIFY(!vm.isSyncing());
    QCOMPARE(vm.syncCompletedCount(), 2);
    QCOMPARE(vm.syncTotalCount(), 2);
    QVERIFY(vm.lastSyncTime().isValid());
    // The text follows the system locale's short time format, so the expected value is built the
    // same way and not written out.
    QCOMPARE(vm.lastSyncTimeString(), QLocale::system().toString(vm.lastSyncTime().time(), QLocale::ShortFormat));

    // Success lasts 2.5 seconds of virtual time: after 2499 ms it still shows, and the next
    // millisecond brings idle and sets both counters to 0.
    world.timers.advance(2499ms);
    QCOMPARE(vm.syncState(), SyncVisualState::success);
    world.timers.advance(1ms);
    QCOMPARE(vm.syncState(), SyncVisualState::idle);
    QCOMPARE(vm.syncCompletedCount(), 0);
    QCOMPARE(vm.syncTotalCount(), 0);
}

// No record changes its status during this run, so three are still pending at its end and the
// result is a warning.
void MenuBarViewModelTest::runLeavingRecordsPendingEndsInWarning() {
    World world;
    world.road.db.insertDiscoveredBatch({record("a"), record("b"), record("c")});
    MenuBarViewModel& vm = *world.vm;
    vm.triggerSync();
    QVERIFY(world.engine.waitForRun());
    world.engine.progress()(1, 3);
    world.engine.release();
    QTRY_COMPARE_WITH_TIMEOUT(vm.syncState(), SyncVisualState::warning, kWait);
    QCOMPARE(vm.syncCompletedCount(), 1);
    QCOMPARE(vm.syncTotalCount(), 3);
    // The store decides and not the progress: one item was reported as done, but none was marked
    // verified, so 3 remain.
    QCOMPARE(vm.pendingCount(), 3);
    // Twice the time after which success would turn to idle. A warning has no such timer and
    // stays.
    world.timers.advance(5s);
    QCOMPARE(vm.syncState(), SyncVisualState::warning);
}

void MenuBarViewModelTest::stopDuringRunAndNewRunWithinTheIdleDelay() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    world.road.db.insertDiscoveredBatch({record("a")});
    vm.triggerSync();
    QVERIFY(world.engine.waitForRun());
    // The stop shows at once: the state is idle although the engine still holds the run.
    vm.stopSync();
    QCOMPARE(world.engine.stops(), 1);
    QVERIFY(!vm.isSyncing());
    QCOMPARE(vm.syncState(), SyncVisualState::idle);
    // The run finishes its records after the stop; its end still decides the state.
    world.engine.release();
    // Record "a" is still pending when the run ends, so the idle set by the stop gives way to a
    // warning.
    QTRY_COMPARE_WITH_TIMEOUT(vm.syncState(), SyncVisualState::warning, kWait);

    // success, then a new run inside the 2.5 seconds: the old timer leaves it alone.
    world.road.db.clearPendingRecords();
    // With no pending records left this run can end in success, and success is what starts the
    // timer to idle.
    vm.triggerSync();
    QVERIFY(world.engine.waitForRun());
    world.engine.release();
    QTRY_COMPARE_WITH_TIMEOUT(vm.syncState(), SyncVisualState::success, kWait);
    world.settle();
    // The new run starts one second into the old delay. Two more seconds bring the virtual clock
    // to 3 s, past the 2.5 s mark of the first run's timer, which must not reset the new run to
    // idle.
    world.timers.advance(1s);
    vm.triggerSync();
    QCOMPARE(vm.syncState(), SyncVisualState::syncing);
    world.timers.advance(2s);
    QCOMPARE(vm.syncState(), SyncVisualState::syncing);
    // Waits until the second run has reached the engine, where the destructor of World can release
    // it.
    QVERIFY(world.engine.waitForRun());
}

// Checks the numbers derived from the two counters when these are zero, negative or beyond the
// total.
void MenuBarViewModelTest::progressIsClamped() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    struct Case {
        qint64 completed, total;
        qint64 percent;
        double fraction;
    };
    // The percentage is cut and not rounded, and it stops at 99: 999 of 1000 is 99.9 and gives 99,
    // and 1000 of 1000 gives 99 too while the fraction reaches 1.0. A completed count of 1200 of
    // 1000 is held at 1.0 and one of -5 at 0; a total of 0 or less gives 0 without a division.
    const std::vector<Case> cases = {
        {999, 1000, 99, 0.999}, {1000, 1000, 99, 1.0}, {5, 0, 0, 0.0}, {1200, 1000, 99, 1.0},
        {-5, 10, 0, 0.0},       {1, 3, 33, 1.0 / 3},   {0, -1, 0, 0.0},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(&vm, &MenuBarViewModel::syncProgressChanged);
        vm.setSyncCompletedCount(c.completed);
        vm.setSyncTotalCount(c.total);
        // Each counter setter reports a change of the progress, so the two calls make two signals.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(vm.syncProgressPercentage(), c.percent);
        QCOMPARE(vm.syncProgressFraction(), c.fraction);
    }
}

// Two functions build the title of the next part. They agree except where the base ends in "(Ana
// Akış)", which the view model drops and the album manager keeps.
void MenuBarViewModelTest::partTitlesOfViewModelAndAlbumManager() {
    World world;
    struct Case {
        std::string title;
        std::string viewModel;
        std::string albumManager;
    };
    // Too large for a 64-bit integer, so the ending cannot be read as a part number and is kept as
    // part of the name.
    const std::string big = "99999999999999999999999999999";
    // The last ending is the one that counts, so "Tatil - Parça 9 - Parça 10" moves to 11 and
    // keeps the 9. A lower-case "parça" is no ending. For the largest 64-bit number one more would
    // overflow, so " - Parça 2" is appended as if there were no number.
    const std::vector<Case> cases = {
        {"Yedek", "Yedek - Parça 2", "Yedek - Parça 2"},
        {"Yedek - Parça 2", "Yedek - Parça 3", "Yedek - Parça 3"},
        {"Tatil - Parça 9 - Parça 10", "Tatil - Parça 9 - Parça 11", "Tatil - Parça 9 - Parça 11"},
        {"Google Fotoğraflar (Ana Akış)", "Google Fotoğraflar - Parça 2", "Google Fotoğraflar (Ana Akış) - Parça 2"},
        {"Google Fotoğraflar (Ana Akış) - Parça 4", "Google Fotoğraflar - Parça 5",
         "Google Fotoğraflar (Ana Akış) - Parça 5"},
        {"Arşiv - parça 3", "Arşiv - parça 3 - Parça 2", "Arşiv - parça 3 - Parça 2"},
        {"X - Parça " + big, "X - Parça " + big + " - Parça 2", "X - Parça " + big + " - Parça 2"},
        {"X - Parça 9223372036854775807", "X - Parça 9223372036854775807 - Parça 2",
         "X - Parça 9223372036854775807 - Parça 2"},
        {"", " - Parça 2", " - Parça 2"},
    };
    for (const Case& c : cases) {
        QCOMPARE(world.vm->nextPartTitle(QString::fromStdString(c.title)).toStdString(), c.viewModel);
        QCOMPARE(GoogleAlbumManager::nextPartTitle(c.title), c.albumManager);
    }
    world.vm->selectTargetAlbum(std::optional<GoogleAlbum>(album("A", "Yedek - Parça 2", "5")));
    // The suggestion starts from the title of the selected target.
    QCOMPARE(world.vm->suggestNewAlbumTitle(), QStringLiteral("Yedek - Parça 3"));
    // A title of 10,000 characters with a line break.
    const QString longTitle = QString(10000, QChar(u'ğ')) + QStringLiteral("\n - Parça 7");
    // The line break belongs to the base and must be carried over; the ending after it still goes
    // from 7 to 8.
    QCOMPARE(world.vm->nextPartTitle(longTitle), QString(10000, QChar(u'ğ')) + QStringLiteral("\n - Parça 8"));
}

void MenuBarViewModelTest::albumLimitNotificationAsksForNextPart() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    // Set by hand, without an engine run, so the check below shows that the notification itself
    // clears the flag.
    vm.setIsSyncing(true);
    vm.selectTargetAlbum(std::optional<GoogleAlbum>(album("A", "Tatil (Ana Akış)", "20000")));
    world.road.notifications.post(googlePhotosAlbumLimitReached);
    // A notification can be posted from any thread. Its handling is queued for the main loop, so
    // the alert cannot be up before the loop turns.
    QVERIFY(!vm.showAlbumLimitAlert());  // handled in a later turn of the main loop
    QTRY_VERIFY(vm.showAlbumLimitAlert());
    QVERIFY(!vm.isSyncing());
    QCOMPARE(vm.syncState(), SyncVisualState::warning);
    // The proposed name follows the view model's rule and loses "(Ana Akış)", while the album in
    // brackets is named in full.
    QCOMPARE(vm.albumLimitAlertMessage(),
             QStringLiteral("Hedef albümünüz (Tatil (Ana Akış)) maksimum 20.000 medya kapasitesine ulaştı. 'Tatil - "
                            "Parça 2' oluşturup aktarıma kesintisiz devam etmek ister misiniz?"));
    // The second one uses the title of its moment.
    vm.setShowAlbumLimitAlert(false);
    vm.selectTargetAlbum(std::optional<GoogleAlbum>(album("B", "Tatil - Parça 2", "20000")));
    world.road.notifications.post(googlePhotosAlbumLimitReached);
    // The alert was lowered before the second post; otherwise this wait would pass at once on the
    // first alert.
    QTRY_VERIFY(vm.showAlbumLimitAlert());
    QVERIFY(vm.albumLimitAlertMessage().contains(QStringLiteral("(Tatil - Parça 2)")));
    QVERIFY(vm.albumLimitAlertMessage().contains(QStringLiteral("'Tatil - Parça 3'")));

    // After the view model is gone a notification does nothing.
    world.vm.reset();
    // The view model no longer exists. The turn of the loop after this gives a call still queued
    // for it the chance to run, which would show here.
    world.road.notifications.post(googlePhotosAlbumLimitReached);
    QCoreApplication::processEvents();
}

// Puts quarantined records back in the queue, once per mode. Starting with one failed, one undated
// and one pending record makes each count show which records moved.
void MenuBarViewModelTest::requeueWithEachFallbackMode() {
    struct Case {
        QString mode;
        qint64 failedAfter, unresolvedAfter, pendingAfter;
    };
    // Failed records go back in every mode. With strictNone the undated record stays where it is,
    // so 1 + 1 = 2 are pending; the other two modes take it along and reach 3.
    const std::vector<Case> cases = {
        {"strictNone", 0, 1, 2},
        {"fileSaveDate", 0, 0, 3},
        {"today", 0, 0, 3},
    };
    for (const Case& c : cases) {
        World world;
        world.road.db.insertDiscoveredBatch({record("f"), record("u"), record("p")});
        setStatus(world.road.db, "f", SyncStatus::failed, "HTTP 500");
        setStatus(world.road.db, "u", SyncStatus::dateUnresolved, "no date");
        // The statuses were changed in the store directly, so the view model has to count again
        // before the retry.
        world.vm->refreshState();
        QCOMPARE(world.vm->failedCount(), 1);
        world.vm->retryQuarantinedItems(c.mode);
        // The chosen mode is also stored as a setting.
        QCOMPARE(world.road.defaults.string(std::string(kDateFallbackModeKey)), std::optional(c.mode.toStdString()));
        // The counts are right as soon as the call returns; no turn of the loop is needed.
        QCOMPARE(world.vm->failedCount(), c.failedAfter);
        QCOMPARE(world.vm->dateUnresolvedCount(), c.unresolvedAfter);
        QCOMPARE(world.vm->pendingCount(), c.pendingAfter);
        // Putting records back does not start a run.
        QCOMPARE(world.engine.runs(), 0);
    }

    // A store that fails: the log line only, no refresh.
    World world;
    world.road.db.insertDiscoveredBatch({record("f")});
    setStatus(world.road.db, "f", SyncStatus::failed, "x");
    world.vm->refreshState();
    // Renaming the table makes statements on it fail while the file itself stays a valid database.
    execSql(BackupRoad::databaseFile(), "ALTER TABLE sync_records RENAME TO hidden");
    // Made after the refresh above, whose notification would otherwise be counted.
    QSignalSpy refreshed(world.vm.get(), &MenuBarViewModel::pendingCountChanged);
    world.vm->retryQuarantinedItems(DateFallbackMode::today);
    // Assigning an equal value notifies too, so a count of 0 means that no refresh took place, not
    // merely that the number stayed the same.
    QCOMPARE(refreshed.count(), 0);
    QVERIFY(!world.vm->errorMessageValue());
    const auto lines = world.viewModelLines();
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(lines[0]).startsWith("[MenuBarViewModel] Karantina sıfırlama hatası (date fallback): "));
    QVERIFY(QString::fromStdString(lines[0]).contains("Failed(\"no such table: sync_records\")"));
    execSql(BackupRoad::databaseFile(), "ALTER TABLE hidden RENAME TO sync_records");
}

// The log can be read as a list, as a row model and as a list of maps. The test expects the three
// to agree and to hold at most the newest 100 lines.
void MenuBarViewModelTest::recentLogsKeepTheLast100() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    const auto start = vm.recentLogList().size();  // the logger's banner
    QCOMPARE(start, std::size_t(4));
    for (int i = 1; i <= 101; ++i) world.logger.log("line " + std::to_string(i));
    // Lines reach the view model through the main loop, so the last one is awaited before anything
    // is counted.
    QTRY_COMPARE(vm.recentLogList().back().message, std::string("line 101"));
    QCOMPARE(vm.recentLogList().size(), std::size_t(100));
    QCOMPARE(vm.recentLogList().front().message, std::string("line 2"));
    QAbstractListModel* model = vm.recentLogsModel();
    QCOMPARE(model->rowCount(), 100);
    QCOMPARE(model->data(model->index(0, 0), RecentLogsModel::MessageRole).toString(), QStringLiteral("line 2"));
    QCOMPARE(vm.recentLogs().at(99).toMap().value("message").toString(), QStringLiteral("line 101"));

    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    // A reset would make a view lose its place; the model is expected to report removed and
    // inserted rows instead.
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    world.logger.log("[Sync] ❌ Hata: one more");
    // Only text was passed to log, so the level is worked out from the line's wording.
    QTRY_COMPARE(vm.recentLogList().back().level, LogLevel::error);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(vm.recentLogs().at(99).toMap().value("level").toString(), QStringLiteral("error"));

    // A burst from another thread between two turns of the main loop arrives as one change: one
    // removal, one insertion, one notification, in order, never more than 100 rows.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&vm, &MenuBarViewModel::recentLogsChanged);
    // The spy still holds the removal from the line before.
    removed.clear();
    int mostRows = 0;
    // Called after each insertion and each removal. If the new rows went in before the old ones
    // came out, the peak would exceed 100.
    const auto countRows = [&] { mostRows = std::max(mostRows, model->rowCount()); };
    connect(model, &QAbstractItemModel::rowsInserted, this, countRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, countRows);
    // The join blocks the main thread, so the loop cannot turn until the 250 lines have been
    // logged. That is what makes them arrive as a single change.
    std::thread([&] {
        for (int i = 1; i <= 250; ++i) world.logger.log("burst " + std::to_string(i));
    }).join();
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(mostRows, 100);
    // Of 250 lines the first 150 are dropped, so row 0 holds "burst 151" and row 99 holds "burst
    // 250".
    for (int row = 0; row < 100; ++row)
        QCOMPARE(vm.recentLogList()[std::size_t(row)].message, "burst " + std::to_string(151 + row));
    QCOMPARE(model->data(model->index(0, 0), RecentLogsModel::MessageRole).toString(), QStringLiteral("burst 151"));
    QCOMPARE(vm.recentLogs().at(99).toMap().value("message").toString(), QStringLiteral("burst 250"));
    // The connections refer to local variables that are destroyed before world is, so they have to
    // be cut before this function ends.
    disconnect(model, nullptr, this, nullptr);

    vm.clearRecentLogs();
    QCOMPARE(model->rowCount(), 0);
    world.logger.log("after clear");
    // Lines from before the clearing must not come back with the next change, so the list holds
    // one line and not 101.
    QTRY_COMPARE(vm.recentLogList().size(), std::size_t(1));
    QCOMPARE(model->rowCount(), 1);
}

// Moves virtual time with the inspector closed, open and closed again to see when the transfer
// list is read.
void MenuBarViewModelTest::transferPollActsOnlyWhileInspectorIsOpen() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    world.road.tracker.beginTransfer("id/L0/001", "IMG_1.jpg", false, 1000);
    // Time for four polls at 250 ms, with the inspector closed: the transfer exists in the tracker
    // but must not show up in the list.
    world.timers.advance(1s);
    QVERIFY(vm.activeTransferList().empty());
    vm.toggleInspector();
    // Serves as a counter of polls, because each assignment of the latency sends a signal even
    // when the number is the same.
    QSignalSpy polled(&vm, &MenuBarViewModel::latencyMsChanged);
    world.timers.advance(250ms);
    QCOMPARE(polled.count(), 1);
    QCOMPARE(vm.activeTransferList().size(), std::size_t(1));
    QCOMPARE(vm.activeTransfers().at(0).toMap().value("fileName").toString(), QStringLiteral("IMG_1.jpg"));
    QVERIFY(vm.latencyMs() >= 25 && vm.latencyMs() <= 45);
    vm.toggleInspector();
    world.road.tracker.endTransfer("id/L0/001");
    world.timers.advance(1s);
    QCOMPARE(polled.count(), 1);
    // The transfer has ended in the tracker, but the list keeps its last state, since a closed
    // inspector is not updated.
    QCOMPARE(vm.activeTransferList().size(), std::size_t(1));
}

// Selecting an album writes its id and title to the defaults, and clearing the selection removes
// both keys.
void MenuBarViewModelTest::sourceAndTargetKeysAreWrittenAndRemoved() {
    World world({.signedIn = true});
    // An album list still on its way could drop a target it does not contain, so work from the
    // launch ends before one is selected.
    world.settle();
    MenuBarViewModel& vm = *world.vm;
    UserDefaults& d = world.road.defaults;
    // A map, as it comes from the interface. The estimatedCount of 7 in it is not what the count
    // is read from: it stays 0 until the album is in the list of local albums.
    vm.selectSourceAlbum(QVariant(QVariantMap{{"id", "alb/L0/040"}, {"title", "Tatil"}, {"estimatedCount", 7}}));
    QCOMPARE(d.string("com.tarnwell.source_album_id"), std::optional<std::string>("alb/L0/040"));
    QCOMPARE(d.string("com.tarnwell.source_album_title"), std::optional<std::string>("Tatil"));
    QCOMPARE(vm.selectedSourceAlbumTitle(), QStringLiteral("Tatil"));
    QCOMPARE(vm.selectedSourceCount(), 0);  // no listed album has that id
    vm.setLocalAlbums({LocalAlbumItem{"alb/L0/040", "Tatil", 7, false, false}});
    QCOMPARE(vm.selectedSourceCount(), 7);
    vm.selectTargetAlbum(QVariant(QVariantMap{{"id", "G1"}, {"title", "Yedek"}}));
    QCOMPARE(d.string("com.tarnwell.google.target_album_id"), std::optional<std::string>("G1"));
    QCOMPARE(d.string("com.tarnwell.google.target_album_title"), std::optional<std::string>("Yedek"));

    // The source change above runs work of its own, which has to end before the next change.
    world.settle();
    // An invalid variant means that no album is chosen; the null pointer variant used for the
    // target below means the same. The keys are removed, not stored as empty text.
    vm.selectSourceAlbum(QVariant());
    QVERIFY(!d.value("com.tarnwell.source_album_id") && !d.value("com.tarnwell.source_album_title"));
    QCOMPARE(vm.selectedSourceAlbumTitle(), QStringLiteral("Tüm Fotoğraflar"));
    vm.selectTargetAlbum(QVariant::fromValue(nullptr));
    QVERIFY(!d.value("com.tarnwell.google.target_album_id") && !d.value("com.tarnwell.google.target_album_title"));
    QCOMPARE(vm.selectedTargetAlbumTitle(), QStringLiteral("Google Fotoğraflar (Ana Akış)"));

    // A stored id without a title shows the default title with the id kept.
    d.setValue("com.tarnwell.source_album_id", "alb/L0/040");
    // Reads the stored source again, so an id written past the view model is taken over.
    vm.refreshState();
    QCOMPARE(vm.selectedSourceAlbumID(), QStringLiteral("alb/L0/040"));
    QCOMPARE(vm.selectedSourceAlbumTitle(), QStringLiteral("Tüm Fotoğraflar"));

    // Sign-out drops the target, keeps the source.
    vm.selectTargetAlbum(std::optional<GoogleAlbum>(album("G1", "Yedek", "3")));
    world.settle();
    vm.signOut();
    // The sign-out ends on a worker, so its effects are checked after the signed-in flag has
    // dropped.
    QTRY_VERIFY_WITH_TIMEOUT(!vm.isSignedIn(), kWait);
    QVERIFY(!d.value("com.tarnwell.google.target_album_id") && !d.value("com.tarnwell.google.target_album_title"));
    QCOMPARE(d.string("com.tarnwell.source_album_id"), std::optional<std::string>("alb/L0/040"));
    // The listed albums belong to the account and go with it.
    QVERIFY(vm.googleAlbumList().empty());
    QCOMPARE(world.viewModelLines().back(), std::string("[MenuBarViewModel] Çıkış yapıldı"));
}

// Changing the source clears the pending records and scans again. While a run still works on those
// records, the clearing has to wait for it.
void MenuBarViewModelTest::sourceChangeWaitsForTheRunToEnd() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    world.road.db.insertDiscoveredBatch({record("a"), record("b")});
    // A record in another state, to show that only pending ones are cleared.
    setStatus(world.road.db, "b", SyncStatus::failed, "x");
    vm.triggerSync();
    QVERIFY(world.engine.waitForRun());

    vm.selectSourceAlbum(std::optional<LocalAlbumItem>(LocalAlbumItem{"alb/L0/040", "Tatil", 3, false, false}));
    QCOMPARE(vm.selectedSourceAlbumTitle(), QStringLiteral("Tatil"));
    // The title changes at once, while the request to stop the run comes from a worker and is
    // awaited.
    QTRY_COMPARE_WITH_TIMEOUT(world.engine.stops(), 1, kWait);
    // The run still works on its records: they stay until it has ended.
    QTest::qWait(50);
    QCOMPARE(world.road.db.countPendingRecords(), 1);
    QVERIFY(world.printed.empty());

    world.engine.release();
    QTRY_COMPARE_WITH_TIMEOUT(world.road.db.countPendingRecords(), 0, kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!world.printed.empty(), kWait);
    QCOMPARE(world.printed.back(), std::string("[PhotoKit] Kaynak albüm değişti, yeniden taranıyor..."));
    QCOMPARE(world.road.db.countFailedRecords(), 1);  // other states stay
    // Continuations of the change must be through before the spy is set up and virtual time moves
    // on; otherwise their notifications would mix with that of the timer.
    world.settle();
    QSignalSpy refreshed(&vm, &MenuBarViewModel::pendingCountChanged);
    // The refresh comes 300 ms after the change: nothing after 299 ms, exactly one notification a
    // millisecond later.
    world.timers.advance(299ms);
    QCOMPARE(refreshed.count(), 0);
    world.timers.advance(1ms);
    QCOMPARE(refreshed.count(), 1);
    QCOMPARE(world.engine.runs(), 1);  // the change starts no run

    // Without a run the records go at once; the same source again still clears and rescans.
    world.road.db.insertDiscoveredBatch({record("c")});
    vm.selectSourceAlbum(std::optional<LocalAlbumItem>(LocalAlbumItem{"alb/L0/040", "Tatil", 3, false, false}));
    // The second printed line marks the second rescan, although the source is the same as before.
    QTRY_COMPARE_WITH_TIMEOUT(world.printed.size(), std::size_t(2), kWait);
    QCOMPARE(world.road.db.countPendingRecords(), 0);
    // Still the one stop from the first part, since there was no run to stop this time.
    QCOMPARE(world.engine.stops(), 1);
}

// Goes through sign-in, album list, album creation and renewed authorisation against the fake
// server, in one launch whose state carries over from step to step.
void MenuBarViewModelTest::signInSignOutAndAlbumLoad() {
    World world;
    world.settle();
    MenuBarViewModel& vm = *world.vm;
    world.server.addAlbum("Tatil", 19500);
    world.server.addAlbum("Yedek", 12);
    // The server has no album with the id "gone", so the list loaded after sign-in has to remove
    // this target.
    vm.selectTargetAlbum(std::optional<GoogleAlbum>(album("gone", "Silinen", "1")));

    // The scripted browser takes the part of the user and hands the callback address to the
    // account, so the whole sign-in runs without further calls here.
    vm.signIn();
    QTRY_VERIFY_WITH_TIMEOUT(vm.isSignedIn(), kWait);
    QCOMPARE(vm.userEmail(), QStringLiteral("tarnwell.test@gmail.com"));
    // The list follows from the sign-in; the test does not ask for it.
    QTRY_COMPARE_WITH_TIMEOUT(vm.googleAlbumList().size(), std::size_t(2), kWait);
    world.settle();
    QVERIFY(!vm.isLoadingGoogleAlbums());
    // The sign-in's grant reads the albums this app made: no call to authorise again.
    QVERIFY(!vm.hasInsufficientAlbumScopes());
    // The stored target is not in the list: back to the library default.
    QVERIFY(!vm.selectedTargetAlbumIDValue());
    QCOMPARE(vm.selectedTargetAlbumTitle(), QStringLiteral("Google Fotoğraflar (Ana Akış)"));
    // The stored id goes as well, so the missing album does not return at the next launch.
    QVERIFY(!world.road.defaults.value("com.tarnwell.google.target_album_id"));
    const auto lines = world.viewModelLines();
    const std::string loaded = std::string("[MenuBarViewModel] 2 Google albümü yüklendi (scopeEksik: ") +
                               (vm.hasInsufficientAlbumScopes() ? "true" : "false") + ")";
    // Searched for in all lines, because its position among the other messages is not fixed.
    QVERIFY(std::find(lines.begin(), lines.end(), loaded) != lines.end());

    // Signed in with albums loaded: a refresh starts no load.
    const std::size_t listings = world.server.requestCount("/v1/albums");
    vm.refreshState();
    world.settle();
    // Compared with the number taken before the refresh, as the sign-in has already asked for the
    // list.
    QCOMPARE(world.server.requestCount("/v1/albums"), listings);

    // New album: trimmed title, inserted first, selected.
    vm.createGoogleAlbum(QStringLiteral(" \n\t "));
    // A title of nothing but white space becomes empty when trimmed, and no album is created for
    // it.
    world.settle();
    QCOMPARE(world.server.albums().size(), std::size_t(2));
    vm.createGoogleAlbum(QStringLiteral("  Tatil 2025\n"));
    QTRY_COMPARE_WITH_TIMEOUT(vm.googleAlbumList().size(), std::size_t(3), kWait);
    QCOMPARE(vm.googleAlbumList().front().title, std::string("Tatil 2025"));
    QCOMPARE(vm.selectedTargetAlbumTitle(), QStringLiteral("Tatil 2025"));
    QCOMPARE(world.viewModelLines().back(), std::string("[MenuBarViewModel] Yeni albüm oluşturuldu ve seçildi: Tatil 2025"));

    // Re-authorisation keeps the target and the list.
    vm.reauthorizeGoogle();
    // Waits for the log line because the state cannot tell: the view model was signed in before
    // and is signed in after.
    QTRY_COMPARE_WITH_TIMEOUT(world.viewModelLines().back(), std::string("[MenuBarViewModel] Yeniden yetkilendirme başarılı"),
                              kWait);
    QCOMPARE(vm.selectedTargetAlbumTitle(), QStringLiteral("Tatil 2025"));
    QVERIFY(vm.isSignedIn());
}

// Each block has a World of its own, so a message or state left by one failure cannot reach the
// next.
void MenuBarViewModelTest::failuresOfAccountAndAlbumCommands() {
    // Sign-in refused at the consent page.
    {
        World world;
        world.settle();
        // Holds for the next authorisation, so it has to be set before the sign-in starts.
        world.server.denyNextAuthorization();
        world.vm->signIn();
        QTRY_VERIFY_WITH_TIMEOUT(world.vm->errorMessageValue().has_value(), kWait);
        QVERIFY(world.vm->errorMessage().startsWith(QStringLiteral("Giriş başarısız: ")));
        QVERIFY(!world.vm->isSignedIn());
        QVERIFY(QString::fromStdString(world.viewModelLines().back()).startsWith("[MenuBarViewModel] Giriş hatası: "));
    }
    // A re-authorisation whose sign-in fails: signed out, still shown signed in.
    {
        World world({.signedIn = true});
        world.settle();
        world.server.denyNextAuthorization();
        world.vm->reauthorizeGoogle();
        QTRY_VERIFY_WITH_TIMEOUT(world.vm->errorMessageValue().has_value(), kWait);
        QVERIFY(world.vm->errorMessage().startsWith(QStringLiteral("Yetkilendirme başarısız: ")));
        // The two differ on purpose in these checks: the view model still shows signed in, while
        // the account has lost its sign-in.
        QVERIFY(world.vm->isSignedIn());
        QVERIFY(!world.account.isSignedIn());
        QVERIFY(QString::fromStdString(world.viewModelLines().back())
                    .startsWith("[MenuBarViewModel] Yeniden yetkilendirme hatası: "));
    }
    // The album list cannot be read (no token): list, scope flag and banner stay.
    {
        World world;
        world.settle();
        MenuBarViewModel& vm = *world.vm;
        // Sets only the view model's flag. The load therefore starts, as its own check is on that
        // flag, and fails at the account with notSignedIn.
        vm.setIsSignedIn(true);
        vm.setGoogleAlbums({album("K", "Kalan", "4")});
        vm.setHasInsufficientAlbumScopes(true);
        vm.loadGoogleAlbums();
        // The flag goes up before the call returns, while the request itself runs on a worker.
        QVERIFY(vm.isLoadingGoogleAlbums());
        QTRY_VERIFY_WITH_TIMEOUT(!vm.isLoadingGoogleAlbums(), kWait);
        QCOMPARE(world.viewModelLines().back(), std::string("[MenuBarViewModel] Google albümleri alınamadı: notSignedIn"));
        // A failed listing goes to the log and not to the banner.
        QVERIFY(!vm.errorMessageValue());
        QCOMPARE(vm.googleAlbumList().size(), std::size_t(1));
        QVERIFY(vm.hasInsufficientAlbumScopes());
    }
    // Album creation refused by Google: list and selection stay.
    {
        World world({.signedIn = true});
        world.settle();
        MenuBarViewModel& vm = *world.vm;
        const auto before = vm.googleAlbumList();
        // Set up after the settle, so that a request from the launch cannot use up this answer.
        world.server.answerNext("/v1/albums", 500, "{}", 1);
        vm.selectTargetAlbum(std::optional<GoogleAlbum>(album("T", "Hedef", "1")));
        vm.createGoogleAlbum(QStringLiteral("Yeni"));
        QTRY_VERIFY_WITH_TIMEOUT(vm.errorMessageValue().has_value(), kWait);
        // The same failure in two forms: a readable text for the banner and the error's own name
        // for the log line below.
        QCOMPARE(vm.errorMessage(), QStringLiteral("Albüm oluşturulamadı: [Album] HTTP 500"));
        QCOMPARE(world.viewModelLines().back(), std::string("[MenuBarViewModel] Albüm oluşturma hatası: httpError(500)"));
        QCOMPARE(vm.selectedTargetAlbumTitle(), QStringLiteral("Hedef"));
        QCOMPARE(vm.googleAlbumList(), before);
    }
    {
        World world;
        world.settle();
        world.vm->setShowAlbumLimitAlert(true);
        world.vm->createNextPartAlbumAndResume();
        // The alert closes at once, before it is known whether the album can be created.
        QVERIFY(!world.vm->showAlbumLimitAlert());
        QTRY_VERIFY_WITH_TIMEOUT(world.vm->errorMessageValue().has_value(), kWait);
        QCOMPARE(world.vm->errorMessage(),
                 QStringLiteral("Yeni albüm oluşturulamadı: OAuth: kullanici giris yapmamis"));
        QCOMPARE(world.viewModelLines().back(),
                 std::string("[MenuBarViewModel] ⚠️ Parça albümü oluşturulamadı: notSignedIn"));
        // Without the new album no run may start, because it would go on with the old target.
        QCOMPARE(world.engine.runs(), 0);
        // Loading while signed out does nothing at all.
        QSignalSpy loading(world.vm.get(), &MenuBarViewModel::isLoadingGoogleAlbumsChanged);
        world.vm->loadGoogleAlbums();
        // Assigning the flag would notify even without a change, so 0 shows that the call left
        // before touching it.
        QCOMPARE(loading.count(), 0);
    }
    // The next part album is created, selected and a run starts.
    {
        World world({.signedIn = true});
        world.settle();
        world.vm->selectTargetAlbum(std::optional<GoogleAlbum>(album("A", "Arşiv (Ana Akış)", "20000")));
        world.vm->createNextPartAlbumAndResume();
        // Waiting for the engine covers the whole chain: the album is created, then selected, then
        // the run starts.
        QTRY_VERIFY_WITH_TIMEOUT(world.engine.running(), kWait);
        QCOMPARE(world.vm->selectedTargetAlbumTitle(), QStringLiteral("Arşiv - Parça 2"));
        QCOMPARE(world.vm->googleAlbumList().front().title, std::string("Arşiv - Parça 2"));
        QCOMPARE(world.viewModelLines().back(),
                 std::string("[MenuBarViewModel] 🎯 Parça albümü oluşturuldu ve seçildi: Arşiv - Parça 2"));
    }
}

// A store that cannot be read puts its own message in the banner, which comes back while the
// trouble lasts and goes when the store can be read again.
void MenuBarViewModelTest::unusableStoreShowsInTheBannerWhileItLasts() {
    World world;
    MenuBarViewModel& vm = *world.vm;
    world.road.db.insertDiscoveredBatch({record("a")});
    execSql(BackupRoad::databaseFile(), "ALTER TABLE sync_records RENAME TO hidden");
    vm.refreshState();
    // One record is stored, but it cannot be counted, so the number falls to 0. The message is
    // what tells this apart from an empty queue.
    QCOMPARE(vm.pendingCount(), 0);
    QVERIFY(vm.errorMessage().startsWith(QStringLiteral("Veritabanı kullanılamıyor: [DB] ")));
    QVERIFY(vm.errorMessage().endsWith(QStringLiteral("no such table: sync_records")));
    vm.setErrorMessage(QString());  // closed by the user
    vm.refreshState();
    // The cause is still there, so closing the banner holds only until the next refresh.
    QVERIFY(vm.errorMessage().startsWith(QStringLiteral("Veritabanı kullanılamıyor: ")));

    // A run with an unusable store ends in warning, not success.
    vm.triggerSync();
    QVERIFY(world.engine.waitForRun());
    world.engine.release();
    QTRY_VERIFY_WITH_TIMEOUT(!vm.isSyncing(), kWait);
    // The pending count reads 0 here, which alone would mean success; the failed read has to
    // outweigh it.
    QCOMPARE(vm.syncState(), SyncVisualState::warning);
    QVERIFY(vm.errorMessage().startsWith(QStringLiteral("Veritabanı kullanılamıyor: ")));

    execSql(BackupRoad::databaseFile(), "ALTER TABLE hidden RENAME TO sync_records");
    vm.refreshState();
    QCOMPARE(vm.pendingCount(), 1);
    // Reading the store again without an error removes the message that the store had put there.
    QVERIFY(!vm.errorMessageValue());

    // Another message in the banner stays when the store comes back.
    execSql(BackupRoad::databaseFile(), "ALTER TABLE sync_records RENAME TO hidden");
    vm.refreshState();
    vm.setErrorMessage(QStringLiteral("Albüm oluşturulamadı: x"));
    execSql(BackupRoad::databaseFile(), "ALTER TABLE hidden RENAME TO sync_records");
    vm.refreshState();
    // The refresh clears only the store's own message. This one had replaced it and is left alone.
    QCOMPARE(vm.errorMessage(), QStringLiteral("Albüm oluşturulamadı: x"));
}

// Feeds the launch and the album list with values of the wrong form and expects defaults instead
// of a failure.
void MenuBarViewModelTest::badStoredSettingsAndAbsurdAlbums() {
    // A damaged defaults file: defaults, and the next change writes a good file.
    {
        // The theme could be read from the text, but the JSON as a whole is broken, so nothing in
        // it counts and the system theme applies.
        World world({.defaultsFileText = "{\"Tarnwell.appTheme\": \"dark\", broken"});
        QCOMPARE(world.vm->appTheme(), AppTheme::system);
        world.vm->setAppTheme(AppTheme::light);
        // A second reader on the same file, so the check sees what is on disk and not what the
        // first object holds in memory.
        UserDefaults reread(xdg::appConfigDir() / "defaults.json");
        QCOMPARE(reread.string("Tarnwell.appTheme"), std::optional<std::string>("light"));
    }
    // Stored source and target of the wrong type.
    {
        World world({.beforeStart = [](UserDefaults& d) {
            // A value of another type counts as absent: the number 12 is not turned into the id
            // "12", and the text "yes" is not taken as true.
            d.setValue("com.tarnwell.source_album_id", 12);
            d.setValue("com.tarnwell.source_album_title", nlohmann::json::array());
            d.setValue("com.tarnwell.google.target_album_id", true);
            d.setValue("com.tarnwell.google.target_album_title", 3.5);
            d.setValue("Tarnwell.isAutoDeleteEnabled", "yes");
        }});
        QVERIFY(!world.vm->selectedSourceAlbumIDValue());
        QCOMPARE(world.vm->selectedSourceAlbumTitle(), QStringLiteral("Tüm Fotoğraflar"));
        QVERIFY(!world.vm->selectedTargetAlbumIDValue());
        QCOMPARE(world.vm->selectedTargetAlbumTitle(), QStringLiteral("Google Fotoğraflar (Ana Akış)"));
        QVERIFY(!world.vm->isAutoDeleteEnabled());
    }
    // Absurd album counts and titles from Google.
    {
        World world({.signedIn = true});
        world.settle();
        MenuBarViewModel& vm = *world.vm;
        // Tags, a line break and more than 10,000 characters; the title has to come through every
        // step unchanged.
        const QString markup = QStringLiteral("<b>Tatil</b>\nikinci satır ") + QString(10000, QChar('x'));
        // Only plain 64-bit integers are read as a count: "-5" gives -5, while "1e9" and the
        // number of thirty digits give 0.
        vm.setGoogleAlbums({album("neg", "Eksi", "-5"), album("exp", "Üs", "1e9"),
                            album("big", markup.toStdString(), "123456789012345678901234567890")});
        QCOMPARE(vm.googleAlbums().at(0).toMap().value("itemCount").toLongLong(), -5);
        QCOMPARE(vm.googleAlbums().at(1).toMap().value("itemCount").toLongLong(), 0);
        QCOMPARE(vm.googleAlbums().at(2).toMap().value("formattedCountString").toString(), QStringLiteral("0"));
        for (int i = 0; i < 3; ++i) {
            // Hands back the very map that the list gave out, as the interface does when an entry
            // is chosen.
            vm.selectTargetAlbum(QVariant(vm.googleAlbums().at(i)));
            QVERIFY(!vm.isSelectedTargetAlbumFull() && !vm.isSelectedTargetAlbumNearLimit());
            // With 3 pending the sums are -2 for the first album and 3 for the other two, far
            // below the limit, so no question comes up.
            vm.setPendingCount(3);
            vm.triggerSync();
            QVERIFY(!vm.showPreSync20kAlert());
            QVERIFY(world.engine.waitForRun());
            // The run has to end within the round, because a start during a run is ignored and the
            // next round would wait in vain.
            world.engine.release();
            QTRY_VERIFY_WITH_TIMEOUT(!vm.isSyncing(), kWait);
            world.settle();
        }
        QCOMPARE(vm.selectedTargetAlbumTitle(), markup);
        world.road.notifications.post(googlePhotosAlbumLimitReached);
        QTRY_VERIFY(vm.showAlbumLimitAlert());
        QVERIFY(vm.albumLimitAlertMessage().contains(markup));
    }
}

void MenuBarViewModelTest::turkishLocaleGroupsAndClassifies() {
    // The variable belongs to the whole process, so the old value is kept for the tests that
    // follow.
    const QByteArray saved = qgetenv("LC_ALL");
    // Set before the World is built, so that its whole launch runs under the Turkish locale.
    qputenv("LC_ALL", "tr_TR.UTF-8");
    {
        // The inner scope ends this World, with its workers, before the variable is put back.
        World world;
        MenuBarViewModel& vm = *world.vm;
        vm.setGoogleAlbums({album("A", "Istanbul", "19500")});
        vm.selectTargetAlbum(std::optional<GoogleAlbum>(vm.googleAlbumList().front()));
        // Turkish groups thousands with a dot.
        QCOMPARE(vm.selectedTargetAlbumCountString(), QStringLiteral("19.500"));
        // 19500 is near the limit of 20000 without having reached it, so exactly one of the two
        // flags is set.
        QVERIFY(vm.isSelectedTargetAlbumNearLimit() && !vm.isSelectedTargetAlbumFull());
        QCOMPARE(vm.selectedTargetAlbum().value("menuDisplayTitle").toString(),
                 QString::fromStdString("\u26A0\uFE0F Istanbul (19.500 / 20.000 \u2022 Sınıra Yakın)"));
        // Letter case of the error texts does not follow the Turkish dotless i.
        world.road.db.insertDiscoveredBatch({record("a"), record("b"), record("c")});
        for (const char* id : {"a", "b"})
            setStatus(world.road.db, id, SyncStatus::failed, "CONNECTION LOST");
        setStatus(world.road.db, "c", SyncStatus::failed, "İPTAL CANCELLED");
        vm.refreshState();
        // Three failed records form two groups; the one with two records comes first.
        QCOMPARE(vm.failedCategorySummaryList().size(), std::size_t(2));
        QCOMPARE(vm.failedCategorySummaries().at(0).toMap().value("categoryName").toString(),
                 QStringLiteral("Geçici Ağ / Sunucu Hatası"));
        QCOMPARE(vm.failedCategorySummaries().at(0).toMap().value("count").toInt(), 2);
        QCOMPARE(vm.failedCategorySummaries().at(1).toMap().value("categoryName").toString(),
                 QStringLiteral("Durdurulan Aktarımlar"));
    }
    // A null array means that the variable was not set at all, which differs from set but empty,
    // so it is removed instead of being set to an empty text.
    if (saved.isNull()) qunsetenv("LC_ALL");
    else qputenv("LC_ALL", saved);
}

// With the log file present the desktop is asked to show it; once it is gone, its folder is opened
// instead.
void MenuBarViewModelTest::openLogsRevealsTheFileOrOpensItsFolder() {
    World world;
    const std::filesystem::path file = world.logger.logFileURL();
    world.vm->openLogs();
    std::filesystem::remove(file);
    world.vm->openLogs();
    QCOMPARE(world.desktop.calls,
             (std::vector<std::string>{"reveal " + file.string(), "open " + file.parent_path().string()}));
    // Opening the logs must not bring the deleted file back.
    QVERIFY(!std::filesystem::exists(file));
}

// Counts what the index holds below the pictures folder, and shows nothing once access is denied.
void MenuBarViewModelTest::libraryCountIsTheIndexedAssetsUnderTheRoot() {
    World world;
    const std::filesystem::path pictures = BackupRoad::pictures();
    std::filesystem::create_directories(pictures / "Tatil");
    // This neighbour's path begins with the same characters as the root. A comparison of bare text
    // without the folder boundary would count c.jpg as well and give 3.
    std::filesystem::create_directories(pictures.string() + "-eski");
    for (const auto& file : {pictures / "a.jpg", pictures / "Tatil" / "b.mp4", std::filesystem::path(pictures.string() + "-eski") / "c.jpg"})
        std::ofstream(file) << "bytes";
    (void)world.road.library.fetchAllAssets(false);  // indexes the root
    world.vm->refreshState();
    // "a.jpg" in the root and "b.mp4" in the folder below it.
    QCOMPARE(world.vm->totalPhotoCount(), 2);
    // With no source album selected, the count is that of the whole library.
    QCOMPARE(world.vm->selectedSourceCount(), 2);
    // The files and the index are still there; the refusal alone brings the count to 0.
    world.road.defaults.setValue(FolderPhotoLibrary::kAuthorizationKey, "denied");
    world.vm->refreshState();
    QCOMPARE(world.vm->totalPhotoCount(), 0);
}

// Provides the QCoreApplication whose event loop the waits above depend on, without a display. The
// .moc include must follow because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(MenuBarViewModelTest)
#include "MenuBarViewModelTest.moc"
