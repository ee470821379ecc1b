/*
 * Holds the application's user-visible state on the main thread and carries out the commands of
 * the interface. Blocking work goes through runInBackground, which posts its result back to the
 * main thread, where setters store it and emit change signals. refreshState re-reads account,
 * albums and store counts, and most commands end in it. Pushes from other threads, such as log
 * lines and the album limit notification, are posted to the main thread first. Callbacks are tied
 * to a lifetime token, so the destructor can cut them off before members go away.
 */
#include "viewmodel/MenuBarViewModel.h"

#include "app/ApplicationServices.h"
#include "core/DatabaseManager.h"
#include "google/AlbumError.h"
#include "google/GoogleAlbumManager.h"
#include "google/GoogleOAuthManager.h"
#include "google/OAuthError.h"
#include "google/SignInSessionError.h"
#include "library/PhotoLibraryObserver.h"
#include "platform/Console.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "platform/PhotoLibrary.h"
#include "platform/UserDefaults.h"
#include "viewmodel/BackgroundWorkers.h"
#include "viewmodel/DesktopServices.h"
#include "viewmodel/MainLoopTimers.h"
#include "viewmodel/RecentLogsModel.h"
#include "viewmodel/SyncEnginePort.h"

#include <QLocale>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <type_traits>
#include <variant>

namespace tarnwell {
namespace {

// These keys name the persisted preferences. Changing one makes existing stored choices
// unreadable, and the constructor then falls back to its defaults.
constexpr const char* kAutoDeleteKey = "Tarnwell.isAutoDeleteEnabled";
constexpr const char* kAppThemeKey = "Tarnwell.appTheme";

// Shown when no source album is chosen, and also the fallback when the preferences hold no title.
const QString kWholeLibraryTitle = QStringLiteral("Tüm Fotoğraflar");
// The suffix in parentheses is the same text that viewModelNextPartTitle strips, so that a part
// album created from this title does not carry it. Change both together.
const QString kLibraryWithoutAlbumTitle = QStringLiteral("Google Fotoğraflar (Ana Akış)");
const QString kNoSpeed = QStringLiteral("0 KB/s");
const QString kStoreUnusablePrefix = QStringLiteral("Veritabanı kullanılamıyor: ");

constexpr std::chrono::milliseconds kSuccessToIdleDelay{2500};
constexpr std::chrono::milliseconds kRefreshAfterSourceChange{300};
constexpr std::chrono::milliseconds kTransferPollInterval{250};

// Both conversions treat std::string as UTF-8, which the Turkish titles and the emoji in log lines
// depend on.
QString qs(const std::string& text) { return QString::fromStdString(text); }
std::string ss(const QString& text) { return text.toStdString(); }
std::optional<QString> qsOptional(const std::optional<std::string>& text) {
    return text ? std::optional<QString>(qs(*text)) : std::nullopt;
}

// The result has millisecond precision; any finer part of the time point is dropped.
QDateTime toDateTime(Clock::TimePoint time) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

// The full description of an error for the log: for the system's own errors their case and
// payload, for platform errors their kind and message.
std::string diagnosticText(const std::exception_ptr& error) {
    // Rethrowing is the way to get the concrete type back from an exception_ptr. The specific
    // handlers have to stand before the one for std::exception, because the first matching handler
    // wins and a base class handler placed earlier would hide the ones after it.
    try {
        std::rethrow_exception(error);
    } catch (const OAuthError& e) {
        return e.printedForm();
    } catch (const AlbumError& e) {
        return e.kind() == AlbumError::Kind::httpError ? "httpError(" + std::to_string(e.status()) + ")"
                                                       : std::string("invalidResponse");
    } catch (const DBError& e) {
        return std::string(e.kind() == DBError::Kind::prepareFailed ? "prepareFailed" : "stepFailed") + "(\"" +
               e.text() + "\")";
    } catch (const HttpError& e) {
        // The name is picked by the numeric value of the kind, so the order of this table has to
        // follow the order of the enum. A new kind needs an entry here, or the index runs past the
        // end.
        static constexpr const char* kinds[] = {"connection", "timedOut", "cancelled", "fileUnreadable",
                                                "invalidRequest"};
        return std::string("HttpError.") + kinds[static_cast<int>(e.kind())] + ": " + e.what();
    } catch (const SignInSessionError& e) {
        return std::string("SignInSessionError: ") + e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// The user-facing text of an error.
QString localizedDescription(const std::exception_ptr& error) {
    // Unlike diagnosticText, this uses what() for every standard exception, because its result
    // goes into the error banner and not into the log.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("Bilinmeyen hata");
    }
}

// `task` wrapped so that it does nothing once the view model (its lifetime token) is gone. The
// check and the call happen on the thread that runs the wrapper: the main thread.
template <typename Task>
auto whileAlive(const std::shared_ptr<void>& lifetime, Task task) {
    // Only a weak reference travels with the task, so a pending callback does not prolong the
    // lifetime. The token is tested and not held during the call, which suffices as long as the
    // token is also reset on the thread that runs the wrapper.
    return [weak = std::weak_ptr<void>(lifetime), task = std::move(task)](auto&&... args) mutable {
        if (weak.lock()) task(std::forward<decltype(args)>(args)...);
    };
}

// The result of one piece of background work. After runInBackground has filled it, either value or
// error is set, so a continuation must check ok() before it dereferences value.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool ok() const { return !error; }
};

QVariantMap toMap(const LocalAlbumItem& album) {
    // The keys are a contract with QML and also with selectSourceAlbum, which reads the same map
    // back when the user picks an album. A renamed key has to change in both places.
    return {{QStringLiteral("id"), qs(album.id)},
            {QStringLiteral("title"), qs(album.title)},
            {QStringLiteral("estimatedCount"), qint64(album.estimatedCount)},
            {QStringLiteral("isSmartAlbum"), album.isSmartAlbum},
            {QStringLiteral("isUserAlbum"), album.isUserAlbum}};
}

// An absent text becomes an invalid QVariant, which textMember turns back into no value, so "none"
// survives the round trip through QML and stays distinct from an empty string.
QVariant optionalVariant(const std::optional<std::string>& text) { return text ? QVariant(qs(*text)) : QVariant(); }

QVariantMap toMap(const GoogleAlbum& album) {
    // The last three entries are computed from the album for display. When the map comes back
    // through selectTargetAlbum only id, title, productUrl and mediaItemsCount are read, so the
    // computed ones need no parsing.
    return {{QStringLiteral("id"), qs(album.id)},
            {QStringLiteral("title"), qs(album.title)},
            {QStringLiteral("productUrl"), optionalVariant(album.productUrl)},
            {QStringLiteral("mediaItemsCount"), optionalVariant(album.mediaItemsCount)},
            {QStringLiteral("itemCount"), qint64(album.itemCount())},
            {QStringLiteral("formattedCountString"), qs(album.formattedCountString())},
            {QStringLiteral("menuDisplayTitle"), qs(album.menuDisplayTitle())}};
}

QVariantMap toMap(const FailedCategorySummary& summary) {
    return {{QStringLiteral("categoryName"), qs(summary.categoryName)},
            {QStringLiteral("count"), summary.count},
            {QStringLiteral("explanation"), qs(summary.explanation)},
            {QStringLiteral("systemImage"), qs(summary.systemImage)}};
}

QVariantMap toMap(const ActiveTransferItem& item) {
    return {{QStringLiteral("id"), qs(item.id)},
            {QStringLiteral("fileName"), qs(item.fileName)},
            {QStringLiteral("isVideo"), item.isVideo},
            {QStringLiteral("totalBytes"), qint64(item.totalBytes)},
            {QStringLiteral("bytesTransferred"), qint64(item.bytesTransferred)},
            {QStringLiteral("currentSpeedBytesPerSec"), item.currentSpeedBytesPerSec},
            {QStringLiteral("startedAt"), toDateTime(item.startedAt)}};
}

QVariantMap toMap(const LogEntry& entry) { return logEntryMap(entry); }

template <typename Item>
QVariantList toList(const std::vector<Item>& items) {
    // Builds a new list on each read of the property, so a change made to the list by its receiver
    // does not reach the stored items.
    QVariantList list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const Item& item : items) list.append(toMap(item));
    return list;
}

// A text member of a map from QML; none when missing or not text.
std::optional<std::string> textMember(const QVariantMap& map, const char* key) {
    // A missing key yields an invalid QVariant here. Numbers pass the conversion test as well and
    // come back as their decimal text.
    const QVariant value = map.value(QLatin1String(key));
    if (!value.isValid() || value.isNull() || !value.canConvert<QString>()) return std::nullopt;
    return ss(value.toString());
}

bool isAbsent(const QVariant& value) {
    // Covers the forms in which "nothing" can arrive from QML: undefined as an invalid variant,
    // and null as a null variant or as one holding a nullptr.
    return !value.isValid() || value.isNull() || value.metaType().id() == QMetaType::Nullptr;
}

} // namespace

