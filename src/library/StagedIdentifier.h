#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The photo-library local identifier a staged file name begins with: a three-segment safe
// identifier ("<36 hex or dash>_<seg>_<seg>_...", every "_" of it turned back into "/"), else a
// bare 36-character identifier ("<36>_..."); none when the name has neither prefix. ICU regular
// expressions, anchored at both ends of the whole name. Safe from any thread.
std::optional<std::string> localIdentifierFromStagedName(std::string_view fileName);

} // namespace tarnwell
