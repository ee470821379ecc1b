#pragma once

#include "ViewPresentation.h"

#include <QString>

namespace tarnwell {

// The new-album popover's own state: whether it is shown and the title typed so far. A popover
// closed by a click outside keeps the text for its next opening; "Vazgeç" and a submission clear
// it. Main thread only.
class NewAlbumPopoverPresentation : public ViewPresentation {
    Q_OBJECT
    Q_PROPERTY(bool showing READ showing WRITE setShowing NOTIFY showingChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // False while the title, trimmed of blanks and line breaks at both ends, is empty.
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY titleChanged)

public:
    explicit NewAlbumPopoverPresentation(QObject* parent = nullptr);

    bool showing() const { return showing_; }
    void setShowing(bool showing);
    QString title() const { return title_; }
    void setTitle(const QString& title);
    bool canSubmit() const;

    // "Vazgeç": clear the title, then close.
    Q_INVOKABLE void cancel();
    // Return or "Oluştur ve Seç": with a non-blank title, clear it, close and create the album
    // under the trimmed title; with a blank one, nothing happens.
    Q_INVOKABLE void submit();

signals:
    void showingChanged();
    void titleChanged();

protected:
    void watch(ViewModelWatch&, QObject*) override {}
    void recompute(const QObject*) override {}

private:
    bool showing_ = false;
    QString title_;
};

} // namespace tarnwell
