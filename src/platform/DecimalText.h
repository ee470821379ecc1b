#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwell {

// A count received as text: a signed decimal integer (optional "+" or "-", ASCII digits only,
// 64-bit range); 0 when the text does not read as one.
std::int64_t countFromText(std::string_view text);

} // namespace tarnwell