// Empty on purpose: only the existence of the shared object matters, as the token that whileAlive
// tests.
struct MenuBarViewModel::Lifetime {};

// ---------------------------------------------------------------------------------------------
// Free functions

QString appThemeRawValue(AppTheme theme) {
    switch (theme) {
    case AppTheme::system: return QStringLiteral("system");
    case AppTheme::light: return QStringLiteral("light");
    case AppTheme::dark: return QStringLiteral("dark");
    }
    // Reached only for a value outside the enum, which then counts as the system theme.
    return QStringLiteral("system");
}

std::optional<AppTheme> appThemeFromRawValue(const QString& text) {
    for (AppTheme theme : {AppTheme::system, AppTheme::light, AppTheme::dark}) {
        // The comparison is exact, so "Dark" with a capital letter gives no theme. Callers decide
        // what that means: the constructor falls back to system, while setAppThemeRawValue ignores
        // the text.
        if (text == appThemeRawValue(theme)) return theme;
    }
    return std::nullopt;
}

QString appThemeDisplayName(AppTheme theme) {
    switch (theme) {
    case AppTheme::system: return QStringLiteral("Sistem");
    case AppTheme::light: return QStringLiteral("Açık");
    case AppTheme::dark: return QStringLiteral("Koyu");
    }
    return QStringLiteral("Sistem");
}

QString syncVisualStateName(SyncVisualState state) {
    switch (state) {
    case SyncVisualState::idle: return QStringLiteral("idle");
    case SyncVisualState::syncing: return QStringLiteral("syncing");
    case SyncVisualState::success: return QStringLiteral("success");
    case SyncVisualState::warning: return QStringLiteral("warning");
    }
    return QStringLiteral("idle");
}

// Removes every occurrence of the main stream suffix and leaves the numbering to the album
// manager. "Google Fotoğraflar (Ana Akış)" is passed on as "Google Fotoğraflar"; a title without
// the suffix is copied whole in the first round of the loop.
std::string viewModelNextPartTitle(const std::string& title) {
    static const std::string mainStream = " (Ana Akış)";
    std::string base;
    base.reserve(title.size());
    for (std::size_t at = 0;;) {
        const std::size_t found = title.find(mainStream, at);
        base.append(title, at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) break;
        at = found + mainStream.size();
    }
    // From here the rule is the album manager's own.
    return GoogleAlbumManager::nextPartTitle(base);
}

// ---------------------------------------------------------------------------------------------
// Construction

MenuBarViewModel::Services MenuBarViewModel::processServices(DesktopServices& desktop) {
    ApplicationServices& app = ApplicationServices::shared();
    // Static, because the view model keeps a reference to the engine and a sync worker that is not
    // waited for at destruction may still be using it after the view model has gone.
    static CoordinatorSyncEngine engine(app.engine(), app.runState(), Clock::system());
    return Services{
        .account = GoogleOAuthManager::shared(),
        .googleAlbums = GoogleAlbumManager::shared(),
        .albums = PhotoAlbumService::shared(),
        .observer = app.observer(),
        .library = PhotoLibrary::shared(),
        .db = DatabaseManager::shared(),
        .engine = engine,
        .logger = AppLogger::shared(),
        .tracker = TransferActivityTracker::shared(),
        .defaults = UserDefaults::shared(),
        .notifications = NotificationCenter::shared(),
        .mainThread = MainThread::shared(),
        .timers = MainLoopTimers::qt(),
        .desktop = desktop,
        .countAllAssets = [] { return ApplicationServices::processPhotoLibrary().assetCount(); },
    };
}

std::unique_ptr<MenuBarViewModel> MenuBarViewModel::createForApplication(DesktopServices& desktop, QObject* parent) {
    return std::make_unique<MenuBarViewModel>(processServices(desktop), parent);
}

MenuBarViewModel::MenuBarViewModel(Services services, QObject* parent)
    : QObject(parent),
      s_(std::move(services)),
      lifetime_(std::make_shared<Lifetime>()),
      workers_(std::make_unique<BackgroundWorkers>()),
      recentLogsModel_(std::make_unique<RecentLogsModel>()),
      selectedSourceAlbumTitle_(kWholeLibraryTitle),
      selectedTargetAlbumTitle_(kLibraryWithoutAlbumTitle),
      currentUploadSpeedString_(kNoSpeed),
      peakUploadSpeedString_(kNoSpeed) {
    // The stored preferences, without their on-change handlers.
    isAutoDeleteEnabled_ = s_.defaults.boolean(kAutoDeleteKey);
    // A missing entry and an unknown stored text both end as the system theme.
    appTheme_ = appThemeFromRawValue(qs(s_.defaults.string(kAppThemeKey).value_or("system"))).value_or(AppTheme::system);

    // This already starts background work, so the lifetime token and the worker pool from the
    // initializer list must exist by now.
    refreshState();
    setupNotificationObservers();
    setupInspectorObserving();
    // Set last: until then the setters of the two preferences skip writing and logging, so
    // construction cannot store a preference the user never chose.
    constructed_ = true;
}

MenuBarViewModel::~MenuBarViewModel() {
    // From here no continuation, tick, notification or log entry touches this object.
    lifetime_.reset();
    // The observer and the log subscription are removed before the wait, so no new callbacks are
    // queued while the workers wind down. One that was queued earlier finds the token gone and
    // does nothing.
    s_.notifications.removeObserver(albumLimitObserver_);
    logSubscription_.reset();
    // Waits for the workers started with waitAtDestruction. The sync run and the clearing after a
    // source change pass false there; they hold references to services and a guarded continuation,
    // but do not use this object directly.
    workers_->stopAndWait();
}

