#pragma once

#include "core/AppLogger.h"

#include <QAbstractListModel>

#include <cstddef>
#include <mutex>
#include <vector>

namespace tarnwell {

// The log entries of the network inspector as a list model (roles id, timestamp, message,
// level), kept in step with the view model's recentLogs: rows are appended at the end and the
// oldest removed from the front, so a view keeps its rows while the log streams; only clearing
// resets the model. Main thread only.
class RecentLogsModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, TimestampRole, MessageRole, LevelRole };

    explicit RecentLogsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // One insertion of all `entries` at the end.
    void append(const std::vector<LogEntry>& entries);
    void append(const LogEntry& entry);
    // One removal of the `count` oldest rows.
    void removeFirst(std::size_t count = 1);
    // Replaces every row (a reset).
    void reset(const std::vector<LogEntry>& entries);

private:
    std::vector<LogEntry> entries_;
};

// The entries logged on any thread since the main thread last took them, handed over as one
// batch per turn of the main loop. Only the newest `capacity` are kept: older ones would be
// dropped from the view's list at once anyway.
class LogInbox {
public:
    explicit LogInbox(std::size_t capacity) : capacity_(capacity) {}

    // Adds the entry. True when the inbox was empty: the caller schedules one take() then.
    bool put(const LogEntry& entry);
    // The entries in the order they were put, at most `capacity`.
    std::vector<LogEntry> take();

private:
    const std::size_t capacity_;
    std::mutex mutex_;  // guards pending_
    std::vector<LogEntry> pending_;
};

// How many of the `current` oldest entries of a list kept at `capacity` go when `added` new ones
// (at most `capacity`) join it.
std::size_t overflowCount(std::size_t current, std::size_t added, std::size_t capacity);

// The entry as the view model's lists show it: id (text), timestamp (QDateTime), message, level
// ("info", "network", "success", "warning", "error").
QVariantMap logEntryMap(const LogEntry& entry);
QString logLevelName(LogLevel level);

} // namespace tarnwell
