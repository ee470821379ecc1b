#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarnwell {

// Ends the event loop as the quit command does when the process gets SIGTERM (a session logout),
// SIGINT or SIGHUP, so that the usual shutdown (observer stopped, frame saved) runs. The signal
// handler only writes a byte to a pipe; the main loop reads it. One object per process, made on
// the main thread after the QApplication; the default actions come back when it goes.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return notifier_ != nullptr; }

signals:
    // The signal's number, on the main loop, just before the loop is asked to quit.
    void received(int signalNumber);

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tarnwell