void MenuBarViewModel::setupNotificationObservers() {
    // Held as a local reference so that the observer below captures the service and not this
    // object, since the notification may arrive on another thread.
    MainThread& mainThread = s_.mainThread;
    // Wrapped here and not in the observer, so the lifetime check happens when the posted call
    // runs on the main thread, not when the notification arrives.
    auto handle = whileAlive(lifetime_, [this] { handleAlbumLimitReached(); });
    albumLimitObserver_ = s_.notifications.addObserver(googlePhotosAlbumLimitReached,
                                                       [&mainThread, handle] { mainThread.post(handle); });
}

void MenuBarViewModel::setupInspectorObserving() {
    // Shows the lines logged before this object existed; later ones arrive through the
    // subscription set up below.
    setRecentLogs(s_.logger.bufferedEntries());
    // The timer keeps running while the inspector is closed; pollTransfers then returns at once.
    s_.timers.repeat(kTransferPollInterval, this, whileAlive(lifetime_, [this] { pollTransfers(); }));
    // Lines logged on any thread reach the main thread as one batch per turn of its loop: the
    // first line into an empty inbox posts the one drain, which takes everything gathered by then.
    MainThread& mainThread = s_.mainThread;
    // Shared ownership lets a log callback still in progress on another thread use the inbox after
    // the view model has dropped its own pointer.
    logInbox_ = std::make_shared<LogInbox>(AppLogger::kBufferCapacity);
    auto drain = whileAlive(lifetime_, [this] { appendLogEntries(logInbox_->take()); });
    // Captures the inbox and the guarded drain but never touches this, because it runs on
    // whichever thread logged the line.
    logSubscription_ = s_.logger.subscribe([&mainThread, inbox = logInbox_, drain](const LogEntry& entry) {
        if (inbox->put(entry)) mainThread.post(drain);
    });
}

// ---------------------------------------------------------------------------------------------
// Workers

template <typename Work, typename Then>
void MenuBarViewModel::runInBackground(Work work, Then then, bool waitAtDestruction) {
    using Result = std::invoke_result_t<Work, std::stop_token>;
    // What the worker needs is taken out of the object here, on the calling thread, so the worker
    // body never has to read a member of a view model that may be gone.
    MainThread& mainThread = s_.mainThread;
    // The continuation is guarded but the work is not: work runs to its end even after
    // destruction, and only the report back is dropped. Work must therefore capture services and
    // values, not this.
    auto continuation = whileAlive(lifetime_, std::move(then));
    workers_->start(
        [work = std::move(work), continuation = std::move(continuation), &mainThread](std::stop_token stop) mutable {
            Outcome<Result> outcome;
            try {
                // Outcome stores the result in an optional, which cannot hold void. That is why
                // commands without a result return std::monostate.
                outcome.value.emplace(work(stop));
            } catch (...) {
                // Nothing may escape from the worker's thread function, as that would end the
                // process. The exception travels to the main thread as a pointer and is examined
                // there.
                outcome.error = std::current_exception();
            }
            // Posted on success and on failure alike, so a continuation can rely on running once
            // for each piece of work while the view model lives, for example to clear a loading
            // flag.
            mainThread.post([continuation, outcome]() mutable { continuation(outcome); });
        },
        waitAtDestruction);
}

// Takes the delay as plain milliseconds. The task is guarded by the token in addition to the
// timer's own context object, because the token goes at the start of destruction and the QObject
// base only at its end.
void MenuBarViewModel::after(int delayMs, std::function<void()> task) {
    s_.timers.singleShot(std::chrono::milliseconds(delayMs), this, whileAlive(lifetime_, std::move(task)));
}

int MenuBarViewModel::runningWorkerCount() const { return workers_->running(); }

void MenuBarViewModel::log(const std::string& message) { s_.logger.log(message); }

void MenuBarViewModel::print(const std::string& line) {
    // An injected printer takes precedence, which lets the console line be captured instead of
    // written out.
    if (s_.print) s_.print(line);
    else printLine(line);
}

// ---------------------------------------------------------------------------------------------
// Refresh

std::int64_t MenuBarViewModel::countLibraryAssets() {
    const PhotoAuthorizationStatus status = s_.library.authorizationStatus();
    // Without permission the count is 0 and the library is not queried. Limited access counts too,
    // so the number then covers what the user has shared.
    if (status != PhotoAuthorizationStatus::authorized && status != PhotoAuthorizationStatus::limited) return 0;
    // The injected counter is preferred because the fallback below fetches all assets just to take
    // their number.
    if (s_.countAllAssets) return s_.countAllAssets();
    return static_cast<std::int64_t>(s_.library.fetchAllAssets(false).size());
}

// Brings the visible state in line with the services. It runs on the main thread at construction,
// after sync runs, and after account and source changes. The album listing it starts finishes
// later and assigns its own results.
void MenuBarViewModel::refreshState() {
    setIsSignedIn(s_.account.isSignedIn());
    setUserEmail(qsOptional(s_.account.userEmail()));
    setSelectedSourceAlbumID(qsOptional(s_.albums.selectedSourceAlbumID()));
    setSelectedSourceAlbumTitle(
        qs(s_.defaults.string(PhotoAlbumService::userDefaultsTitleKey).value_or(ss(kWholeLibraryTitle))));
    // The cached list gives the view something to show at once; startAlbumTask below replaces it
    // when the fresh listing arrives.
    setLocalAlbums(s_.albums.cachedLocalAlbums());
    setTotalPhotoCount(countLibraryAssets());
    startAlbumTask();
    setSelectedTargetAlbumID(qsOptional(s_.googleAlbums.targetAlbumID()));
    setSelectedTargetAlbumTitle(qs(s_.defaults.string(std::string(GoogleAlbumManager::targetAlbumTitleKey))
                                       .value_or(ss(kLibraryWithoutAlbumTitle))));

    // A failing store call gives 0 or an empty list; an unusable store also shows in the banner
    // for as long as it lasts, so that the counts never read as "nothing pending" unexplained.
    std::optional<QString> storeFailure;
    // Guards each store call on its own, so one failure does not blank the other counts. The
    // fallback also fixes the result type. Only a DBError produces a banner text, and the first
    // one is kept; other exceptions just give the fallback.
    auto fromStore = [&](auto call, auto fallback) -> decltype(fallback) {
        try {
            return call();
        } catch (const DBError& error) {
            if (!storeFailure) storeFailure = kStoreUnusablePrefix + qs(error.what());
        } catch (const std::exception&) {
        }
        return fallback;
    };
    setPendingCount(fromStore([&] { return s_.db.countPendingRecords(); }, 0));
    setFailedCount(fromStore([&] { return s_.db.countFailedRecords(); }, 0));
    setDateUnresolvedCount(fromStore([&] { return s_.db.countDateUnresolvedRecords(); }, 0));
    setFailedCategorySummaries(fromStore([&] { return s_.db.fetchFailedCategorySummaries(); },
                                         std::vector<FailedCategorySummary>{}));
    // The message is remembered separately so that a later refresh can tell its own banner from
    // one set by another command.
    if (storeFailure) {
        storeFailureMessage_ = storeFailure;
        setErrorMessage(storeFailure);
    } else if (storeFailureMessage_) {
        // Clears the banner only if it still shows the store message. If a sign-in error has
        // replaced it in the meantime, that error stays and only the remembered text is dropped.
        if (errorMessage_ == storeFailureMessage_) setErrorMessage(std::optional<QString>());
        storeFailureMessage_.reset();
    }

    // The loading flag is set synchronously by loadGoogleAlbums, so repeated refreshes during a
    // listing do not start another. An account whose list stays empty is listed again on each
    // refresh.
    if (isSignedIn_ && googleAlbums_.empty() && !isLoadingGoogleAlbums_) loadGoogleAlbums();
}

