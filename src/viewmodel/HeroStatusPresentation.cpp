/*
 * Turns the sync figures into the texts, symbols and tint names of the status card. recompute
 * reads the view model into a HeroStatusInput, and describeHeroStatus builds the complete look
 * from that input alone. Within it describeState has to run first, because describeSymbol reuses
 * the title, icon and tint it chose. The button works in the other direction, through startOrStop.
 */
#include "HeroStatusPresentation.h"

#include <QMetaObject>

namespace tarnwell {
namespace {

const QString kGreen = QStringLiteral("green");
const QString kOrange = QStringLiteral("orange");
const QString kAccent = QStringLiteral("accent");
const QString kRed = QStringLiteral("red");
const QString kPrimary = QStringLiteral("primaryText");

const QString kReadySubtitle = QStringLiteral("Google Photos ile senkronizasyona hazır");

// Picks the first case that fits. Syncing, success and warning win over the pending count; any
// other state is described by the count alone. With 12 items pending, "warning" still shows the
// warning, while an unlisted state shows "12 Öğe Bekliyor".
void describeState(const HeroStatusInput& input, HeroStatusLook& look)
{
    if (input.syncState == u"syncing") {
        look.title = QStringLiteral("Eşitleme Devam Ediyor");
        look.subtitle = QStringLiteral("Dosyalar Google Photos'a güvenle yükleniyor");
        look.iconName = QStringLiteral("arrow.triangle.2.circlepath");
        look.statusTint = kAccent;
        look.badgeText = QStringLiteral("Eşitleniyor");
        return;
    }
    if (input.syncState == u"success") {
        look.title = QStringLiteral("Eşitleme Tamamlandı");
        look.subtitle = QStringLiteral("Tüm anılarınız bulutta güncel");
        look.iconName = QStringLiteral("checkmark.circle.fill");
        look.statusTint = kGreen;
        look.badgeText = QStringLiteral("Başarılı");
        return;
    }
    if (input.syncState == u"warning") {
        look.title = QStringLiteral("Eşitleme Uyarısı");
        // The fallback text stands in only for an absent message; an empty one would be shown as
        // it is.
        look.subtitle = input.errorMessage.value_or(QStringLiteral("Lütfen bağlantıyı ve ayarları kontrol edin"));
        look.iconName = QStringLiteral("exclamationmark.triangle.fill");
        look.statusTint = kOrange;
        look.badgeText = QStringLiteral("Uyarı");
        return;
    }
    look.subtitle = kReadySubtitle;
    // Tested as "below 1", so a negative count would also read as up to date.
    if (input.pendingCount < 1) {
        look.title = QStringLiteral("Arşiviniz Güncel ve Güvende");
        look.iconName = QStringLiteral("checkmark.circle.fill");
        look.statusTint = kGreen;
        look.badgeText = QStringLiteral("Güncel");
        return;
    }
    look.title = QString::number(input.pendingCount) + QStringLiteral(" Öğe Bekliyor");
    look.iconName = QStringLiteral("clock.arrow.2.circlepath");
    look.statusTint = kOrange;
    look.badgeText = QStringLiteral("Bekliyor");
}

// Needs the look as describeState left it. A running or finished sync gets the large symbol in its
// own tint; the other states get the smaller one in the state's tint.
void describeSymbol(const HeroStatusInput& input, HeroStatusLook& look)
{
    look.symbolName = look.iconName;
    if (input.syncState == u"syncing") {
        look.symbolSize = 42;
        look.symbolTint = kAccent;
        look.symbolTurns = true;
        look.showsPercentage = true;
        look.percentageText = QString::number(input.syncProgressPercentage) + QLatin1Char('%');
    } else if (input.syncState == u"success") {
        look.symbolSize = 42;
        look.symbolTint = kGreen;
    } else {
        look.symbolSize = 30;
        look.symbolTint = look.statusTint;
    }
    // The spoken label goes by isSyncing while the picture above goes by syncState. When nothing
    // runs, the title is read out.
    look.symbolAccessibleLabel = input.isSyncing
        ? QStringLiteral("Eşitleme ilerlemesi yüzde ") + QString::number(input.syncProgressPercentage)
        : look.title;
}

// Success keeps the progress area visible with a full bar and hides the counts, whatever the
// figures say.
void describeProgress(const HeroStatusInput& input, HeroStatusLook& look)
{
    const bool success = input.syncState == u"success";
    look.showsProgress = input.isSyncing || success;
    look.progressCaption = success ? QStringLiteral("Eşitleme tamamlandı") : QStringLiteral("Yükleme ilerlemesi");
    look.showsProgressCounts = !success;
    look.progressCountsText = QString::number(input.syncCompletedCount) + QStringLiteral(" / ")
        + QString::number(input.syncTotalCount);
    // Clamped so that the bar cannot leave its track: 1.2 becomes 1.0 and -0.1 becomes 0. After
    // success a leftover 0.4 still gives 1.0.
    look.progressBarFraction = success ? 1.0 : qBound(0.0, input.syncProgressFraction, 1.0);
    look.progressTint = success ? kGreen : kAccent;
    look.progressAccessibleLabel = success
        ? QStringLiteral("Eşitleme tamamlandı")
        : QStringLiteral("Yükleme ilerlemesi, yüzde ") + QString::number(input.syncProgressPercentage);
}

} // namespace

HeroStatusLook describeHeroStatus(const HeroStatusInput& input)
{
    HeroStatusLook look;
    describeState(input, look);
    describeSymbol(input, look);
    describeProgress(input, look);

    look.pendingCountText = QString::number(input.pendingCount);
    look.pendingTint = input.pendingCount < 1 ? kPrimary : kOrange;

    // Text, symbol and tint follow isSyncing, the same property startOrStop tests, so the button
    // names the action it takes.
    look.buttonText = input.isSyncing ? QStringLiteral("Eşitlemeyi Durdur") : QStringLiteral("Şimdi Eşitle");
    look.buttonSymbol = input.isSyncing ? QStringLiteral("stop.fill") : QStringLiteral("arrow.triangle.2.circlepath");
    look.buttonTint = input.isSyncing ? kRed : kAccent;
    look.buttonEnabled = input.isSignedIn;

    // Failed and undated items count together: 2 failed and 3 undated give 5, and the link appears
    // from 1 upwards.
    const qint64 heldBack = input.failedCount + input.dateUnresolvedCount;
    look.showsReviewLink = heldBack >= 1;
    look.reviewLinkText = QString::number(heldBack) + QStringLiteral(" öğe inceleme bekliyor");
    return look;
}

HeroStatusPresentation::HeroStatusPresentation(QObject* parent) : ViewPresentation(parent)
{
    // Gives the bindings a complete look before any view model has been read.
    look_ = describeHeroStatus({});
}

void HeroStatusPresentation::watch(ViewModelWatch& watch, QObject* viewModel)
{
    // The names watched differ a little from those read: the state is watched as syncState but
    // read as syncStateName, and the progress fraction is read along with the rest in recompute.
    watch.watch(viewModel,
                {"syncState", "isSyncing", "pendingCount", "failedCount", "dateUnresolvedCount", "errorMessage",
                 "syncCompletedCount", "syncTotalCount", "syncProgressPercentage", "isSignedIn"},
                this, "refresh()");
}

void HeroStatusPresentation::recompute(const QObject* viewModel)
{
    HeroStatusInput input;
    input.syncState = textProperty(viewModel, "syncStateName");
    input.isSyncing = boolProperty(viewModel, "isSyncing");
    input.pendingCount = integerProperty(viewModel, "pendingCount");
    input.failedCount = integerProperty(viewModel, "failedCount");
    input.dateUnresolvedCount = integerProperty(viewModel, "dateUnresolvedCount");
    input.errorMessage = errorMessageOf(viewModel);
    input.syncCompletedCount = integerProperty(viewModel, "syncCompletedCount");
    input.syncTotalCount = integerProperty(viewModel, "syncTotalCount");
    input.syncProgressPercentage = integerProperty(viewModel, "syncProgressPercentage");
    // Without a view model, or without such a property, the fraction is 0.
    input.syncProgressFraction = viewModel == nullptr ? 0.0 : viewModel->property("syncProgressFraction").toDouble();
    input.isSignedIn = boolProperty(viewModel, "isSignedIn");
    look_ = describeHeroStatus(input);
}

void HeroStatusPresentation::startOrStop()
{
    // isSyncing is read inside the callback, so the choice between stopping and starting goes by
    // the state when it runs, not by the text the button last showed.
    later([](QObject* viewModel) {
        QMetaObject::invokeMethod(viewModel, boolProperty(viewModel, "isSyncing") ? "stopSync" : "triggerSync");
    });
}

} // namespace tarnwell
