/*
 * Keeps a popover's open flag and typed title, and passes the trimmed title to the view model on
 * submission.
 */
#include "NewAlbumPopoverPresentation.h"

#include <QMetaObject>

namespace tarnwell {

NewAlbumPopoverPresentation::NewAlbumPopoverPresentation(QObject* parent) : ViewPresentation(parent) {}

void NewAlbumPopoverPresentation::setShowing(bool showing)
{
    // Notifies on real changes only, so a two-way binding settles instead of looping.
    if (showing == showing_)
        return;
    showing_ = showing;
    emit showingChanged();
}

void NewAlbumPopoverPresentation::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    emit titleChanged();
}

bool NewAlbumPopoverPresentation::canSubmit() const
{
    return !title_.trimmed().isEmpty();
}

void NewAlbumPopoverPresentation::cancel()
{
    setTitle(QString());
    setShowing(false);
}

void NewAlbumPopoverPresentation::submit()
{
    const QString trimmed = title_.trimmed();
    if (trimmed.isEmpty())
        return;
    // This empties title_, which is why the trimmed copy is taken first; clearing and closing
    // happen even without a view model.
    setTitle(QString());
    setShowing(false);
    if (viewModel() != nullptr)
        QMetaObject::invokeMethod(viewModel(), "createGoogleAlbum", Q_ARG(QString, trimmed));
}

} // namespace tarnwell
