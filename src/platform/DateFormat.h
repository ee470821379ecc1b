#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::dates {

// Date texts through ICU's SimpleDateFormat with the locale "en_US_POSIX" and the Gregorian
// calendar, to millisecond precision. Parsing is strict (not lenient): a text must match the
// pattern. Formatters are cached per thread, so every function is safe from any thread.

enum class Zone {
    utc,     // zero seconds from GMT
    device,  // ICU's default zone (from TZ, read once per process at first use)
};

using TimePoint = std::chrono::system_clock::time_point;

// The instant `text` names under `pattern` (ICU pattern syntax) in `zone`; none when the text
// does not match the pattern whole or the pattern is invalid.
std::optional<TimePoint> parse(std::string_view text, std::string_view pattern, Zone zone);

// `time` as text under `pattern` in `zone`; the empty text when the pattern is invalid.
std::string format(TimePoint time, std::string_view pattern, Zone zone);

} // namespace tarnwell::dates
