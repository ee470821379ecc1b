/*
 * Connects an object's property notifications to a slot by name, and reads its properties with
 * defaults for a null object. watch() looks everything up in the meta-object at run time and
 * stores each connection, so clear() can undo exactly those and leave others on the same objects
 * alone. singleLine() prepares texts for display.
 */
#include "ViewModelWatch.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace tarnwell {

void ViewModelWatch::watch(QObject* source, std::initializer_list<const char*> properties,
                           QObject* receiver, const char* slot)
{
    if (source == nullptr)
        return;
    const QMetaObject* sourceMeta = source->metaObject();
    const QMetaObject* receiverMeta = receiver->metaObject();
    // The lookup compares the signature as text, so a slot that is misspelt or not normalised is
    // not found and nothing gets connected.
    const QMetaMethod method = receiverMeta->method(receiverMeta->indexOfSlot(slot));
    QList<int> connected;  // several derived properties share one notify signal
    for (const char* name : properties) {
        const int index = sourceMeta->indexOfProperty(name);
        if (index < 0)
            continue;
        const QMetaProperty property = sourceMeta->property(index);
        // A constant property has no signal to connect. Skipping repeated signals makes one
        // emission run the slot once, but only within this call, as the list is local.
        if (!property.hasNotifySignal() || connected.contains(property.notifySignalIndex()))
            continue;
        connected.append(property.notifySignalIndex());
        connections_.append(QObject::connect(source, property.notifySignal(), receiver, method));
    }
}

void ViewModelWatch::clear()
{
    for (const auto& connection : connections_)
        QObject::disconnect(connection);
    connections_.clear();
}

qint64 integerProperty(const QObject* source, const char* name)
{
    return source == nullptr ? 0 : source->property(name).toLongLong();
}

bool boolProperty(const QObject* source, const char* name)
{
    return source != nullptr && source->property(name).toBool();
}

QString textProperty(const QObject* source, const char* name)
{
    return source == nullptr ? QString() : source->property(name).toString();
}

QVariantList listProperty(const QObject* source, const char* name)
{
    return source == nullptr ? QVariantList() : source->property(name).toList();
}

QString singleLine(QString text)
{
    // Each break is replaced one for one, so the length stays the same and "\r\n" becomes two
    // spaces.
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator
            || c == u'\u0085' || c == u'\v' || c == u'\f')
            c = u' ';
    }
    return text;
}

} // namespace tarnwell
