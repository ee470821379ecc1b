#include "library/FileNameDates.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tarnwell {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

// Calendar-date patterns, tried in this order. Those without a time of day mean noon.
struct CalendarPattern {
    const char* regex;
    bool hasTime;
};
constexpr std::array<CalendarPattern, 8> kCalendarPatterns = {{
    {R"((?:IMG|VID)-(\d{4})(\d{2})(\d{2})-WA)", false},
    {R"(WhatsApp (?:Image|Video) (\d{4})-(\d{2})-(\d{2}) at (\d{2})\.(\d{2})\.(\d{2}))", true},
    {R"((?:photo|video)_(\d{4})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{2}))", true},
    {R"(Screen ?Shot (\d{4})-(\d{2})-(\d{2}) at (\d{2})\.(\d{2})\.(\d{2}))", true},
    {R"(Ekran Resmi (\d{4})-(\d{2})-(\d{2}) (\d{2})\.(\d{2})\.(\d{2}))", true},
    {R"(Screenshot_(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2}))", true},
    {R"((\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2}))", true},
    {R"((\d{4})[-_](\d{2})[-_](\d{2}))", false},
}};
constexpr const char* kUnixTimePattern = R"((?:^|[^0-9])(\d{13}|\d{10})(?:[^0-9]|$))";

// Accepted Unix times, bounds included: 1995-01-01 to 2035-01-01 UTC.
constexpr std::int64_t kEarliestUnixSeconds = 788'918'400;
constexpr std::int64_t kLatestUnixSeconds = 2'051'222'400;

constexpr const char* kThreeSegmentPrefixPattern = R"(^[0-9A-Fa-f\-]{36}_[A-Za-z0-9]+_[A-Za-z0-9]+_(.+)$)";
constexpr const char* kBarePrefixPattern = R"(^[0-9A-Fa-f\-]{36}_(.+)$)";

struct Range {
    int low;
    int high;
};
// year, month, day, hour, minute, second
constexpr std::array<Range, 6> kComponentRanges = {{{1970, 2050}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}}};

// A compiled pattern, or null when it does not compile (it then matches nothing). Compiled
// patterns are immutable and shared by all threads; each search makes its own matcher.
std::unique_ptr<icu::RegexPattern> compile(const char* regex) {
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(regex), 0, parseError, status));
    return U_SUCCESS(status) ? std::move(pattern) : nullptr;
}

struct Patterns {
    std::array<std::unique_ptr<icu::RegexPattern>, kCalendarPatterns.size()> calendar;
    std::unique_ptr<icu::RegexPattern> unixTime = compile(kUnixTimePattern);
    std::unique_ptr<icu::RegexPattern> threeSegmentPrefix = compile(kThreeSegmentPrefixPattern);
    std::unique_ptr<icu::RegexPattern> barePrefix = compile(kBarePrefixPattern);

    Patterns() {
        for (std::size_t i = 0; i < calendar.size(); ++i) calendar[i] = compile(kCalendarPatterns[i].regex);
    }
};

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
    if (!pattern) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    return U_SUCCESS(status) ? std::move(matcher) : nullptr;
}

std::string group(icu::RegexMatcher& matcher, int number) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString text = matcher.group(number, status);
    std::string utf8;
    if (U_SUCCESS(status)) text.toUTF8String(utf8);
    return utf8;
}

// A base-10 integer of ASCII digits with an optional leading sign, the whole text.
template <typename Integer>
std::optional<Integer> toInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The instant of a local calendar date and time in the device's time zone; a day past the end of
// its month carries into the next one (Feb 31 is Mar 3 or 2).
std::optional<TimePoint> makeDate(const std::array<std::string, 6>& texts) {
    std::array<int, 6> values{};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto value = toInteger<int>(texts[i]);
        if (!value || *value < kComponentRanges[i].low || *value > kComponentRanges[i].high) return std::nullopt;
        values[i] = *value;
    }

    thread_local std::unique_ptr<icu::GregorianCalendar> calendar = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createDefault(),
                                                             icu::Locale("en_US_POSIX"), status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!calendar) return std::nullopt;
    calendar->clear();
    calendar->setLenient(true);
    calendar->set(values[0], values[1] - 1, values[2], values[3], values[4], values[5]);
    UErrorCode status = U_ZERO_ERROR;
    const UDate millis = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return TimePoint(std::chrono::milliseconds(static_cast<std::int64_t>(millis)));
}

std::optional<TimePoint> dateFromCalendarPattern(std::size_t index, const icu::UnicodeString& name) {
    const auto matcher = matcherFor(patterns().calendar[index].get(), name);
    if (!matcher || !matcher->find()) return std::nullopt;
    std::array<std::string, 6> texts{"", "", "", "12", "00", "00"};
    const int groups = kCalendarPatterns[index].hasTime ? 6 : 3;
    for (int i = 0; i < groups; ++i) texts[static_cast<std::size_t>(i)] = group(*matcher, i + 1);
    return makeDate(texts);
}

// The first 10-digit (seconds) or 13-digit (milliseconds) number standing alone in the name
// whose time lies in the accepted interval. Matches do not overlap: the character that ends one
// number's match cannot start the next.
std::optional<TimePoint> dateFromUnixTime(const icu::UnicodeString& name) {
    const auto matcher = matcherFor(patterns().unixTime.get(), name);
    if (!matcher) return std::nullopt;
    while (matcher->find()) {
        const std::string digits = group(*matcher, 1);
        const auto number = toInteger<std::int64_t>(digits);
        if (!number) continue;  // digits of another script match \d but are no number
        if (digits.size() == 13) {
            if (*number < kEarliestUnixSeconds * 1000 || *number > kLatestUnixSeconds * 1000) continue;
            return TimePoint(std::chrono::milliseconds(*number));
        }
        if (*number < kEarliestUnixSeconds || *number > kLatestUnixSeconds) continue;
        return TimePoint(std::chrono::seconds(*number));
    }
    return std::nullopt;
}

std::optional<std::string> firstGroupOfMatch(const icu::RegexPattern* pattern, const icu::UnicodeString& name) {
    const auto matcher = matcherFor(pattern, name);
    if (!matcher || !matcher->find()) return std::nullopt;
    return group(*matcher, 1);
}

icu::UnicodeString unicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

} // namespace

std::optional<TimePoint> parseDateFromFilename(std::string_view fileName) {
    const icu::UnicodeString name = unicode(fileName);
    for (std::size_t i = 0; i < kCalendarPatterns.size(); ++i) {
        if (const auto date = dateFromCalendarPattern(i, name)) return date;
    }
    return dateFromUnixTime(name);
}

std::string stripSafeIDPrefix(std::string_view fileName) {
    const icu::UnicodeString name = unicode(fileName);
    if (auto rest = firstGroupOfMatch(patterns().threeSegmentPrefix.get(), name)) return *rest;
    if (auto rest = firstGroupOfMatch(patterns().barePrefix.get(), name)) return *rest;
    return std::string(fileName);
}

} // namespace tarnwell
