#pragma once

#include <string_view>

namespace tarnwell {

// Writes one message to the system log: the systemd journal (identifier "com.tarnwell",
// category "App") when its socket exists, else syslog(3). The message is passed as data, never
// as a format. Safe from any thread; never fails.
void writeSystemLog(std::string_view message);

} // namespace tarnwell
