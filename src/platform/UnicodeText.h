#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// Unicode helpers on UTF-8 text, the same whatever the process's locale. Safe from any thread.

// The full Unicode lower-case mapping of `utf8` (ICU root locale): "I" becomes "i", never the
// dotless "ı". Ill-formed UTF-8 sequences become U+FFFD.
std::string lowerCased(std::string_view utf8);

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);

} // namespace tarnwell
