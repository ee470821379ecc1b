/*
 * Picks a symbol, its tint and the visibility of an explanation from one cached flag. recompute()
 * copies the flag from the view model whenever its notify signal fires, and without a view model
 * it is false, which gives the "off" look.
 */
#include "StorageCleanupPresentation.h"

namespace tarnwell {

StorageCleanupPresentation::StorageCleanupPresentation(QObject* parent) : ViewPresentation(parent) {}

QString StorageCleanupPresentation::symbolName() const
{
    return enabled_ ? QStringLiteral("externaldrive.badge.checkmark") : QStringLiteral("externaldrive");
}

QString StorageCleanupPresentation::symbolTint() const
{
    return enabled_ ? QStringLiteral("accent") : QStringLiteral("secondaryText");
}

void StorageCleanupPresentation::watch(ViewModelWatch& watch, QObject* viewModel)
{
    watch.watch(viewModel, {"isAutoDeleteEnabled"}, this, "refresh()");
}

void StorageCleanupPresentation::recompute(const QObject* viewModel)
{
    enabled_ = boolProperty(viewModel, "isAutoDeleteEnabled");
}

} // namespace tarnwell
