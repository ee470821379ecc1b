#pragma once

#include <string_view>

namespace tarnwell {

// Writes one line to standard output, whole (lines of several threads never interleave), and
// flushes it. For the diagnostics that go to standard output only, not to the logger.
void printLine(std::string_view line);

} // namespace tarnwell
