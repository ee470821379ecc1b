/*
 * Lower-cases, checks and repairs UTF-8 text with ICU. The check and the repair step through the
 * bytes with the same macro, so they agree on what is ill-formed.
 */
#include "platform/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tarnwell {

std::string lowerCased(std::string_view utf8) {
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isValidUTF8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        // A negative code marks an ill-formed sequence; one is enough to end the scan.
        if (c < 0) return false;
    }
    return true;
}

std::string makeValidUTF8(std::string_view bytes) {
    if (isValidUTF8(bytes)) return std::string(bytes);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string out;
    // U+FFFD takes three bytes, so a lone bad byte adds two: "caf" and 0xE9 go from 4 bytes to 6.
    // The spare 8 cover four of these before the string must grow.
    out.reserve(bytes.size() + 8);
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c;
        U8_NEXT(data, offset, length, c);
        if (c < 0) out += "\xEF\xBF\xBD";  // U+FFFD
        else out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)));
    }
    return out;
}

} // namespace tarnwell
