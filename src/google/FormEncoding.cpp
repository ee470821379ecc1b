/*
 * Builds form bodies for HTTP requests. formEncode passes each name and value through
 * percentEncode, so the only bare "&" and "=" in the body are its own separators.
 */
#include "google/FormEncoding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarnwell {
namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char byte) {
    out += '%';
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 0x0F];
}

bool keptAsIs(UChar32 c) {
    if (c == '-' || c == '.' || c == '_' || c == '~') return true;
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

} // namespace

std::string percentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        // Moves i past one character and makes c negative for ill-formed bytes. "é" is a letter
        // and is copied whole, while "€" is a symbol and becomes "%E2%82%AC".
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && keptAsIs(c)) {
            out.append(text.substr(start, i - start));
            continue;
        }
        // Each byte of the character (or the one ill-formed byte sequence) on its own.
        for (int32_t k = start; k < i; ++k) appendEscaped(out, bytes[k]);
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // A pair adds at least its "=", so the body is empty only before the first pair.
        if (!body.empty()) body += '&';
        body += percentEncode(name);
        body += '=';
        body += percentEncode(value);
    }
    return body;
}

} // namespace tarnwell
