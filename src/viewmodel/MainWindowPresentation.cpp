/*
 * Derives the main window's theme, error banner flag and pre-sync texts from the view model. A
 * watched property change or a new desktop appearance leads to refresh, and recompute then
 * rewrites the stored values as a group. The theme picker's rows are fixed and need no view model.
 */
#include "MainWindowPresentation.h"

#include "MenuBarViewModel.h"

#include <QVariantMap>

namespace tarnwell {

MainWindowPresentation::MainWindowPresentation(QObject* parent) : ViewPresentation(parent)
{
    // Fills the texts and flags before a view model is attached, so the getters never return
    // unformatted members.
    recompute(nullptr);
}

void MainWindowPresentation::setSystemDark(bool dark)
{
    // Returning early on an equal value avoids a needless signal and refresh.
    if (dark == systemDark_)
        return;
    systemDark_ = dark;
    emit systemDarkChanged();
    // The dark flag depends on systemDark_ too, which is not a watched view model property.
    refresh();
}

QVariantList MainWindowPresentation::themeOptions()
{
    struct Option {
        AppTheme theme;
        const char* symbol;
    };
    static const Option options[] = {
        {AppTheme::system, "circle.lefthalf.filled"},
        {AppTheme::light, "sun.max.fill"},
        {AppTheme::dark, "moon.fill"},
    };
    QVariantList rows;
    for (const Option& option : options) {
        rows.append(QVariantMap{{QStringLiteral("raw"), appThemeRawValue(option.theme)},
                                {QStringLiteral("label"), appThemeDisplayName(option.theme)},
                                {QStringLiteral("symbol"), QString::fromLatin1(option.symbol)}});
    }
    return rows;
}

void MainWindowPresentation::watch(ViewModelWatch& watch, QObject* viewModel)
{
    // The theme is watched as appTheme although recompute reads appThemeRawValue: both come from
    // the one field that setAppTheme writes.
    watch.watch(viewModel,
                {"appTheme", "errorMessage", "preSync20kTargetAlbumName", "preSync20kNextPartName",
                 "preSync20kCurrentCount", "preSync20kPendingCount"},
                this, "refresh()");
}

void MainWindowPresentation::recompute(const QObject* viewModel)
{
    const QString theme = textProperty(viewModel, "appThemeRawValue");
    // "light" gives false on a dark desktop and "dark" gives true on a light one; other texts
    // follow the desktop.
    dark_ = theme == appThemeRawValue(AppTheme::dark) || (theme != appThemeRawValue(AppTheme::light) && systemDark_);
    showsErrorBanner_ = errorMessageOf(viewModel).has_value();
    // The counts go in as plain digits, without grouping.
    preSyncMessage_ = QStringLiteral("Seçili albümünüz (%1) şu an %2 öğe içeriyor. Eklenecek %3 öğe ile 20.000 "
                                     "kapasitesi aşılacaktır.")
                          .arg(textProperty(viewModel, "preSync20kTargetAlbumName"),
                               QString::number(integerProperty(viewModel, "preSync20kCurrentCount")),
                               QString::number(integerProperty(viewModel, "preSync20kPendingCount")));
    preSyncRolloverTitle_ = QStringLiteral("Yeni Albüm (%1) Oluştur ve Devam Et")
                                .arg(textProperty(viewModel, "preSync20kNextPartName"));
}

} // namespace tarnwell
