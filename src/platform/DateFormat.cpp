/*
 * Turns text into instants and back with ICU formatters. Both parse and format ask formatterFor
 * for the formatter of their pattern and zone, which makeFormatter builds at its first use on a
 * thread and that thread's cache then keeps. A null formatter stands for a pattern ICU refused,
 * and both callers must test for it.
 */
#include "platform/DateFormat.h"

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tarnwell::dates {
namespace {

using Key = std::pair<std::string, Zone>;

// A formatter for one pattern and zone; null when ICU refuses the pattern.
std::unique_ptr<icu::SimpleDateFormat> makeFormatter(const std::string& pattern, Zone zone) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale posix("en_US_POSIX");
    auto formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), posix, status);
    if (U_FAILURE(status)) return nullptr;
    icu::TimeZone* timeZone = zone == Zone::utc ? icu::TimeZone::getGMT()->clone() : icu::TimeZone::createDefault();
    auto calendar = std::make_unique<icu::GregorianCalendar>(timeZone, posix, status);  // adopts timeZone
    if (U_FAILURE(status)) return nullptr;
    formatter->adoptCalendar(calendar.release());
    // Leniency is kept partly in the calendar, so this has to follow adoptCalendar.
    formatter->setLenient(false);
    return formatter;
}

// SimpleDateFormat is not safe for concurrent use, so every thread keeps its own.
icu::SimpleDateFormat* formatterFor(std::string_view pattern, Zone zone) {
    thread_local std::map<Key, std::unique_ptr<icu::SimpleDateFormat>> cache;
    Key key{std::string(pattern), zone};
    auto it = cache.find(key);
    // A refused pattern is cached too, as null, so it is not tried again on this thread.
    if (it == cache.end()) it = cache.emplace(key, makeFormatter(key.first, zone)).first;
    return it->second.get();
}

} // namespace

std::optional<TimePoint> parse(std::string_view text, std::string_view pattern, Zone zone) {
    icu::SimpleDateFormat* formatter = formatterFor(pattern, zone);
    if (!formatter) return std::nullopt;
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::ParsePosition position(0);
    const UDate millis = formatter->parse(input, position);
    // The second test refuses trailing text: for 2024-05-01x under yyyy-MM-dd, parsing stops at
    // index 10 of 11.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    // Through whole milliseconds: a double of nanoseconds since 1970 would lose the last digits.
    return TimePoint(std::chrono::milliseconds(std::llround(millis)));
}

std::string format(TimePoint time, std::string_view pattern, Zone zone) {
    icu::SimpleDateFormat* formatter = formatterFor(pattern, zone);
    if (!formatter) return {};
    // floor also rounds towards the past before 1970: -1 nanosecond becomes -1 millisecond, where
    // a duration_cast would give 0.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    icu::UnicodeString out;
    formatter->format(static_cast<UDate>(millis), out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

} // namespace tarnwell::dates
