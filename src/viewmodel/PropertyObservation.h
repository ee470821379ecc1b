#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <type_traits>
#include <utility>

namespace tarnwell {

// Whether a subscription starts with the value the property holds when it subscribes.
enum class FirstValue { deliver, skip };

// Subscribes `handler` to a property of `source`: the current value first (unless `first` is
// skip), then the value of every assignment, repeated values included. Every value is read at
// the moment it is published and delivered queued to `context`'s thread (one turn of its loop
// later), in order. Ends when `source` or `context` is destroyed or the connection is broken.
//
//   observeProperty(viewModel, &MenuBarViewModel::syncState, &MenuBarViewModel::syncStateChanged,
//                   this, [this](SyncVisualState state) { animator.show(state); });
template <typename Source, typename Getter, typename Signal, typename Handler>
QMetaObject::Connection observeProperty(Source* source, Getter getter, Signal changed, QObject* context,
                                        Handler handler, FirstValue first = FirstValue::deliver) {
    using Value = std::decay_t<std::invoke_result_t<Getter, Source*>>;
    auto deliver = [context, handler](Value value) {
        QMetaObject::invokeMethod(
            context, [handler, value = std::move(value)]() mutable { handler(value); }, Qt::QueuedConnection);
    };
    if (first == FirstValue::deliver) deliver(std::invoke(getter, source));
    return QObject::connect(
        source, changed, context, [source, getter, deliver] { deliver(std::invoke(getter, source)); },
        Qt::DirectConnection);
}

} // namespace tarnwell
