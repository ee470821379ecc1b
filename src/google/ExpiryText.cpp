/*
 * Turns a token's expiry into decimal text and back with the charconv functions, so the process
 * locale has no effect on either direction.
 */
#include "google/ExpiryText.h"

#include <charconv>

namespace tarnwell {

std::string expiryText(double secondsSince1970) {
    // The longest finite doubles take roughly 330 characters in fixed notation, so the buffer
    // holds them.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, secondsSince1970, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::optional<double> parseExpiryText(std::string_view text) {
    // from_chars accepts no leading "+", so one is dropped here; "++5" is still rejected.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace tarnwell
