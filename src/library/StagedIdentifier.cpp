#include "library/StagedIdentifier.h"

#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tarnwell {
namespace {

constexpr const char* kThreeSegmentPattern = "^([0-9A-Fa-f\\-]{36}_[A-Za-z0-9]+_[A-Za-z0-9]+)_(.+)$";
constexpr const char* kBarePattern = "^([0-9A-Fa-f\\-]{36})_(.+)$";

// Group 1 of the first match of `pattern` over the whole of `text`; none when the pattern does
// not compile or does not match. ICU's "$" also matches before a final line break, which the
// name's own end must not: a match has to reach the end of the text.
std::optional<std::string> firstGroup(const char* pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    auto regex = std::unique_ptr<icu::RegexPattern>(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status)) return std::nullopt;
    auto matcher = std::unique_ptr<icu::RegexMatcher>(regex->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    if (matcher->end(status) != text.length() || U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString group = matcher->group(1, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string utf8;
    group.toUTF8String(utf8);
    return utf8;
}

} // namespace

std::optional<std::string> localIdentifierFromStagedName(std::string_view fileName) {
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(fileName.data(), static_cast<int32_t>(fileName.size())));
    if (auto safeID = firstGroup(kThreeSegmentPattern, text)) {
        for (char& c : *safeID)
            if (c == '_') c = '/';
        return safeID;
    }
    return firstGroup(kBarePattern, text);
}

} // namespace tarnwell
