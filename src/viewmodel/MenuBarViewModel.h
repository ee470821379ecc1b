#pragma once

#include "core/AppLogger.h"
#include "core/SyncRecord.h"
#include "core/TransferActivityTracker.h"
#include "google/GoogleAlbum.h"
#include "library/MediaMetadataService.h"
#include "library/PhotoAlbumService.h"
#include "platform/NotificationCenter.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwell {

class BackgroundWorkers;
class DatabaseManager;
class DesktopServices;
class GoogleAlbumManager;
class GoogleOAuthManager;
class MainLoopTimers;
class MainThread;
class PhotoLibrary;
class PhotoLibraryObserver;
class RecentLogsModel;
class LogInbox;
class SyncEnginePort;
class UserDefaults;

// The one view model behind the whole interface: the published state of the account, the route
// (source and target album), the sync run and its progress, the held-back items, the network
// inspector and the log, and every command of the user.
//
// Lives on the main (GUI) thread; every member is called there. Each published property notifies
// on every assignment, also when the value does not change (observeProperty() in
// PropertyObservation.h builds "current value, then every assignment" on that). Commands never
// pass a failure on: it ends in the log and, where the user must see it, in errorMessage.
// Commands that wait for a service run the service call on a worker thread and continue on the
// main thread; they return at once.
class MenuBarViewModel final : public QObject {
    Q_OBJECT

public:
    enum class SyncVisualState { idle, syncing, success, warning };
    Q_ENUM(SyncVisualState)
    enum class AppTheme { system, light, dark };
    Q_ENUM(AppTheme)

    // The collaborators; every one must outlive the view model, and the sync engine port and the
    // services it reaches must also outlive a run the view model started (a run is not waited
    // for at destruction).
    struct Services {
        GoogleOAuthManager& account;
        GoogleAlbumManager& googleAlbums;
        PhotoAlbumService& albums;
        PhotoLibraryObserver& observer;
        PhotoLibrary& library;  // the authorisation status
        DatabaseManager& db;
        SyncEnginePort& engine;
        AppLogger& logger;
        TransferActivityTracker& tracker;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        MainThread& mainThread;  // where worker continuations are posted (a QtMainThread)
        MainLoopTimers& timers;  // the 2.5 s, 0.3 s and 0.25 s timers
        DesktopServices& desktop;
        // The number of all assets of the library (asked only while access is granted); when
        // empty, the size of library.fetchAllAssets(false).
        std::function<std::int64_t()> countAllAssets = {};
        // Lines for standard output only; printLine when empty.
        std::function<void(const std::string&)> print = {};
    };

    // Reads the stored preferences (no on-change handler runs, nothing is written or logged),
    // refreshes the state, then subscribes to the album-limit notification, the log stream and
    // the transfer poll.
    explicit MenuBarViewModel(Services services, QObject* parent = nullptr);
    // Ends the subscriptions, stops the workers it waits for (a waiting sign-in is cancelled)
    // and waits for them; a sync run is left to end on its own, its continuation does nothing.
    ~MenuBarViewModel() override;

    // The process's services (every shared()), the real engine adapter and the Qt timers, with
    // the desktop seam of the caller. The main thread is MainThread::shared(), which the
    // application has installed (a QtMainThread) before this is called.
    static Services processServices(DesktopServices& desktop);
    static std::unique_ptr<MenuBarViewModel> createForApplication(DesktopServices& desktop,
                                                                  QObject* parent = nullptr);

