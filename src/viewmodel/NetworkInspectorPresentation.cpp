/*
 * Turns the view model's sync properties into display texts, transfer rows and a pulse flag.
 * watch() registers the properties whose changes trigger a refresh, and recompute() rebuilds the
 * cached values in one pass. live_ doubles as the previous state in that pass, so watch() and
 * panelShown() set it first to keep a running sync from looking like a new one. The log model
 * takes its own path: its row signals pass through a zero-length timer to updateLastLogId().
 */
#include "NetworkInspectorPresentation.h"

#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace tarnwell {

NetworkInspectorPresentation::NetworkInspectorPresentation(QObject* parent) : ViewPresentation(parent)
{
    refresh();
}

void NetworkInspectorPresentation::watch(ViewModelWatch& watch, QObject* viewModel)
{
    // Taken over before any comparison in recompute(), so a sync already running when the view
    // model is attached does not start the pulse.
    live_ = boolProperty(viewModel, "isSyncing");
    setPulsing(false);
    watch.watch(viewModel, {"isSyncing", "latencyMs", "pendingCount", "activeTransfers"}, this, "refresh()");
}

QString NetworkInspectorPresentation::badgeText() const
{
    return live_ ? QStringLiteral("CANLI") : QStringLiteral("BOŞTA");
}

QString NetworkInspectorPresentation::sessionText() const
{
    return live_ ? QStringLiteral("Aktif") : QStringLiteral("Boşta");
}

void NetworkInspectorPresentation::recompute(const QObject* viewModel)
{
    const bool live = boolProperty(viewModel, "isSyncing");
    // The view model notifies on every assignment; only a real change starts or ends the pulse.
    if (live != live_)
        setPulsing(live);
    // Stored only after the comparison above, which needs the value of the previous pass.
    live_ = live;
    latencyText_ = QString::number(integerProperty(viewModel, "latencyMs")) + QStringLiteral(" ms");
    pendingText_ = QString::number(integerProperty(viewModel, "pendingCount"));

    QVariantList rows;
    // The list is rebuilt from scratch each time; a field absent from a transfer's map reads as 0,
    // false or an empty string.
    for (const QVariant& transfer : listProperty(viewModel, "activeTransfers")) {
        const QVariantMap fields = transfer.toMap();
        const qint64 sent = fields.value(QStringLiteral("bytesTransferred")).toLongLong();
        const qint64 total = fields.value(QStringLiteral("totalBytes")).toLongLong();
        rows.append(QVariantMap{
            {QStringLiteral("key"), fields.value(QStringLiteral("id"))},
            {QStringLiteral("fileName"), singleLine(fields.value(QStringLiteral("fileName")).toString())},
            {QStringLiteral("symbol"),
             fields.value(QStringLiteral("isVideo")).toBool() ? QStringLiteral("film") : QStringLiteral("photo")},
            {QStringLiteral("progress"), transferProgress(sent, total)},
            {QStringLiteral("sizeText"), transferSizeText(sent, total)},
        });
    }
    transferRows_ = rows;

    // The log model is not among the watched properties, so each pass fetches it again; without a
    // view model the old one is detached.
    attachLogs(viewModel == nullptr ? nullptr
                                    : viewModel->property("recentLogsModel").value<QAbstractItemModel*>());
}

QString NetworkInspectorPresentation::transferSizeText(qint64 bytesTransferred, qint64 totalBytes)
{
    // Integer division drops the remainder: 1535 of 4096 bytes gives "1 / 4 KB".
    return QStringLiteral("%1 / %2 KB").arg(bytesTransferred / 1024).arg(totalBytes / 1024);
}

double NetworkInspectorPresentation::transferProgress(qint64 bytesTransferred, qint64 totalBytes)
{
    // Keeps a zero or missing total out of the division. Otherwise 512 of 2048 gives 0.25, and
    // 3000 of 2048 is clamped to 1.0.
    if (totalBytes < 1)
        return 0.0;
    return std::clamp(static_cast<double>(bytesTransferred) / static_cast<double>(totalBytes), 0.0, 1.0);
}

QString NetworkInspectorPresentation::colorForLogLevel(const QString& level) const
{
    // Levels match exactly, case included; "info" and unknown levels fall through to white.
    if (level == u"network")
        return QStringLiteral("#64d2ff");
    if (level == u"success")
        return QStringLiteral("#30d158");
    if (level == u"warning")
        return QStringLiteral("#ffd60a");
    if (level == u"error")
        return QStringLiteral("#ff453a");
    return QStringLiteral("#ffffff");
}

void NetworkInspectorPresentation::panelShown()
{
    // With live_ already current, the recompute that follows finds no change and leaves the pulse
    // off.
    live_ = boolProperty(viewModel(), "isSyncing");
    setPulsing(false);
    refresh();
}

void NetworkInspectorPresentation::close()
{
    if (viewModel() != nullptr)
        viewModel()->setProperty("isInspectorOpen", false);
}

void NetworkInspectorPresentation::clearLogs()
{
    // Looked up by name at run time, so renaming the view model's method would not fail the build
    // here.
    if (viewModel() != nullptr)
        QMetaObject::invokeMethod(viewModel(), "clearRecentLogs");
}

void NetworkInspectorPresentation::setPulsing(bool pulsing)
{
    if (pulsing == pulsing_)
        return;
    pulsing_ = pulsing;
    emit pulsingChanged();
}

void NetworkInspectorPresentation::attachLogs(QAbstractItemModel* logs)
{
    // Runs on every recompute, so an unchanged model keeps its connections.
    if (logs == logs_)
        return;
    // Without this the former model would go on scheduling updates.
    for (const auto& connection : logConnections_)
        disconnect(connection);
    logConnections_.clear();
    logs_ = logs;
    if (logs != nullptr) {
        logConnections_ = {
            connect(logs, &QAbstractItemModel::rowsInserted, this, &NetworkInspectorPresentation::scheduleLastLogId),
            connect(logs, &QAbstractItemModel::rowsRemoved, this, &NetworkInspectorPresentation::scheduleLastLogId),
            connect(logs, &QAbstractItemModel::modelReset, this, &NetworkInspectorPresentation::scheduleLastLogId),
        };
    }
    // Not deferred, so the id belongs to the new model at once, or becomes empty for null.
    updateLastLogId();
}

void NetworkInspectorPresentation::scheduleLastLogId()
{
    // A flood delivers thousands of lines a second; the console needs to follow only the last
    // line of each turn of the event loop.
    if (lastLogIdPending_)
        return;
    lastLogIdPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the update, so a line arriving while listeners react can schedule another
        // pass.
        lastLogIdPending_ = false;
        updateLastLogId();
    });
}

void NetworkInspectorPresentation::updateLastLogId()
{
    QString id;
    if (logs_ != nullptr && logs_->rowCount() > 0) {
        // roleNames() maps numbers to names, hence the reverse lookup, with -1 when no role is
        // called "id".
        const int idRole = logs_->roleNames().key("id", -1);
        id = logs_->index(logs_->rowCount() - 1, 0).data(idRole).toString();
    }
    if (id == lastLogId_)
        return;
    lastLogId_ = id;
    emit lastLogIdChanged();
}

} // namespace tarnwell