void MenuBarViewModel::startAlbumTask() {
    PhotoAlbumService& albums = s_.albums;
    runInBackground([&albums](std::stop_token) { return albums.refreshLocalAlbumsAsync(); },
                    [this](Outcome<std::vector<LocalAlbumItem>> outcome) {
                        // On failure the cached list set by refreshState stays in place.
                        if (outcome.ok()) setLocalAlbums(std::move(*outcome.value));
                        setTotalPhotoCount(countLibraryAssets());
                    });
}

// ---------------------------------------------------------------------------------------------
// Push channels

void MenuBarViewModel::handleAlbumLimitReached() {
    // Only view state changes here. The run is taken up again by createNextPartAlbumAndResume once
    // the user accepts the question.
    setIsSyncing(false);
    setSyncState(SyncVisualState::warning);
    // A copy, so that the message and the proposed name are built from the same title.
    const QString title = selectedTargetAlbumTitle_;
    const QString next = nextPartTitle(title);
    setAlbumLimitAlertMessage(QStringLiteral("Hedef albümünüz (") + title +
                              QStringLiteral(") maksimum 20.000 medya kapasitesine ulaştı. '") + next +
                              QStringLiteral("' oluşturup aktarıma kesintisiz devam etmek ister misiniz?"));
    setShowAlbumLimitAlert(true);
}

void MenuBarViewModel::pollTransfers() {
    // Spares four rounds of signals per second while nobody looks at the transfers. The last
    // values stay as they were until the inspector opens again.
    if (!isInspectorOpen_) return;
    TransferSnapshot snapshot = s_.tracker.getSnapshot();
    setActiveTransfers(std::move(snapshot.transfers));
    setCurrentUploadSpeedString(qs(snapshot.speedString));
    setPeakUploadSpeedString(qs(snapshot.peakSpeedString));
    setLatencyMs(snapshot.latencyMs);
}

void MenuBarViewModel::appendLogEntries(std::vector<LogEntry> batch) {
    if (batch.empty()) return;
    const std::size_t capacity = AppLogger::kBufferCapacity;
    // Keeps the newest lines of an oversized batch, since older ones would be pushed out at once
    // anyway.
    if (batch.size() > capacity) batch.erase(batch.begin(), batch.end() - static_cast<std::ptrdiff_t>(capacity));
    // The oldest go first, so neither the list nor the model ever holds more than the capacity.
    const std::size_t overflow = overflowCount(recentLogs_.size(), batch.size(), capacity);
    // The list and the model take the same two steps in the same order, so their rows stay
    // identical. With room for 100 lines, 95 held and 10 arriving, the 5 oldest go first and the
    // result is exactly 100.
    recentLogs_.erase(recentLogs_.begin(), recentLogs_.begin() + static_cast<std::ptrdiff_t>(overflow));
    recentLogsModel_->removeFirst(overflow);
    recentLogs_.insert(recentLogs_.end(), batch.begin(), batch.end());
    recentLogsModel_->append(batch);
    emit recentLogsChanged();
}

// Empties the view's list and model only; the logger's own buffer is not touched.
void MenuBarViewModel::clearRecentLogs() { setRecentLogs({}); }

// ---------------------------------------------------------------------------------------------
// Sync commands

void MenuBarViewModel::triggerSync() {
    // A second press during a run must not start another one.
    if (isSyncing_) return;

    // Without a target album there is no capacity to check. An id that is missing from the loaded
    // list also passes, because its item count is unknown.
    if (selectedTargetAlbumID_ && !selectedTargetAlbumID_->isEmpty()) {
        const std::string id = ss(*selectedTargetAlbumID_);
        const auto album = std::find_if(googleAlbums_.begin(), googleAlbums_.end(),
                                        [&](const GoogleAlbum& a) { return a.id == id; });
        if (album != googleAlbums_.end()) {
            const std::int64_t current = album->itemCount();
            // The count from the last refresh. With a limit of 20.000, 19.950 items in the album
            // and 100 pending, 19.950 is greater than 19.900 and the question appears; with 50
            // pending, 19.950 is not greater than 19.950 and the run starts.
            const std::int64_t pending = pendingCount_;
            // current + pending > limit, without overflow for absurd counts
            if (current > kAlbumItemLimit - pending) {
                // The texts are stored before the alert is shown, so the dialog opens with the
                // values of this album and not with those of an earlier question.
                setPreSync20kTargetAlbumName(qs(album->title));
                setPreSync20kNextPartName(qs(GoogleAlbumManager::nextPartTitle(album->title)));
                setPreSync20kCurrentCount(current);
                setPreSync20kPendingCount(pending);
                setShowPreSync20kAlert(true);
                return;
            }
        }
    }

    // With anything pending, a full album has already led to the question above. This catches the
    // remaining case of an album exactly at the limit with nothing pending: 20.000 is not greater
    // than 20.000 - 0, yet the album is full.
    if (isSelectedTargetAlbumFull()) {
        setErrorMessage(QStringLiteral("Seçili Google Photos albümü (") + selectedTargetAlbumTitle_ +
                        QStringLiteral(") 20.000 medya sınırına ulaştı (") + selectedTargetAlbumCountString() +
                        QStringLiteral("/20.000)! Lütfen yeni bir albüm oluşturun veya başka bir albüm seçin."));
        setSyncState(SyncVisualState::warning);
        return;
    }

    executeSyncLoop();
}

void MenuBarViewModel::confirmPreSyncAutoRollover() { confirmPreSync(true); }

void MenuBarViewModel::confirmPreSyncStopAtLimit() { confirmPreSync(false); }

// The two flags are always set as opposites, so an earlier answer cannot leave both on. The run
// starts directly and not through triggerSync, which would find the same counts and ask again.
void MenuBarViewModel::confirmPreSync(bool autoRollover) {
    setShowPreSync20kAlert(false);
    s_.googleAlbums.setAutoRolloverOnLimit(autoRollover);
    s_.googleAlbums.setStopAtLimit(!autoRollover);
    executeSyncLoop();
}

// Puts the view into the running state before the worker starts, so the button and progress react
// at once. The error of an earlier run is cleared here too.
void MenuBarViewModel::executeSyncLoop() {
    setIsSyncing(true);
    setSyncState(SyncVisualState::syncing);
    setErrorMessage(std::optional<QString>());
    setSyncCompletedCount(0);
    // A failing count leaves 0, which the progress functions handle without dividing. The first
    // progress report replaces the total with the engine's own number.
    int total = 0;
    try {
        total = s_.db.countPendingRecords();
    } catch (const std::exception&) {
    }
    setSyncTotalCount(total);
    // Read once on the main thread and passed by value, so switching the preference during a run
    // does not affect that run.
    const bool deletionEnabled = isAutoDeleteEnabled_;

    // The engine calls the progress handler on the main thread.
    SyncEnginePort::ProgressHandler progress = whileAlive(lifetime_, [this](int completed, int runTotal) {
        setSyncCompletedCount(completed);
        setSyncTotalCount(runTotal);
    });
    SyncEnginePort& engine = s_.engine;
    // Not waited for at destruction: the run reports through runAndWait on the main thread.
    runInBackground(
        [&engine, deletionEnabled, progress](std::stop_token) {
            // An exception from the engine ends up in the Outcome, which the continuation ignores:
            // finishSyncLoop judges the run by what is left in the queue.
            engine.syncOnce(deletionEnabled, progress);
            return std::monostate{};
        },
        [this](Outcome<std::monostate>) { finishSyncLoop(); }, false);
}

