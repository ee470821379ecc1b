#pragma once

#include "ViewModelWatch.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tarnwell {

// Base of the presentation objects of the window's cards: holds the view model a view binds,
// recomputes the view's derived values whenever one of the watched properties is assigned, and
// announces them with one `changed` signal. Main thread only.
class ViewPresentation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* viewModel READ viewModel WRITE setViewModel NOTIFY viewModelChanged)

public:
    QObject* viewModel() const { return viewModel_; }
    void setViewModel(QObject* viewModel);

signals:
    void viewModelChanged();
    void changed();

protected:
    explicit ViewPresentation(QObject* parent) : QObject(parent) {}
    // Connects the notify signals the derived values depend on to `refresh()`.
    virtual void watch(ViewModelWatch& watch, QObject* viewModel) = 0;
    // Reads the view model (null before it is set) into the derived values.
    virtual void recompute(const QObject* viewModel) = 0;

    // Runs `task` on the view model one turn of the event loop later (skipped when the view model
    // is gone by then): the control that started it does not wait.
    void later(std::function<void(QObject* viewModel)> task);

protected slots:
    void refresh();

private:
    QPointer<QObject> viewModel_;
    ViewModelWatch watch_;
};

// The view model's optional texts with absence told apart from an empty text (the QML property
// reads empty for both). Another object gives its text property, empty meaning absent.
std::optional<QString> errorMessageOf(const QObject* viewModel);
std::optional<QString> userEmailOf(const QObject* viewModel);

} // namespace tarnwell
