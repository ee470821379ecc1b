/*
 * Reads a count with std::from_chars and gives 0 unless the number reaches the end of the text, as
 * in 12a.
 */
#include "platform/DecimalText.h"

#include <charconv>

namespace tarnwell {

std::int64_t countFromText(std::string_view text) {
    // from_chars takes a leading "-" but not a "+".
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Without this, +-5 would read as -5.
        if (text.empty() || text.front() == '-') return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

} // namespace tarnwell
