#pragma once

// Shared by the shell's tests: main-loop timers in virtual time, and the view model on the
// application's services in a temporary home (the fake Google server, nothing signed in use).

#include "support/qt/ManualTimers.h"
#include "support/qt/RecordingDesktopServices.h"
#include "support/qt/ViewModelRig.h"

#include <QCoreApplication>

#include <memory>

namespace tarnwell::test {

// One view model on real services in a temporary home, with an idle engine and timers in
// virtual time.
class ShellRig : public ViewModelRig {
public:
    ~ShellRig() { QCoreApplication::processEvents(); }

    std::unique_ptr<MenuBarViewModel> makeViewModel() {
        return std::make_unique<MenuBarViewModel>(services(engine_, timers, desktop_));
    }

    UserDefaults& defaults() { return road().defaults; }

    ManualTimers timers;

private:
    IdleSyncEngine engine_;
    RecordingDesktopServices desktop_;
};

// Lets queued deliveries (one turn of the loop) run.
inline void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

} // namespace tarnwell::test
