/*
 * Keeps the account line in step with the view model's userEmail, as a single line of text.
 */
#include "AccountCardPresentation.h"

namespace tarnwell {

AccountCardPresentation::AccountCardPresentation(QObject* parent) : ViewPresentation(parent)
{
    // Gives the line a value before a view model is set.
    recompute(nullptr);
}

void AccountCardPresentation::watch(ViewModelWatch& watch, QObject* viewModel)
{
    watch.watch(viewModel, {"userEmail"}, this, "refresh()");
}

void AccountCardPresentation::recompute(const QObject* viewModel)
{
    accountLine_ = singleLine(userEmailOf(viewModel).value_or(QStringLiteral("Google Hesabı")));
}

} // namespace tarnwell
