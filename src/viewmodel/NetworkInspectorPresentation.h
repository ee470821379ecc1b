#pragma once

#include "ViewPresentation.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QString>
#include <QVariantList>

namespace tarnwell {

// What the network inspector shows beside the view model's own texts: the live badge, the upload
// rows, the telemetry values, the console's line colours and the line the console follows.
// Main thread only.
class NetworkInspectorPresentation : public ViewPresentation {
    Q_OBJECT

    Q_PROPERTY(bool live READ live NOTIFY changed)
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY changed)
    Q_PROPERTY(qreal dotOpacity READ dotOpacity NOTIFY changed)
    // True from a change to syncing seen while the panel is shown until the change back to idle.
    Q_PROPERTY(bool pulsing READ pulsing NOTIFY pulsingChanged)

    Q_PROPERTY(QString latencyText READ latencyText NOTIFY changed)
    Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)
    Q_PROPERTY(QString sessionText READ sessionText NOTIFY changed)
    // One map per transfer, in the view model's order: key, fileName, symbol, progress (0...1), sizeText.
    Q_PROPERTY(QVariantList transferRows READ transferRows NOTIFY changed)

    // The id of the console's last line, "" when it is empty. It changes whenever a new line
    // arrives, also when the list keeps its length (the oldest line dropped), so the console
    // follows it rather than the count. Notified at most once per turn of the event loop.
    Q_PROPERTY(QString lastLogId READ lastLogId NOTIFY lastLogIdChanged)

public:
    explicit NetworkInspectorPresentation(QObject* parent = nullptr);

    bool live() const { return live_; }
    QString badgeText() const;
    qreal dotOpacity() const { return live_ ? 1.0 : 0.5; }
    bool pulsing() const { return pulsing_; }
    QString latencyText() const { return latencyText_; }
    QString pendingText() const { return pendingText_; }
    QString sessionText() const;
    QVariantList transferRows() const { return transferRows_; }
    QString lastLogId() const { return lastLogId_; }

    // The colour of a console line of the given level ("info", "network", ...), as a colour name.
    Q_INVOKABLE QString colorForLogLevel(const QString& level) const;
    // The panel has just been shown: a run already going shows live without pulsing.
    Q_INVOKABLE void panelShown();
    Q_INVOKABLE void close();
    Q_INVOKABLE void clearLogs();

    // "%lld / %lld KB" for one transfer, and its progress clamped to 0...1.
    static QString transferSizeText(qint64 bytesTransferred, qint64 totalBytes);
    static double transferProgress(qint64 bytesTransferred, qint64 totalBytes);

signals:
    void pulsingChanged();
    void lastLogIdChanged();

protected:
    void watch(ViewModelWatch& watch, QObject* viewModel) override;
    void recompute(const QObject* viewModel) override;

private:
    void setPulsing(bool pulsing);
    void attachLogs(QAbstractItemModel* logs);
    void scheduleLastLogId();
    void updateLastLogId();

    QPointer<QAbstractItemModel> logs_;
    QList<QMetaObject::Connection> logConnections_;

    bool live_ = false;
    bool pulsing_ = false;
    QString latencyText_;
    QString pendingText_;
    QVariantList transferRows_;
    QString lastLogId_;
    bool lastLogIdPending_ = false;
};

} // namespace tarnwell
