#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// Percent-encodes `text` byte by byte: ASCII letters and digits and the characters of `kept`
// stay as they are; every other byte becomes "%XX" (upper-case hex).
std::string percentEncodeAscii(std::string_view text, std::string_view kept);

// The unreserved punctuation of URLs, kept by every encoding.
inline constexpr std::string_view kUnreservedPunctuation = "-._~";

} // namespace tarnwell
