#pragma once

#include "ViewPresentation.h"

#include <QString>
#include <QVariantList>

namespace tarnwell {

// What the quarantine review sheet shows and does: the category rows in the view model's order,
// the date row and question while date-less items exist, the user's date choice (raw values of
// DateFallbackMode, "fileSaveDate" at every presentation) and the re-queue count on the button.
// Main thread only.
class QuarantineReviewPresentation : public ViewPresentation {
    Q_OBJECT
    Q_PROPERTY(QString dateFallbackMode READ dateFallbackMode WRITE setDateFallbackMode NOTIFY changed)
    // {raw, label} in the order of the radio group.
    Q_PROPERTY(QVariantList dateFallbackOptions READ dateFallbackOptions CONSTANT)
    // One map per failure category: key, symbol, title, detail, countText.
    Q_PROPERTY(QVariantList categoryRows READ categoryRows NOTIFY changed)
    Q_PROPERTY(bool showsDateQuestion READ showsDateQuestion NOTIFY changed)
    Q_PROPERTY(QString dateCountText READ dateCountText NOTIFY changed)
    Q_PROPERTY(qint64 requeueCount READ requeueCount NOTIFY changed)
    Q_PROPERTY(QString requeueButtonText READ requeueButtonText NOTIFY changed)

public:
    explicit QuarantineReviewPresentation(QObject* parent = nullptr);

    QString dateFallbackMode() const { return dateFallbackMode_; }
    // Unknown texts are ignored.
    void setDateFallbackMode(const QString& mode);
    QVariantList dateFallbackOptions() const;
    QVariantList categoryRows() const { return categoryRows_; }
    bool showsDateQuestion() const { return dateUnresolvedCount_ >= 1; }
    QString dateCountText() const { return QString::number(dateUnresolvedCount_); }
    qint64 requeueCount() const;
    QString requeueButtonText() const;

    // A new presentation of the sheet: the choice starts again at "fileSaveDate".
    Q_INVOKABLE void reset();
    // "Yeniden Sıraya Ekle": re-queue with the current choice, then close the sheet.
    Q_INVOKABLE void requeue();
    // "İptal": close the sheet, nothing else.
    Q_INVOKABLE void dismiss();

protected:
    void watch(ViewModelWatch& watch, QObject* viewModel) override;
    void recompute(const QObject* viewModel) override;

private:
    QString dateFallbackMode_;
    QVariantList categoryRows_;
    qint64 failedCount_ = 0;
    qint64 dateUnresolvedCount_ = 0;
};

} // namespace tarnwell