void MenuBarViewModel::finishSyncLoop() {
    setLastSyncTime(QDateTime::currentDateTime());
    setIsSyncing(false);
    // Refreshes first, so that the counts and any store failure banner are already current when
    // the final state is announced.
    refreshState();

    // A store that cannot count is no empty queue: the run did not succeed.
    std::optional<int> remaining;
    // Counts again instead of using pendingCount_, because refreshState stores 0 there when the
    // store fails, which would look like a finished queue.
    try {
        remaining = s_.db.countPendingRecords();
    } catch (const std::exception&) {
    }
    // Three records left, or no answer from the store, both end in a warning, and the progress
    // numbers stay visible.
    if (!remaining || *remaining != 0) {
        setSyncState(SyncVisualState::warning);
        return;
    }
    setSyncState(SyncVisualState::success);
    // Fills the bar even if the last progress report fell short of the total. With 200 records the
    // fraction becomes 1.0 while the percentage stays at its maximum of 99.
    setSyncCompletedCount(syncTotalCount_);

    after(static_cast<int>(kSuccessToIdleDelay.count()), [this] {
        // The state may have changed during the delay, for example because a new run has started.
        // Resetting then would wipe out that run's progress.
        if (syncState_ != SyncVisualState::success) return;
        setSyncState(SyncVisualState::idle);
        setSyncCompletedCount(0);
        setSyncTotalCount(0);
        refreshState();
    });
}

void MenuBarViewModel::stopSync() {
    // Tells the engine to stop and does not wait for the run to end. The run's own continuation
    // still arrives in finishSyncLoop later and sets the state from the queue.
    s_.engine.stopSync();
    setIsSyncing(false);
    setSyncState(SyncVisualState::idle);
    refreshState();
}

void MenuBarViewModel::createNextPartAlbumAndResume() {
    const QString title = nextPartTitle(selectedTargetAlbumTitle_);
    setShowAlbumLimitAlert(false);
    // The run resumes only after the album exists and is selected, because the callback is skipped
    // when creation fails. The error is then shown and nothing is uploaded.
    createAndSelectAlbum(title, "[MenuBarViewModel] ⚠️ Parça albümü oluşturulamadı: ",
                         QStringLiteral("Yeni albüm oluşturulamadı: "),
                         "[MenuBarViewModel] 🎯 Parça albümü oluşturuldu ve seçildi: ", [this] { executeSyncLoop(); });
}

void MenuBarViewModel::retryQuarantinedItems(const QString& modeRawValue) {
    // An unknown mode text is ignored: nothing is stored and no record is released.
    if (const auto mode = dateFallbackModeFromRawValue(ss(modeRawValue))) retryQuarantinedItems(*mode);
}

void MenuBarViewModel::retryQuarantinedItems(DateFallbackMode mode) {
    // Stored before the records are released, so a run that picks them up already finds the new
    // mode.
    s_.defaults.setValue(std::string(kDateFallbackModeKey), std::string(rawValue(mode)));
    try {
        s_.db.retryFailedRecords(true);
        // In strict mode the records without a usable date stay where they are; only the failed
        // ones are released.
        if (mode != DateFallbackMode::strictNone) s_.db.retryDateUnresolvedRecords();
    } catch (...) {
        log("[MenuBarViewModel] Karantina sıfırlama hatası (date fallback): " +
            diagnosticText(std::current_exception()));
        return;
    }
    refreshState();
}

void MenuBarViewModel::toggleInspector() { setIsInspectorOpen(!isInspectorOpen_); }

// ---------------------------------------------------------------------------------------------
// Account and album commands

void MenuBarViewModel::runAccountCommand(std::function<void(GoogleOAuthManager&, std::stop_token)> work,
                                         const char* failureLog, std::optional<QString> failurePrefix,
                                         std::function<void()> done) {
    // The failure text is kept as a bare pointer until the worker has finished, so callers must
    // pass string literals or something equally long-lived.
    GoogleOAuthManager& account = s_.account;
    runInBackground(
        [&account, work = std::move(work)](std::stop_token stop) {
            work(account, stop);
            return std::monostate{};
        },
        [this, failureLog, failurePrefix = std::move(failurePrefix),
         done = std::move(done)](Outcome<std::monostate> outcome) {
            if (!outcome.ok()) {
                log(failureLog + diagnosticText(outcome.error));
                // Without a prefix the failure is logged but not shown, which is how signOut uses
                // it.
                if (failurePrefix) setErrorMessage(*failurePrefix + localizedDescription(outcome.error));
                return;
            }
            // Called without a check for emptiness, so every caller has to supply a function.
            done();
        });
}

void MenuBarViewModel::signIn() {
    // The stop token reaches the sign-in so that a wait for the user can be ended when the view
    // model is destroyed.
    runAccountCommand([](GoogleOAuthManager& account, std::stop_token stop) { account.signIn(stop); },
                      "[MenuBarViewModel] Giriş hatası: ", QStringLiteral("Giriş başarısız: "), [this] {
                          // Must come first: loadGoogleAlbums returns at once while isSignedIn_ is
                          // still false.
                          refreshState();
                          loadGoogleAlbums();
                      });
}

void MenuBarViewModel::signOut() {
    runAccountCommand([](GoogleOAuthManager& account, std::stop_token) { account.signOut(); },
                      "[MenuBarViewModel] Çıkış hatası: ", std::nullopt, [this] {
                          // The stored target id and title are removed before refreshState, which
                          // reads both back. In the other order the old account's album would
                          // appear selected again.
                          s_.googleAlbums.setTargetAlbumID(std::nullopt);
                          s_.defaults.remove(std::string(GoogleAlbumManager::targetAlbumTitleKey));
                          setGoogleAlbums({});
                          refreshState();
                          log("[MenuBarViewModel] Çıkış yapıldı");
                      });
}

void MenuBarViewModel::reauthorizeGoogle() {
    runAccountCommand(
        [](GoogleOAuthManager& account, std::stop_token stop) {
            // Signs out at account level only, so the chosen target album is kept. The listing
            // afterwards drops it if the renewed authorization no longer shows it.
            account.signOut();
            account.signIn(stop);
        },
        "[MenuBarViewModel] Yeniden yetkilendirme hatası: ", QStringLiteral("Yetkilendirme başarısız: "), [this] {
            refreshState();
            loadGoogleAlbums([this] { log("[MenuBarViewModel] Yeniden yetkilendirme başarılı"); });
        });
}

void MenuBarViewModel::loadGoogleAlbums() { loadGoogleAlbums({}); }

