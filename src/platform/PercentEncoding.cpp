/*
 * Escapes a byte string in one pass.
 */
#include "platform/PercentEncoding.h"

namespace tarnwell {

std::string percentEncodeAscii(std::string_view text, std::string_view kept) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Bytes from 0x80 up are escaped even when `kept` contains them.
        if (alphanumeric || (c < 0x80 && kept.find(ch) != std::string_view::npos)) {
            encoded += ch;
        } else {
            encoded += '%';
            // High four bits first: 0xC3 gives "%C3", so "é" in UTF-8 becomes "%C3%A9".
            encoded += hex[c >> 4];
            encoded += hex[c & 0xF];
        }
    }
    return encoded;
}

} // namespace tarnwell
