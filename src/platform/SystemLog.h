#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// Writes one message to the system log: the systemd journal (identifier "com.tarnwell",
// category "App") when its socket exists, else syslog(3). The message is passed as data, never
// as a format, with its control characters escaped (escapeControlCharacters). Safe from any
// thread; never fails.
void writeSystemLog(std::string_view message);

// `text` made safe for a line-oriented log, so that a line break or other control character
// taken from a file name cannot start a forged line. Each becomes a backslash sequence: line feed,
// carriage return and tab "\n" "\r" "\t", other C0 controls and DEL "\x1b" (two lower-case hex
// digits), C1 controls (U+0080 to U+009F) "\u{85}", and a byte that is no valid UTF-8 "\xff".
// Everything else stays, backslashes included, so escaping an escaped text changes nothing.
std::string escapeControlCharacters(std::string_view text);

} // namespace tarnwell