void MenuBarViewModel::loadGoogleAlbums(std::function<void()> done) {
    // The done callback runs on every path, including this one and a failed listing, so a caller
    // can use it as an end signal but not as proof of success.
    if (!isSignedIn_) {
        if (done) done();
        return;
    }
    // Set before the worker starts; refreshState checks it to avoid a second listing.
    setIsLoadingGoogleAlbums(true);
    struct Listing {
        std::vector<GoogleAlbum> albums;
        bool insufficientScopes = false;
    };
    GoogleAlbumManager& manager = s_.googleAlbums;
    runInBackground(
        [&manager](std::stop_token) {
            Listing listing;
            listing.albums = manager.listAlbums();
            // Asked on the worker right after the listing, so the flag travels together with the
            // albums it belongs to.
            listing.insufficientScopes = manager.hasInsufficientScopes();
            return listing;
        },
        [this, done = std::move(done)](Outcome<Listing> outcome) {
            if (!outcome.ok()) {
                // A failed listing keeps the previous albums and the selected target, so a passing
                // network error does not lose the user's choice.
                log("[MenuBarViewModel] Google albümleri alınamadı: " + diagnosticText(outcome.error));
                setIsLoadingGoogleAlbums(false);
                if (done) done();
                return;
            }
            // Taken before the vector is moved away in the next line, for the log message further
            // down.
            const std::size_t count = outcome.value->albums.size();
            setGoogleAlbums(std::move(outcome.value->albums));
            setHasInsufficientAlbumScopes(outcome.value->insufficientScopes);
            // A target that is no longer listed, for example because it was deleted, is
            // deselected. Uploads then go to the library without an album.
            if (selectedTargetAlbumID_) {
                const std::string id = ss(*selectedTargetAlbumID_);
                const bool listed = std::any_of(googleAlbums_.begin(), googleAlbums_.end(),
                                                [&](const GoogleAlbum& album) { return album.id == id; });
                if (!listed) selectTargetAlbum(std::optional<GoogleAlbum>());
            }
            log("[MenuBarViewModel] " + std::to_string(count) + " Google albümü yüklendi (scopeEksik: " +
                (hasInsufficientAlbumScopes_ ? "true" : "false") + ")");
            setIsLoadingGoogleAlbums(false);
            if (done) done();
        });
}

void MenuBarViewModel::selectSourceAlbum(const QVariant& album) {
    if (isAbsent(album)) {
        selectSourceAlbum(std::optional<LocalAlbumItem>());
        return;
    }
    const QVariantMap map = album.toMap();
    const std::optional<std::string> id = textMember(map, "id");
    // A map without an id leaves the selection alone, whereas null or undefined above explicitly
    // selects the whole library.
    if (!id) return;  // not an album of localAlbums
    LocalAlbumItem item;
    item.id = *id;
    item.title = textMember(map, "title").value_or(std::string());
    item.estimatedCount = map.value(QStringLiteral("estimatedCount")).toLongLong();
    item.isSmartAlbum = map.value(QStringLiteral("isSmartAlbum")).toBool();
    item.isUserAlbum = map.value(QStringLiteral("isUserAlbum")).toBool();
    selectSourceAlbum(std::optional<LocalAlbumItem>(item));
}

void MenuBarViewModel::selectSourceAlbum(const std::optional<LocalAlbumItem>& album) {
    // The id goes to the album service and the title to the preferences because refreshState reads
    // them back from there. Setting only the view's fields would lose the choice at the next
    // refresh.
    s_.albums.setSelectedSourceAlbumID(album ? std::optional<std::string>(album->id) : std::nullopt);
    if (album) s_.defaults.setValue(PhotoAlbumService::userDefaultsTitleKey, album->title);
    else s_.defaults.remove(PhotoAlbumService::userDefaultsTitleKey);
    setSelectedSourceAlbumID(album ? std::optional<QString>(qs(album->id)) : std::nullopt);
    setSelectedSourceAlbumTitle(album ? qs(album->title) : kWholeLibraryTitle);

    // The pending records go only while no run works on them: a record a run has already taken
    // would otherwise still be created at Google with no row left to say so, and be uploaded
    // again by the next scan. A run in progress is stopped first (it finishes the records in work
    // and sends their batch), then the rows are deleted and the source is scanned again.
    SyncEnginePort& engine = s_.engine;
    DatabaseManager& db = s_.db;
    runInBackground(
        [&engine, &db](std::stop_token) {
            engine.runWithoutSyncRun([&db] {
                // Caught inside the callback, so that a store failure does not pass through the
                // engine. The source is scanned again in either case.
                try {
                    db.clearPendingRecords();
                } catch (const std::exception&) {
                }
            });
            return std::monostate{};
        },
        [this](Outcome<std::monostate>) {
            print("[PhotoKit] Kaynak albüm değişti, yeniden taranıyor...");
            s_.observer.performInitialScan();
            // The refresh follows 300 ms after the scan was started, so the counts include what
            // the scan has stored by then.
            after(static_cast<int>(kRefreshAfterSourceChange.count()), [this] { refreshState(); });
        },
        false);
}

void MenuBarViewModel::selectTargetAlbum(const QVariant& album) {
    if (isAbsent(album)) {
        selectTargetAlbum(std::optional<GoogleAlbum>());
        return;
    }
    const QVariantMap map = album.toMap();
    const std::optional<std::string> id = textMember(map, "id");
    // As for source albums, an object without an id is ignored and does not clear the target.
    if (!id) return;  // not an album of googleAlbums
    GoogleAlbum item;
    item.id = *id;
    item.title = textMember(map, "title").value_or(std::string());
    item.productUrl = textMember(map, "productUrl");
    // The count stays text, as in the album itself, and itemCount() works from it. If it is
    // missing, the album still remains selectable.
    item.mediaItemsCount = textMember(map, "mediaItemsCount");
    selectTargetAlbum(std::optional<GoogleAlbum>(item));
}

void MenuBarViewModel::selectTargetAlbum(const std::optional<GoogleAlbum>& album) {
    // The manager is updated before the view's fields, so a slot reacting to the signals below
    // already finds the new target there.
    s_.googleAlbums.setTargetAlbumID(album ? std::optional<std::string>(album->id) : std::nullopt);
    s_.googleAlbums.setTargetAlbumTitle(album ? std::optional<std::string>(album->title) : std::nullopt);
    setSelectedTargetAlbumID(album ? std::optional<QString>(qs(album->id)) : std::nullopt);
    setSelectedTargetAlbumTitle(album ? qs(album->title) : kLibraryWithoutAlbumTitle);
}

void MenuBarViewModel::createGoogleAlbum(const QString& title) {
    const QString trimmed = title.trimmed();
    // A title of nothing but spaces creates no album and shows no error.
    if (trimmed.isEmpty()) return;
    createAndSelectAlbum(trimmed, "[MenuBarViewModel] Albüm oluşturma hatası: ",
                         QStringLiteral("Albüm oluşturulamadı: "),
                         "[MenuBarViewModel] Yeni albüm oluşturuldu ve seçildi: ", {});
}

void MenuBarViewModel::createAndSelectAlbum(const QString& title, const char* failureLog, const QString& failurePrefix,
                                            const char* successLog, std::function<void()> then) {
    GoogleAlbumManager& manager = s_.googleAlbums;
    // The title is converted and moved into the worker, so the caller's string may go away
    // meanwhile.
    runInBackground([&manager, title = ss(title)](std::stop_token) { return manager.createAlbum(title); },
                    [this, failureLog, failurePrefix, successLog, then = std::move(then)](Outcome<GoogleAlbum> outcome) {
                        if (!outcome.ok()) {
                            log(failureLog + diagnosticText(outcome.error));
                            setErrorMessage(failurePrefix + localizedDescription(outcome.error));
                            return;
                        }
                        const GoogleAlbum album = *outcome.value;
                        std::vector<GoogleAlbum> albums = googleAlbums_;
                        // Inserted locally at the front instead of listing again. The limit checks
                        // and selectedTargetAlbum search this list, so the album has to be in it
                        // before it is selected below.
                        albums.insert(albums.begin(), album);
                        setGoogleAlbums(std::move(albums));
                        selectTargetAlbum(std::optional<GoogleAlbum>(album));
                        log(successLog + album.title);
                        // Optional: createGoogleAlbum passes nothing here, while the part album
                        // command starts the next run.
                        if (then) then();
                    });
}

