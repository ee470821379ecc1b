#pragma once

#include <functional>

namespace tarnwell::startupprobe {

// An opt-in report of how long a start takes, for the start-up benchmark. With
// TARNWELL_STARTUP_PROBE=1 in the environment it prints to standard output
//   "startup: tray-shown <ms>"   when the tray item is first painted in the tray host (XEmbed)
//   "startup: first-frame <ms>"  when a Qt Quick window's first frame has been swapped
// in milliseconds since the process started, and shows the window once the tray item has been
// painted (the first moment a click could ask for it; at once without a tray host), so that its
// first frame comes without a click. Without the variable nothing of this runs.

bool requested();

// Watches the running application for the two moments, then runs `showWindow`. Call it before
// the event loop runs (the tray item paints from the loop). Does nothing unless requested().
void startIfRequested(const std::function<void()>& showWindow);

} // namespace tarnwell::startupprobe
