/*
 * Ties a presentation object to a replaceable view model. setViewModel() moves the watched
 * connections to the new object, and each refresh() runs the subclass's recompute() before
 * emitting changed(), so bindings read finished values.
 */
#include "ViewPresentation.h"

#include "MenuBarViewModel.h"

#include <QMetaObject>

namespace tarnwell {
namespace {

std::optional<QString> optionalText(const QObject* viewModel, const char* name,
                                    const std::optional<QString>& (MenuBarViewModel::*typed)() const)
{
    // The typed getter can tell an empty text from none. Other objects offer just the property,
    // where empty has to count as none.
    if (const auto* model = qobject_cast<const MenuBarViewModel*>(viewModel))
        return (model->*typed)();
    const QString text = textProperty(viewModel, name);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

std::optional<QString> errorMessageOf(const QObject* viewModel)
{
    return optionalText(viewModel, "errorMessage", &MenuBarViewModel::errorMessageValue);
}

std::optional<QString> userEmailOf(const QObject* viewModel)
{
    return optionalText(viewModel, "userEmail", &MenuBarViewModel::userEmailValue);
}

void ViewPresentation::setViewModel(QObject* viewModel)
{
    if (viewModel == viewModel_)
        return;
    // Dropped first, so the replaced object can no longer trigger refresh().
    watch_.clear();
    viewModel_ = viewModel;
    if (viewModel != nullptr)
        watch(watch_, viewModel);
    emit viewModelChanged();
    refresh();
}

void ViewPresentation::refresh()
{
    recompute(viewModel_);
    emit changed();
}

void ViewPresentation::later(std::function<void(QObject* viewModel)> task)
{
    QMetaObject::invokeMethod(
        this,
        [target = viewModel_, task = std::move(task)] {
            if (!target.isNull())
                task(target);
        },
        Qt::QueuedConnection);
}

} // namespace tarnwell