QString MenuBarViewModel::suggestNewAlbumTitle() const { return nextPartTitle(selectedTargetAlbumTitle_); }

QString MenuBarViewModel::nextPartTitle(const QString& title) const { return qs(viewModelNextPartTitle(ss(title))); }

void MenuBarViewModel::openLogs() {
    const std::filesystem::path file = s_.logger.logFileURL();
    // The overload with an error code does not throw. If the check itself fails it returns false,
    // and the folder is opened instead.
    std::error_code error;
    if (std::filesystem::exists(file, error)) s_.desktop.revealFile(file);
    else s_.desktop.openFolder(file.parent_path());
}

// ---------------------------------------------------------------------------------------------
// Lists and derived values

QVariantList MenuBarViewModel::failedCategorySummaries() const { return toList(failedCategorySummaries_); }
QVariantList MenuBarViewModel::localAlbums() const { return toList(localAlbums_); }
QVariantList MenuBarViewModel::googleAlbums() const { return toList(googleAlbums_); }
QVariantList MenuBarViewModel::activeTransfers() const { return toList(activeTransfers_); }
QVariantList MenuBarViewModel::recentLogs() const { return toList(recentLogs_); }
// The model stays owned by the view model; callers must not delete it or keep the pointer longer
// than the view model lives.
QAbstractListModel* MenuBarViewModel::recentLogsModel() const { return recentLogsModel_.get(); }

QString MenuBarViewModel::syncStateName() const { return syncVisualStateName(syncState_); }
// The namespace has to be written out, because this member function hides the free function of the
// same name.
QString MenuBarViewModel::appThemeRawValue() const { return tarnwell::appThemeRawValue(appTheme_); }

QVariantList MenuBarViewModel::appThemeOptions() {
    QVariantList options;
    for (AppTheme theme : {AppTheme::system, AppTheme::light, AppTheme::dark}) {
        options.append(QVariantMap{{QStringLiteral("raw"), tarnwell::appThemeRawValue(theme)},
                                   {QStringLiteral("label"), appThemeDisplayName(theme)}});
    }
    return options;
}

// No selection and a selection missing from the loaded list both give no value. Until the list has
// arrived, the limit checks below therefore answer false even for a full album.
std::optional<GoogleAlbum> MenuBarViewModel::selectedTargetAlbumItem() const {
    if (!selectedTargetAlbumID_) return std::nullopt;
    const std::string id = ss(*selectedTargetAlbumID_);
    for (const GoogleAlbum& album : googleAlbums_) {
        if (album.id == id) return album;
    }
    return std::nullopt;
}

QVariantMap MenuBarViewModel::selectedTargetAlbum() const {
    const auto album = selectedTargetAlbumItem();
    return album ? toMap(*album) : QVariantMap();
}

bool MenuBarViewModel::isSelectedTargetAlbumFull() const {
    const auto album = selectedTargetAlbumItem();
    return album && album->itemCount() >= kAlbumItemLimit;
}

bool MenuBarViewModel::isSelectedTargetAlbumNearLimit() const {
    const auto album = selectedTargetAlbumItem();
    return album && album->itemCount() >= kAlbumNearLimit;
}

QString MenuBarViewModel::selectedTargetAlbumCountString() const {
    const auto album = selectedTargetAlbumItem();
    return album ? qs(album->formattedCountString()) : QStringLiteral("0");
}

qint64 MenuBarViewModel::selectedSourceCount() const {
    // The result depends on the total, the chosen id and the album list, which is why the setters
    // of all three emit selectedSourceCountChanged. A chosen album missing from the list counts as
    // 0.
    if (!selectedSourceAlbumID_) return totalPhotoCount_;
    const std::string id = ss(*selectedSourceAlbumID_);
    for (const LocalAlbumItem& album : localAlbums_) {
        if (album.id == id) return album.estimatedCount;
    }
    return 0;
}

qint64 MenuBarViewModel::syncProgressPercentage() const {
    if (syncTotalCount_ < 1) return 0;
    const double percent = static_cast<double>(syncCompletedCount_) / static_cast<double>(syncTotalCount_) * 100.0;
    // The cast cuts off decimals and the clamp stops at 99: 1 of 3 gives 33, 199 of 200 gives 99.5
    // and so 99, and 200 of 200 gives 99 as well.
    return std::clamp<qint64>(static_cast<qint64>(percent), 0, 99);
}

double MenuBarViewModel::syncProgressFraction() const {
    if (syncTotalCount_ < 1) return 0.0;
    // Reaches 1.0, unlike the percentage. The clamp also covers a completed count that has moved
    // past the total.
    return std::clamp(static_cast<double>(syncCompletedCount_) / static_cast<double>(syncTotalCount_), 0.0, 1.0);
}

QString MenuBarViewModel::lastSyncTimeString() const {
    // An invalid time means that no run has finished since the start. Otherwise only the time of
    // day is shown, in the system's short format.
    if (!lastSyncTime_.isValid()) return QStringLiteral("Henüz yok");
    return QLocale::system().toString(lastSyncTime_.time(), QLocale::ShortFormat);
}

// ---------------------------------------------------------------------------------------------
// Setters: store, then notify, on every assignment.

template <typename Field, typename Value>
void MenuBarViewModel::assign(Field& field, Value&& value, void (MenuBarViewModel::*changed)()) {
    // Stored before the signal, so slots that read the property see the new value. Equal values
    // are announced too, so a slot that assigns the same property back would loop.
    field = std::forward<Value>(value);
    emit(this->*changed)();
}

