#pragma once

#include <QStringList>

namespace tarnwell {

// The process entry of the application: one instance per user (a second start hands over its
// URL arguments or asks for the window, then ends), the Qt main thread installed before any
// service is used, the library's dialogs, the sign-in callback channel, the launch, the event
// loop. A second start returns its exit code; the running instance ends its process itself once
// the loop has returned (see ProcessShutdown.h).
int runApplication(int argc, char** argv);

// The URL arguments of a start (anything that is not an option).
QStringList urlArguments(const QStringList& arguments);

} // namespace tarnwell
