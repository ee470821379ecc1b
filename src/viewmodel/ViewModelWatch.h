#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <initializer_list>

namespace tarnwell {

// The presentation objects of the window's views read the view model only through its published
// surface (the properties and commands QML sees), so they show exactly what a binding would.
// ViewModelWatch keeps the connections from a set of its notify signals to one slot of the
// presentation and drops them when the view model is replaced. Main thread only.
class ViewModelWatch {
public:
    // Connects the notify signal of every named property of `source` to `slot` (a normalised
    // signature, e.g. "recompute()") of `receiver`. Names `source` does not have are skipped.
    void watch(QObject* source, std::initializer_list<const char*> properties, QObject* receiver,
               const char* slot);
    void clear();

private:
    QList<QMetaObject::Connection> connections_;
};

// Reads of the view model's published properties; a missing object or property gives the empty
// value of the type.
qint64 integerProperty(const QObject* source, const char* name);
bool boolProperty(const QObject* source, const char* name);
QString textProperty(const QObject* source, const char* name);
QVariantList listProperty(const QObject* source, const char* name);

// A data text made fit for one line of a control: line and paragraph breaks become spaces.
QString singleLine(QString text);

} // namespace tarnwell