void MenuBarViewModel::setIsSignedIn(bool value) {
    assign(isSignedIn_, value, &MenuBarViewModel::isSignedInChanged);
}
void MenuBarViewModel::setUserEmail(const std::optional<QString>& value) {
    assign(userEmail_, value, &MenuBarViewModel::userEmailChanged);
}
void MenuBarViewModel::setSyncState(SyncVisualState value) {
    assign(syncState_, value, &MenuBarViewModel::syncStateChanged);
}
void MenuBarViewModel::setIsSyncing(bool value) {
    assign(isSyncing_, value, &MenuBarViewModel::isSyncingChanged);
}
void MenuBarViewModel::setPendingCount(qint64 value) {
    assign(pendingCount_, value, &MenuBarViewModel::pendingCountChanged);
}
void MenuBarViewModel::setLastSyncTime(const QDateTime& value) {
    assign(lastSyncTime_, value, &MenuBarViewModel::lastSyncTimeChanged);
}
void MenuBarViewModel::setSyncCompletedCount(qint64 value) {
    assign(syncCompletedCount_, value, &MenuBarViewModel::syncCompletedCountChanged);
    // Percentage and fraction depend on both counts, so each setter announces them. Between two
    // calls the progress mixes new and old numbers; resets therefore set the completed count to 0
    // first, which gives 0 for any total.
    emit syncProgressChanged();
}
void MenuBarViewModel::setSyncTotalCount(qint64 value) {
    assign(syncTotalCount_, value, &MenuBarViewModel::syncTotalCountChanged);
    emit syncProgressChanged();
}
void MenuBarViewModel::setFailedCount(qint64 value) {
    assign(failedCount_, value, &MenuBarViewModel::failedCountChanged);
}
void MenuBarViewModel::setDateUnresolvedCount(qint64 value) {
    assign(dateUnresolvedCount_, value, &MenuBarViewModel::dateUnresolvedCountChanged);
}
void MenuBarViewModel::setFailedCategorySummaries(std::vector<FailedCategorySummary> value) {
    assign(failedCategorySummaries_, std::move(value), &MenuBarViewModel::failedCategorySummariesChanged);
}
void MenuBarViewModel::setShowQuarantineSheet(bool value) {
    assign(showQuarantineSheet_, value, &MenuBarViewModel::showQuarantineSheetChanged);
}
void MenuBarViewModel::setShowPreSync20kAlert(bool value) {
    assign(showPreSync20kAlert_, value, &MenuBarViewModel::showPreSync20kAlertChanged);
}
void MenuBarViewModel::setPreSync20kTargetAlbumName(const QString& value) {
    assign(preSync20kTargetAlbumName_, value, &MenuBarViewModel::preSync20kTargetAlbumNameChanged);
}
void MenuBarViewModel::setPreSync20kNextPartName(const QString& value) {
    assign(preSync20kNextPartName_, value, &MenuBarViewModel::preSync20kNextPartNameChanged);
}
void MenuBarViewModel::setPreSync20kCurrentCount(qint64 value) {
    assign(preSync20kCurrentCount_, value, &MenuBarViewModel::preSync20kCurrentCountChanged);
}
void MenuBarViewModel::setPreSync20kPendingCount(qint64 value) {
    assign(preSync20kPendingCount_, value, &MenuBarViewModel::preSync20kPendingCountChanged);
}
void MenuBarViewModel::setLocalAlbums(std::vector<LocalAlbumItem> value) {
    assign(localAlbums_, std::move(value), &MenuBarViewModel::localAlbumsChanged);
    // The count of a chosen source album is looked up in this list, so it may change with it.
    emit selectedSourceCountChanged();
}
void MenuBarViewModel::setSelectedSourceAlbumID(const std::optional<QString>& value) {
    assign(selectedSourceAlbumID_, value, &MenuBarViewModel::selectedSourceAlbumIDChanged);
    emit selectedSourceCountChanged();
}
void MenuBarViewModel::setSelectedSourceAlbumTitle(const QString& value) {
    assign(selectedSourceAlbumTitle_, value, &MenuBarViewModel::selectedSourceAlbumTitleChanged);
}
void MenuBarViewModel::setTotalPhotoCount(qint64 value) {
    assign(totalPhotoCount_, value, &MenuBarViewModel::totalPhotoCountChanged);
    emit selectedSourceCountChanged();
}
void MenuBarViewModel::setGoogleAlbums(std::vector<GoogleAlbum> value) {
    assign(googleAlbums_, std::move(value), &MenuBarViewModel::googleAlbumsChanged);
    // The selected album's map is found by searching this list with the chosen id, so both setters
    // have to announce it.
    emit selectedTargetAlbumChanged();
}
void MenuBarViewModel::setSelectedTargetAlbumID(const std::optional<QString>& value) {
    assign(selectedTargetAlbumID_, value, &MenuBarViewModel::selectedTargetAlbumIDChanged);
    emit selectedTargetAlbumChanged();
}
void MenuBarViewModel::setSelectedTargetAlbumTitle(const QString& value) {
    assign(selectedTargetAlbumTitle_, value, &MenuBarViewModel::selectedTargetAlbumTitleChanged);
}
void MenuBarViewModel::setIsLoadingGoogleAlbums(bool value) {
    assign(isLoadingGoogleAlbums_, value, &MenuBarViewModel::isLoadingGoogleAlbumsChanged);
}
void MenuBarViewModel::setHasInsufficientAlbumScopes(bool value) {
    assign(hasInsufficientAlbumScopes_, value, &MenuBarViewModel::hasInsufficientAlbumScopesChanged);
}
void MenuBarViewModel::setShowAlbumLimitAlert(bool value) {
    assign(showAlbumLimitAlert_, value, &MenuBarViewModel::showAlbumLimitAlertChanged);
}
void MenuBarViewModel::setAlbumLimitAlertMessage(const QString& value) {
    assign(albumLimitAlertMessage_, value, &MenuBarViewModel::albumLimitAlertMessageChanged);
}
void MenuBarViewModel::setIsAutoDeleteEnabled(bool value) {
    isAutoDeleteEnabled_ = value;
    emit isAutoDeleteEnabledChanged();
    // Assignments during construction are neither saved nor logged; only later changes count as
    // the user's choice.
    if (!constructed_) return;
    s_.defaults.setValue(kAutoDeleteKey, value);
    log(std::string("[MenuBarViewModel] 🗑️ Otomatik temizlik tercihi güncellendi: ") + (value ? "true" : "false"));
}
void MenuBarViewModel::setAppTheme(AppTheme value) {
    appTheme_ = value;
    emit appThemeChanged();
    if (!constructed_) return;
    // Saved as the same text that appThemeFromRawValue accepts, so that the next start can read it
    // back.
    s_.defaults.setValue(kAppThemeKey, ss(tarnwell::appThemeRawValue(value)));
    log("[MenuBarViewModel] 🎨 Tema tercihi güncellendi: " + ss(appThemeDisplayName(value)));
}
void MenuBarViewModel::setAppThemeRawValue(const QString& rawValue) {
    if (const auto theme = appThemeFromRawValue(rawValue)) setAppTheme(*theme);
}
void MenuBarViewModel::setErrorMessage(const QString& value) {
    // Lets QML dismiss the banner by assigning an empty text. It has to become "no value", since
    // the banner goes by presence and an empty message would keep it open.
    setErrorMessage(value.isEmpty() ? std::optional<QString>() : std::optional<QString>(value));
}
void MenuBarViewModel::setErrorMessage(const std::optional<QString>& value) {
    assign(errorMessage_, value, &MenuBarViewModel::errorMessageChanged);
}
void MenuBarViewModel::setIsInspectorOpen(bool value) {
    assign(isInspectorOpen_, value, &MenuBarViewModel::isInspectorOpenChanged);
}
void MenuBarViewModel::setActiveTransfers(std::vector<ActiveTransferItem> value) {
    assign(activeTransfers_, std::move(value), &MenuBarViewModel::activeTransfersChanged);
}
void MenuBarViewModel::setCurrentUploadSpeedString(const QString& value) {
    assign(currentUploadSpeedString_, value, &MenuBarViewModel::currentUploadSpeedStringChanged);
}
void MenuBarViewModel::setPeakUploadSpeedString(const QString& value) {
    assign(peakUploadSpeedString_, value, &MenuBarViewModel::peakUploadSpeedStringChanged);
}
void MenuBarViewModel::setLatencyMs(qint64 value) {
    assign(latencyMs_, value, &MenuBarViewModel::latencyMsChanged);
}
void MenuBarViewModel::setRecentLogs(std::vector<LogEntry> value) {
    // Drops the oldest entries, as appendLogEntries does, so both ways of filling the list keep
    // the same limit.
    if (value.size() > AppLogger::kBufferCapacity)
        value.erase(value.begin(), value.end() - static_cast<std::ptrdiff_t>(AppLogger::kBufferCapacity));
    recentLogs_ = std::move(value);
    // The model is reset from the field after the move, so both hold the same entries when the
    // signal goes out.
    recentLogsModel_->reset(recentLogs_);
    emit recentLogsChanged();
}

} // namespace tarnwell
