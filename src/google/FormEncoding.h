#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell {

// Percent-encoding of one form name or value: letters, marks and digits of every script and
// "-", ".", "_", "~" stay; every other character becomes "%XX" (upper-case hex) for each of its
// UTF-8 bytes, so a space is "%20", never "+", and "&", "=", "+", "#", "/" are always encoded.
// A byte that is not part of valid UTF-8 is encoded on its own.
std::string percentEncode(std::string_view text);

// An application/x-www-form-urlencoded body: "name=value" pairs, each side percent-encoded,
// joined with "&". The receiver must not depend on the order of the pairs.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace tarnwell
