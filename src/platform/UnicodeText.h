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

// `bytes` as well-formed UTF-8: each ill-formed sequence (a maximal subpart, as the Unicode
// standard counts them) becomes U+FFFD; valid text comes back unchanged. For names from old
// cameras and archives (Latin-1, CP1254) that must travel as JSON or UTF-8 text.
std::string makeValidUTF8(std::string_view bytes);

} // namespace tarnwell
