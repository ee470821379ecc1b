/*
 * Turns the view model's quarantine state into values a sheet can bind to, and sends the user's
 * decision back. The notify signals connected in watch() lead to recompute(), which copies the
 * category rows and two counts into members that the getters read. The chosen date mode is the one
 * piece of state held here alone, so a refresh leaves it as it is. requeue() hands that mode to
 * the view model and then closes the sheet through dismiss().
 */
#include "QuarantineReviewPresentation.h"

#include <QVariantMap>

namespace tarnwell {
namespace {

const QString kFileSaveDate = QStringLiteral("fileSaveDate");
const QString kToday = QStringLiteral("today");
const QString kStrictNone = QStringLiteral("strictNone");

} // namespace

QuarantineReviewPresentation::QuarantineReviewPresentation(QObject* parent)
    : ViewPresentation(parent), dateFallbackMode_(kFileSaveDate)
{
}

void QuarantineReviewPresentation::watch(ViewModelWatch& watch, QObject* viewModel)
{
    watch.watch(viewModel, {"failedCategorySummaries", "failedCount", "dateUnresolvedCount"}, this, "refresh()");
}

void QuarantineReviewPresentation::setDateFallbackMode(const QString& mode)
{
    // The raw text goes to the view model unchanged in requeue(), so nothing but these three
    // values may be stored.
    if (mode != kFileSaveDate && mode != kToday && mode != kStrictNone)
        return;
    dateFallbackMode_ = mode;
    emit changed();
}

QVariantList QuarantineReviewPresentation::dateFallbackOptions() const
{
    auto option = [](const QString& raw, const QString& label) {
        return QVariantMap{{QStringLiteral("raw"), raw}, {QStringLiteral("label"), label}};
    };
    return {option(kFileSaveDate, QStringLiteral("Mac'e Kayıt Tarihini Kullan (Önerilen - Kronoloji Korunur)")),
            option(kToday, QStringLiteral("Bugünün Tarihini Kullan")),
            option(kStrictNone, QStringLiteral("Karantinada Bırak (Yükleme)"))};
}

qint64 QuarantineReviewPresentation::requeueCount() const
{
    // Under strictNone the items without a date stay behind and are not counted. With 3 failed and
    // 2 undated items the count is 3 in that mode and 5 in the other two.
    return failedCount_ + (dateFallbackMode_ == kStrictNone ? 0 : dateUnresolvedCount_);
}

QString QuarantineReviewPresentation::requeueButtonText() const
{
    return QStringLiteral("Yeniden Sıraya Ekle (%1)").arg(requeueCount());
}

void QuarantineReviewPresentation::recompute(const QObject* viewModel)
{
    QVariantList rows;
    for (const QVariant& summary : listProperty(viewModel, "failedCategorySummaries")) {
        const QVariantMap fields = summary.toMap();
        // The key keeps the category name exactly as delivered, while the title shown is flattened
        // to one line.
        rows.append(QVariantMap{
            {QStringLiteral("key"), fields.value(QStringLiteral("categoryName"))},
            {QStringLiteral("symbol"), fields.value(QStringLiteral("systemImage"))},
            {QStringLiteral("title"), singleLine(fields.value(QStringLiteral("categoryName")).toString())},
            {QStringLiteral("detail"), singleLine(fields.value(QStringLiteral("explanation")).toString())},
            {QStringLiteral("countText"), QString::number(fields.value(QStringLiteral("count")).toLongLong())},
        });
    }
    categoryRows_ = rows;
    failedCount_ = integerProperty(viewModel, "failedCount");
    dateUnresolvedCount_ = integerProperty(viewModel, "dateUnresolvedCount");
}

void QuarantineReviewPresentation::reset()
{
    setDateFallbackMode(kFileSaveDate);
}

void QuarantineReviewPresentation::requeue()
{
    if (viewModel() == nullptr)
        return;
    // The command is called by name, so its name and QString parameter must match an invokable
    // method of the view model.
    QMetaObject::invokeMethod(viewModel(), "retryQuarantinedItems", Q_ARG(QString, dateFallbackMode_));
    dismiss();
}

void QuarantineReviewPresentation::dismiss()
{
    if (viewModel() != nullptr)
        viewModel()->setProperty("showQuarantineSheet", false);
}

} // namespace tarnwell
