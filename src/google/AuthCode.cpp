/*
 * Extracts the sign-in code from a callback URL by trying three readers, from the strictest to the
 * loosest. Each one returns none to pass the URL on to the next, and the first value found ends
 * the search, even an empty one.
 */
#include "google/AuthCode.h"

#include "google/UrlQuery.h"

#include <memory>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace tarnwell {
namespace {

std::optional<std::string> fromQueryItems(std::string_view url) {
    for (const auto& item : queryItems(url)) {
        if (item.name == "code" && item.value) return item.value;
    }
    return std::nullopt;
}

std::optional<std::string> fromRawPieces(std::string_view url) {
    const auto query = rawQuery(url);
    if (!query) return std::nullopt;
    std::string_view rest = *query;
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto first = piece.find('=');
        if (first != std::string_view::npos && piece.substr(0, first) == "code") {
            std::string_view value = piece.substr(first + 1);
            // The value ends at a second "=", so "code=abc=def" gives "abc".
            value = value.substr(0, value.find('='));
            auto decoded = percentDecode(value);
            return decoded ? *decoded : std::string(value);
        }
        // This test must come before the step below: npos + 1 wraps to 0, so the last piece would
        // be read again without end.
        if (amp == std::string_view::npos) return std::nullopt;
        rest = rest.substr(amp + 1);
    }
}

// One left-to-right pass: pieces joined by a removal are not searched again.
void removeAll(std::string& text, std::string_view what) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, from)) {
        out.append(text, from, at - from);
        from = at + what.size();
    }
    out.append(text, from);
    text = std::move(out);
}

std::optional<std::string> fromPatternSearch(std::string_view url) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("[?&]code=([^&]+)"), 0, status));
    if (U_FAILURE(status)) return std::nullopt;
    // The matcher refers to this text and to the pattern without copying them, so both must live
    // as long as it does.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(url.data(), url.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    std::string match;
    // This takes the whole match, prefix included, which is why the prefixes are removed next:
    // "?code=a%2Fb" becomes "a%2Fb" and then decodes to "a/b". The pattern needs at least one
    // character after "code=", so this way finds no empty value from a bare "code=".
    matcher->group(status).toUTF8String(match);
    if (U_FAILURE(status)) return std::nullopt;
    removeAll(match, "?code=");
    removeAll(match, "&code=");
    auto decoded = percentDecode(match);
    return decoded ? *decoded : match;
}

} // namespace

std::optional<std::string> findAuthCode(std::string_view url) {
    // Reading the URL and reading its whole text are one and the same here, so the query items
    // are read once.
    if (auto code = fromQueryItems(url)) return code;
    if (auto code = fromRawPieces(url)) return code;
    return fromPatternSearch(url);
}

} // namespace tarnwell
