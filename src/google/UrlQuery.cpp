/*
 * Turns name and value pairs into query text and back, and trims URLs for log lines. Reading cuts
 * out the raw query first, splits it, and decodes each piece only afterwards, so an encoded "&" or
 * "=" stays inside its name or value. The functions share no state. Malformed percent sequences
 * give an empty optional or the raw text, not an exception.
 */
#include "google/UrlQuery.h"

#include "platform/PercentEncoding.h"
#include "platform/UnicodeText.h"


namespace tarnwell {
namespace {

int hexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

} // namespace

std::string queryEncode(std::string_view text) {
    return percentEncodeAscii(text, "-._~:@/?!$'()*,;");
}

std::string buildQuery(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string query;
    for (const auto& [name, value] : items) {
        // Each item adds at least "=", so the text is empty only before the first one.
        if (!query.empty()) query += '&';
        query += queryEncode(name) + "=" + queryEncode(value);
    }
    return query;
}

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 gives none, while
        // "%41" passes and becomes "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked on the whole result because one character may span several sequences: "%C3%A9" is
    // valid, "%C3" alone is not.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

std::optional<std::string> rawQuery(std::string_view url) {
    const auto fragment = url.find('#');
    // The fragment goes first so that a "?" after "#" does not start a query. Without a "#", npos
    // keeps the whole text.
    const std::string_view beforeFragment = url.substr(0, fragment);
    const auto question = beforeFragment.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    return std::string(beforeFragment.substr(question + 1));
}

std::vector<QueryItem> queryItems(std::string_view url) {
    std::vector<QueryItem> items;
    const auto query = rawQuery(url);
    if (!query) return items;
    std::string_view rest = *query;
    // Runs at least once: an empty query gives one item with an empty name and no value, and
    // "a=1&" ends with such an item too.
    for (;;) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto equals = piece.find('=');
        QueryItem item;
        const auto name = percentDecode(piece.substr(0, equals));
        // A name that does not decode is kept as written, whereas such a value becomes none.
        item.name = name ? *name : std::string(piece.substr(0, equals));
        if (equals != std::string_view::npos) item.value = percentDecode(piece.substr(equals + 1));
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return items;
}

std::string withoutQueryAndFragment(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

std::string loggableURL(std::string_view url) {
    constexpr std::size_t longest = 256;
    std::string shown = withoutQueryAndFragment(url);
    const bool cut = shown.size() > longest;
    if (cut) {
        // Byte 256 exists because the text is longer than that. If a two-byte character fills
        // bytes 255 and 256, end steps back to 255 and the character is dropped whole.
        std::size_t end = longest;
        while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) --end;  // not inside a character
        shown.resize(end);
    }
    std::string line;
    line.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte < 0x20 || byte == 0x7F) {
            line += '?';
        } else if (byte == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(shown[i + 1]) <= 0x9F) {
            line += '?';  // U+0080 to U+009F
            // Skips the second byte, so the two-byte control character becomes a single "?".
            ++i;
        } else {
            line += shown[i];
        }
    }
    return cut ? line + "…" : line;
}

} // namespace tarnwell