    // ---- Published state ----
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)
    Q_PROPERTY(SyncVisualState syncState READ syncState NOTIFY syncStateChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(qint64 pendingCount READ pendingCount NOTIFY pendingCountChanged)
    Q_PROPERTY(QDateTime lastSyncTime READ lastSyncTime NOTIFY lastSyncTimeChanged)
    Q_PROPERTY(qint64 syncCompletedCount READ syncCompletedCount NOTIFY syncCompletedCountChanged)
    Q_PROPERTY(qint64 syncTotalCount READ syncTotalCount NOTIFY syncTotalCountChanged)
    Q_PROPERTY(qint64 failedCount READ failedCount NOTIFY failedCountChanged)
    Q_PROPERTY(qint64 dateUnresolvedCount READ dateUnresolvedCount NOTIFY dateUnresolvedCountChanged)
    Q_PROPERTY(QVariantList failedCategorySummaries READ failedCategorySummaries NOTIFY failedCategorySummariesChanged)
    Q_PROPERTY(bool showQuarantineSheet READ showQuarantineSheet WRITE setShowQuarantineSheet NOTIFY showQuarantineSheetChanged)
    Q_PROPERTY(bool showPreSync20kAlert READ showPreSync20kAlert WRITE setShowPreSync20kAlert NOTIFY showPreSync20kAlertChanged)
    Q_PROPERTY(QString preSync20kTargetAlbumName READ preSync20kTargetAlbumName NOTIFY preSync20kTargetAlbumNameChanged)
    Q_PROPERTY(QString preSync20kNextPartName READ preSync20kNextPartName NOTIFY preSync20kNextPartNameChanged)
    Q_PROPERTY(qint64 preSync20kCurrentCount READ preSync20kCurrentCount NOTIFY preSync20kCurrentCountChanged)
    Q_PROPERTY(qint64 preSync20kPendingCount READ preSync20kPendingCount NOTIFY preSync20kPendingCountChanged)
    Q_PROPERTY(QVariantList localAlbums READ localAlbums NOTIFY localAlbumsChanged)
    Q_PROPERTY(QString selectedSourceAlbumID READ selectedSourceAlbumID NOTIFY selectedSourceAlbumIDChanged)
    Q_PROPERTY(QString selectedSourceAlbumTitle READ selectedSourceAlbumTitle NOTIFY selectedSourceAlbumTitleChanged)
    Q_PROPERTY(qint64 totalPhotoCount READ totalPhotoCount NOTIFY totalPhotoCountChanged)
    Q_PROPERTY(QVariantList googleAlbums READ googleAlbums NOTIFY googleAlbumsChanged)
    Q_PROPERTY(QString selectedTargetAlbumID READ selectedTargetAlbumID NOTIFY selectedTargetAlbumIDChanged)
    Q_PROPERTY(QString selectedTargetAlbumTitle READ selectedTargetAlbumTitle NOTIFY selectedTargetAlbumTitleChanged)
    Q_PROPERTY(bool isLoadingGoogleAlbums READ isLoadingGoogleAlbums NOTIFY isLoadingGoogleAlbumsChanged)
    Q_PROPERTY(bool hasInsufficientAlbumScopes READ hasInsufficientAlbumScopes NOTIFY hasInsufficientAlbumScopesChanged)
    Q_PROPERTY(bool showAlbumLimitAlert READ showAlbumLimitAlert WRITE setShowAlbumLimitAlert NOTIFY showAlbumLimitAlertChanged)
    Q_PROPERTY(QString albumLimitAlertMessage READ albumLimitAlertMessage NOTIFY albumLimitAlertMessageChanged)
    Q_PROPERTY(bool isAutoDeleteEnabled READ isAutoDeleteEnabled WRITE setIsAutoDeleteEnabled NOTIFY isAutoDeleteEnabledChanged)
    Q_PROPERTY(AppTheme appTheme READ appTheme WRITE setAppTheme NOTIFY appThemeChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage WRITE setErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isInspectorOpen READ isInspectorOpen WRITE setIsInspectorOpen NOTIFY isInspectorOpenChanged)
    Q_PROPERTY(QVariantList activeTransfers READ activeTransfers NOTIFY activeTransfersChanged)
    Q_PROPERTY(QString currentUploadSpeedString READ currentUploadSpeedString NOTIFY currentUploadSpeedStringChanged)
    Q_PROPERTY(QString peakUploadSpeedString READ peakUploadSpeedString NOTIFY peakUploadSpeedStringChanged)
    Q_PROPERTY(qint64 latencyMs READ latencyMs NOTIFY latencyMsChanged)
    Q_PROPERTY(QVariantList recentLogs READ recentLogs NOTIFY recentLogsChanged)
    Q_PROPERTY(QAbstractListModel* recentLogsModel READ recentLogsModel CONSTANT)

    // ---- For QML: names, theme options and the derived values ----
    Q_PROPERTY(QString syncStateName READ syncStateName NOTIFY syncStateChanged)
    Q_PROPERTY(QString appThemeRawValue READ appThemeRawValue WRITE setAppThemeRawValue NOTIFY appThemeChanged)
    Q_PROPERTY(QVariantList appThemeOptions READ appThemeOptions CONSTANT)
    Q_PROPERTY(QVariantMap selectedTargetAlbum READ selectedTargetAlbum NOTIFY selectedTargetAlbumChanged)
    Q_PROPERTY(bool isSelectedTargetAlbumFull READ isSelectedTargetAlbumFull NOTIFY selectedTargetAlbumChanged)
    Q_PROPERTY(bool isSelectedTargetAlbumNearLimit READ isSelectedTargetAlbumNearLimit NOTIFY selectedTargetAlbumChanged)
    Q_PROPERTY(QString selectedTargetAlbumCountString READ selectedTargetAlbumCountString NOTIFY selectedTargetAlbumChanged)
    Q_PROPERTY(qint64 selectedSourceCount READ selectedSourceCount NOTIFY selectedSourceCountChanged)
    Q_PROPERTY(qint64 syncProgressPercentage READ syncProgressPercentage NOTIFY syncProgressChanged)
    Q_PROPERTY(double syncProgressFraction READ syncProgressFraction NOTIFY syncProgressChanged)
    Q_PROPERTY(QString lastSyncTimeString READ lastSyncTimeString NOTIFY lastSyncTimeChanged)

    // Getters. Optional texts read empty when absent; the typed accessors below tell absence.
    bool isSignedIn() const { return isSignedIn_; }
    QString userEmail() const { return userEmail_.value_or(QString()); }
    SyncVisualState syncState() const { return syncState_; }
    bool isSyncing() const { return isSyncing_; }
    qint64 pendingCount() const { return pendingCount_; }
    QDateTime lastSyncTime() const { return lastSyncTime_; }
    qint64 syncCompletedCount() const { return syncCompletedCount_; }
    qint64 syncTotalCount() const { return syncTotalCount_; }
    qint64 failedCount() const { return failedCount_; }
    qint64 dateUnresolvedCount() const { return dateUnresolvedCount_; }
    QVariantList failedCategorySummaries() const;
    bool showQuarantineSheet() const { return showQuarantineSheet_; }
    bool showPreSync20kAlert() const { return showPreSync20kAlert_; }
    QString preSync20kTargetAlbumName() const { return preSync20kTargetAlbumName_; }
    QString preSync20kNextPartName() const { return preSync20kNextPartName_; }
    qint64 preSync20kCurrentCount() const { return preSync20kCurrentCount_; }
    qint64 preSync20kPendingCount() const { return preSync20kPendingCount_; }
    QVariantList localAlbums() const;
    QString selectedSourceAlbumID() const { return selectedSourceAlbumID_.value_or(QString()); }
    QString selectedSourceAlbumTitle() const { return selectedSourceAlbumTitle_; }
    qint64 totalPhotoCount() const { return totalPhotoCount_; }
    QVariantList googleAlbums() const;
    QString selectedTargetAlbumID() const { return selectedTargetAlbumID_.value_or(QString()); }
    QString selectedTargetAlbumTitle() const { return selectedTargetAlbumTitle_; }
    bool isLoadingGoogleAlbums() const { return isLoadingGoogleAlbums_; }
    bool hasInsufficientAlbumScopes() const { return hasInsufficientAlbumScopes_; }
    bool showAlbumLimitAlert() const { return showAlbumLimitAlert_; }
    QString albumLimitAlertMessage() const { return albumLimitAlertMessage_; }
    bool isAutoDeleteEnabled() const { return isAutoDeleteEnabled_; }
    AppTheme appTheme() const { return appTheme_; }
    QString errorMessage() const { return errorMessage_.value_or(QString()); }
    bool isInspectorOpen() const { return isInspectorOpen_; }
    QVariantList activeTransfers() const;
    QString currentUploadSpeedString() const { return currentUploadSpeedString_; }
    QString peakUploadSpeedString() const { return peakUploadSpeedString_; }
    qint64 latencyMs() const { return latencyMs_; }
    QVariantList recentLogs() const;
    QAbstractListModel* recentLogsModel() const;

    QString syncStateName() const;
    QString appThemeRawValue() const;
    static QVariantList appThemeOptions();

    // Derived values, worked out on every read.
    std::optional<GoogleAlbum> selectedTargetAlbumItem() const;
    QVariantMap selectedTargetAlbum() const;
    bool isSelectedTargetAlbumFull() const;
    bool isSelectedTargetAlbumNearLimit() const;
    QString selectedTargetAlbumCountString() const;
    qint64 selectedSourceCount() const;
    qint64 syncProgressPercentage() const;
    double syncProgressFraction() const;
    QString lastSyncTimeString() const;

    // Typed accessors.
    const std::optional<QString>& userEmailValue() const { return userEmail_; }
    const std::optional<QString>& selectedSourceAlbumIDValue() const { return selectedSourceAlbumID_; }
    const std::optional<QString>& selectedTargetAlbumIDValue() const { return selectedTargetAlbumID_; }
    const std::optional<QString>& errorMessageValue() const { return errorMessage_; }
    const std::vector<FailedCategorySummary>& failedCategorySummaryList() const { return failedCategorySummaries_; }
    const std::vector<LocalAlbumItem>& localAlbumList() const { return localAlbums_; }
    const std::vector<GoogleAlbum>& googleAlbumList() const { return googleAlbums_; }
    const std::vector<ActiveTransferItem>& activeTransferList() const { return activeTransfers_; }
    const std::vector<LogEntry>& recentLogList() const { return recentLogs_; }

    // Setters: each stores and emits its change signal, also when the value is the same.
    void setIsSignedIn(bool value);
    void setUserEmail(const std::optional<QString>& value);
    void setSyncState(SyncVisualState value);
    void setIsSyncing(bool value);
    void setPendingCount(qint64 value);
    void setLastSyncTime(const QDateTime& value);
    void setSyncCompletedCount(qint64 value);
    void setSyncTotalCount(qint64 value);
    void setFailedCount(qint64 value);
    void setDateUnresolvedCount(qint64 value);
    void setFailedCategorySummaries(std::vector<FailedCategorySummary> value);
    void setShowQuarantineSheet(bool value);
    void setShowPreSync20kAlert(bool value);
    void setPreSync20kTargetAlbumName(const QString& value);
    void setPreSync20kNextPartName(const QString& value);
    void setPreSync20kCurrentCount(qint64 value);
    void setPreSync20kPendingCount(qint64 value);
    void setLocalAlbums(std::vector<LocalAlbumItem> value);
    void setSelectedSourceAlbumID(const std::optional<QString>& value);
    void setSelectedSourceAlbumTitle(const QString& value);
    void setTotalPhotoCount(qint64 value);
    void setGoogleAlbums(std::vector<GoogleAlbum> value);
    void setSelectedTargetAlbumID(const std::optional<QString>& value);
    void setSelectedTargetAlbumTitle(const QString& value);
    void setIsLoadingGoogleAlbums(bool value);
    void setHasInsufficientAlbumScopes(bool value);
    void setShowAlbumLimitAlert(bool value);
    void setAlbumLimitAlertMessage(const QString& value);
    void setIsAutoDeleteEnabled(bool value);  // runs the on-change handler
    void setAppTheme(AppTheme value);         // runs the on-change handler
    void setAppThemeRawValue(const QString& rawValue);  // an unknown text is ignored
    void setErrorMessage(const QString& value);  // empty: absent
    void setErrorMessage(const std::optional<QString>& value);
    void setIsInspectorOpen(bool value);
    void setActiveTransfers(std::vector<ActiveTransferItem> value);
    void setCurrentUploadSpeedString(const QString& value);
    void setPeakUploadSpeedString(const QString& value);
    void setLatencyMs(qint64 value);
    void setRecentLogs(std::vector<LogEntry> value);

    // ---- Commands ----
    Q_INVOKABLE void refreshState();
    Q_INVOKABLE void triggerSync();
    Q_INVOKABLE void confirmPreSyncAutoRollover();
    Q_INVOKABLE void confirmPreSyncStopAtLimit();
    Q_INVOKABLE void stopSync();
    Q_INVOKABLE void createNextPartAlbumAndResume();
    // An unknown raw value is ignored.
    Q_INVOKABLE void retryQuarantinedItems(const QString& modeRawValue);
    void retryQuarantinedItems(DateFallbackMode mode);
    Q_INVOKABLE void toggleInspector();
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void reauthorizeGoogle();
    Q_INVOKABLE void loadGoogleAlbums();
    // A map as in localAlbums; null or undefined: the whole library.
    Q_INVOKABLE void selectSourceAlbum(const QVariant& album);
    void selectSourceAlbum(const std::optional<LocalAlbumItem>& album);
    // A map as in googleAlbums; null or undefined: the library without an album.
    Q_INVOKABLE void selectTargetAlbum(const QVariant& album);
    void selectTargetAlbum(const std::optional<GoogleAlbum>& album);
    Q_INVOKABLE void createGoogleAlbum(const QString& title);
    Q_INVOKABLE QString suggestNewAlbumTitle() const;
    Q_INVOKABLE QString nextPartTitle(const QString& title) const;
    Q_INVOKABLE void openLogs();
    Q_INVOKABLE void clearRecentLogs();

    // Workers still running (sign-in, albums, sync runs); for tests and orderly shutdown.
    int runningWorkerCount() const;

signals:
    void isSignedInChanged();
    void userEmailChanged();
    void syncStateChanged();
    void isSyncingChanged();
    void pendingCountChanged();
    void lastSyncTimeChanged();
    void syncCompletedCountChanged();
    void syncTotalCountChanged();
    void failedCountChanged();
    void dateUnresolvedCountChanged();
    void failedCategorySummariesChanged();
    void showQuarantineSheetChanged();
    void showPreSync20kAlertChanged();
    void preSync20kTargetAlbumNameChanged();
    void preSync20kNextPartNameChanged();
    void preSync20kCurrentCountChanged();
    void preSync20kPendingCountChanged();
    void localAlbumsChanged();
    void selectedSourceAlbumIDChanged();
    void selectedSourceAlbumTitleChanged();
    void totalPhotoCountChanged();
    void googleAlbumsChanged();
    void selectedTargetAlbumIDChanged();
    void selectedTargetAlbumTitleChanged();
    void isLoadingGoogleAlbumsChanged();
    void hasInsufficientAlbumScopesChanged();
    void showAlbumLimitAlertChanged();
    void albumLimitAlertMessageChanged();
    void isAutoDeleteEnabledChanged();
    void appThemeChanged();
    void errorMessageChanged();
    void isInspectorOpenChanged();
    void activeTransfersChanged();
    void currentUploadSpeedStringChanged();
    void peakUploadSpeedStringChanged();
    void latencyMsChanged();
    void recentLogsChanged();
    // Derived values.
    void selectedTargetAlbumChanged();
    void selectedSourceCountChanged();
    void syncProgressChanged();

private:
    struct Lifetime;

    void setupNotificationObservers();
    void setupInspectorObserving();
    void handleAlbumLimitReached();
    void pollTransfers();
    // The entries logged since the last batch, as one change of recentLogs and its model.
    void appendLogEntries(std::vector<LogEntry> batch);
    void startAlbumTask();
    std::int64_t countLibraryAssets();
    void executeSyncLoop();
    void finishSyncLoop();
    void loadGoogleAlbums(std::function<void()> done);  // `done` after the load has ended
    void confirmPreSync(bool autoRollover);
    // Runs `work` on the account on a worker; a failure is logged after `failureLog` and shown
    // after `failurePrefix` when there is one, a success runs `done`.
    void runAccountCommand(std::function<void(GoogleOAuthManager&, std::stop_token)> work, const char* failureLog,
                           std::optional<QString> failurePrefix, std::function<void()> done);
    // Creates the Google album on a worker, then puts it first in the list, selects it, logs
    // `successLog` with its title and runs `then`; a failure is logged and shown.
    void createAndSelectAlbum(const QString& title, const char* failureLog, const QString& failurePrefix,
                              const char* successLog, std::function<void()> then);
    void log(const std::string& message);
    void print(const std::string& line);
    // Runs `work` on a worker thread and `then` with its result on the main thread, unless the
    // view model is gone by then.
    template <typename Work, typename Then>
    void runInBackground(Work work, Then then, bool waitAtDestruction = true);
    // Stores `value` and emits `changed`: every assignment notifies.
    template <typename Field, typename Value>
    void assign(Field& field, Value&& value, void (MenuBarViewModel::*changed)());
    // `task` on the main thread after `delayMs`, unless the view model is gone by then.
    void after(int delayMs, std::function<void()> task);

    Services s_;
    std::shared_ptr<Lifetime> lifetime_;
    std::unique_ptr<BackgroundWorkers> workers_;
    std::unique_ptr<RecentLogsModel> recentLogsModel_;
    NotificationCenter::ObserverToken albumLimitObserver_ = 0;
    std::shared_ptr<LogInbox> logInbox_;
    AppLogger::Subscription logSubscription_;

    bool isSignedIn_ = false;
    std::optional<QString> userEmail_;
    SyncVisualState syncState_ = SyncVisualState::idle;
    bool isSyncing_ = false;
    qint64 pendingCount_ = 0;
    QDateTime lastSyncTime_;
    qint64 syncCompletedCount_ = 0;
    qint64 syncTotalCount_ = 0;
    qint64 failedCount_ = 0;
    qint64 dateUnresolvedCount_ = 0;
    std::vector<FailedCategorySummary> failedCategorySummaries_;
    bool showQuarantineSheet_ = false;
    bool showPreSync20kAlert_ = false;
    QString preSync20kTargetAlbumName_;
    QString preSync20kNextPartName_;
    qint64 preSync20kCurrentCount_ = 0;
    qint64 preSync20kPendingCount_ = 0;
    std::vector<LocalAlbumItem> localAlbums_;
    std::optional<QString> selectedSourceAlbumID_;
    QString selectedSourceAlbumTitle_;
    qint64 totalPhotoCount_ = 0;
    std::vector<GoogleAlbum> googleAlbums_;
    std::optional<QString> selectedTargetAlbumID_;
    QString selectedTargetAlbumTitle_;
    bool isLoadingGoogleAlbums_ = false;
    bool hasInsufficientAlbumScopes_ = false;
    bool showAlbumLimitAlert_ = false;
    QString albumLimitAlertMessage_;
    bool isAutoDeleteEnabled_ = false;
    AppTheme appTheme_ = AppTheme::system;
    std::optional<QString> errorMessage_;
    bool isInspectorOpen_ = false;
    std::vector<ActiveTransferItem> activeTransfers_;
    QString currentUploadSpeedString_;
    QString peakUploadSpeedString_;
    qint64 latencyMs_ = 32;
    std::vector<LogEntry> recentLogs_;

    bool constructed_ = false;  // the on-change handlers run from then on
    std::optional<QString> storeFailureMessage_;  // what the last refresh put into errorMessage for the store
};

using SyncVisualState = MenuBarViewModel::SyncVisualState;
using AppTheme = MenuBarViewModel::AppTheme;

// "system", "light", "dark".
QString appThemeRawValue(AppTheme theme);
// Exact match of a raw value (letter case included); none otherwise.
std::optional<AppTheme> appThemeFromRawValue(const QString& text);
// "Sistem", "Açık", "Koyu".
QString appThemeDisplayName(AppTheme theme);
// "idle", "syncing", "success", "warning".
QString syncVisualStateName(SyncVisualState state);

// The view model's part-album title rule: " (Ana Akış)" removed, then " - Parça <n+1>" for a
// trailing " - Parça <n>", else " - Parça 2" appended.
std::string viewModelNextPartTitle(const std::string& title);

} // namespace tarnwell
