/*
 * Holds log entries for a list view and collects entries from other threads until they are taken.
 * LogInbox guards its pending entries with a mutex: put() reports when a take() has to be
 * scheduled, and take() empties the inbox in one batch. The model has no lock and announces each
 * change to its views before and after touching its rows. overflowCount() works out how many old
 * rows have to go when a batch joins a list of limited size.
 */
#include "viewmodel/RecentLogsModel.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>

namespace tarnwell {

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::info: return QStringLiteral("info");
    case LogLevel::network: return QStringLiteral("network");
    case LogLevel::success: return QStringLiteral("success");
    case LogLevel::warning: return QStringLiteral("warning");
    case LogLevel::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enumerators, which is then shown as info.
    return QStringLiteral("info");
}

namespace {

QDateTime toDateTime(Clock::TimePoint time) {
    // Anything finer than a millisecond is cut off, since QDateTime holds no more.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

} // namespace

QVariantMap logEntryMap(const LogEntry& entry) {
    return {
        {QStringLiteral("id"), QString::fromStdString(entry.id)},
        {QStringLiteral("timestamp"), toDateTime(entry.timestamp)},
        {QStringLiteral("message"), QString::fromStdString(entry.message)},
        {QStringLiteral("level"), logLevelName(entry.level)},
    };
}

RecentLogsModel::RecentLogsModel(QObject* parent) : QAbstractListModel(parent) {}

int RecentLogsModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent has zero rows.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant RecentLogsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const LogEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return QString::fromStdString(entry.id);
    case TimestampRole: return toDateTime(entry.timestamp);
    case Qt::DisplayRole:
    case MessageRole: return QString::fromStdString(entry.message);
    case LevelRole: return logLevelName(entry.level);
    default: return {};
    }
}

QHash<int, QByteArray> RecentLogsModel::roleNames() const {
    return {{IdRole, "id"}, {TimestampRole, "timestamp"}, {MessageRole, "message"}, {LevelRole, "level"}};
}

void RecentLogsModel::append(const std::vector<LogEntry>& entries) {
    if (entries.empty()) return;
    const int first = rowCount();
    // Qt wants the last row inclusive: 2 entries added to 3 rows announce rows 3 to 4. An empty
    // batch would give a last row before the first, hence the return above.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(entries.size()) - 1);
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    endInsertRows();
}

void RecentLogsModel::append(const LogEntry& entry) { append(std::vector<LogEntry>{entry}); }

void RecentLogsModel::removeFirst(std::size_t count) {
    // Asking for more rows than exist removes them all instead of erasing past the end.
    count = std::min(count, entries_.size());
    if (count == 0) return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(count) - 1);
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count));
    endRemoveRows();
}

void RecentLogsModel::reset(const std::vector<LogEntry>& entries) {
    beginResetModel();
    entries_ = entries;
    endResetModel();
}

bool LogInbox::put(const LogEntry& entry) {
    std::lock_guard lock(mutex_);
    // Read before the push, so only the first entry after a take() returns true and one take() is
    // scheduled per batch.
    const bool wasEmpty = pending_.empty();
    // Trimmed in steps of `capacity`, so a flood costs no shifting per entry.
    if (pending_.size() >= 2 * capacity_)
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(capacity_));
    pending_.push_back(entry);
    return wasEmpty;
}

std::vector<LogEntry> LogInbox::take() {
    std::vector<LogEntry> taken;
    {
        std::lock_guard lock(mutex_);
        // The swap keeps the lock short: trimming the batch happens after it is released, while
        // other threads can already log again.
        taken.swap(pending_);
    }
    // put() lets up to twice the capacity gather, so the final cut is made here. With a capacity
    // of 100 and 150 pending entries, the oldest 50 go.
    if (taken.size() > capacity_)
        taken.erase(taken.begin(), taken.end() - static_cast<std::ptrdiff_t>(capacity_));
    return taken;
}

std::size_t overflowCount(std::size_t current, std::size_t added, std::size_t capacity) {
    // The subtraction runs only when the sum exceeds the capacity, so the unsigned result can't
    // wrap. With 98 current, 5 added and a capacity of 100, 3 go; with 2 current and 100 added,
    // the limit is the 2 that exist.
    return current + added > capacity ? std::min(current, current + added - capacity) : 0;
}

} // namespace tarnwell
