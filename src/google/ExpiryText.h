#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The stored expiry of an access token: seconds since 1970 as the shortest decimal text that
// reads back to the same double, always with a digit after the point ("1800003599.0"), no
// exponent.
std::string expiryText(double secondsSince1970);

// The number in a stored expiry text (decimal or exponent form, optional sign). None for
// anything else, surrounding white space included.
std::optional<double> parseExpiryText(std::string_view text);

} // namespace tarnwell
