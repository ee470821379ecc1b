/*
 * Runs tasks on the constructing thread by queueing them to receiver_, whose thread affinity also
 * answers isCurrent().
 */
#include "viewmodel/QtMainThread.h"

#include <QThread>

#include <exception>
#include <future>

namespace tarnwell {

QtMainThread::QtMainThread() : receiver_(new QObject) {}

QtMainThread::~QtMainThread() { delete receiver_; }

void QtMainThread::post(std::function<void()> task) {
    QMetaObject::invokeMethod(receiver_, std::move(task), Qt::QueuedConnection);
}

void QtMainThread::runAndWait(std::function<void()> task) {
    // Queueing and then waiting here would block the very loop that has to run the task.
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> finished;
    std::future<void> result = finished.get_future();
    post([&task, &finished] {
        try {
            task();
            finished.set_value();
        } catch (...) {
            // Settles the promise on a throw too, or the caller would wait forever.
            finished.set_exception(std::current_exception());
        }
    });
    result.get();
}

bool QtMainThread::isCurrent() const { return QThread::currentThread() == receiver_->thread(); }

} // namespace tarnwell
