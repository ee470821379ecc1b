#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// Capture dates read from file names (camera, messenger and screenshot naming schemes, Unix
// times) and the staging prefix that hides them. Pure functions: no state, no files, no logging;
// safe from any thread.

// The date in `fileName` (the last path component, extension included, UTF-8), from the first of
// nine fixed patterns that yields a valid date: calendar dates and times are in the device's time
// zone (ICU's default zone), a 10- or 13-digit Unix time (seconds or milliseconds, 1995-01-01 to
// 2035-01-01 UTC) is an instant. None when no pattern gives a date.
std::optional<std::chrono::system_clock::time_point> parseDateFromFilename(std::string_view fileName);

// `fileName` without the safe-identifier prefix staging puts in front of a staged copy's name
// (a 36-character identifier and "_", optionally two further segments each followed by "_");
// the name unchanged when it has no such prefix.
std::string stripSafeIDPrefix(std::string_view fileName);

} // namespace tarnwell
