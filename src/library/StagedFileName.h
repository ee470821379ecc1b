#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// A staged copy is named <safe identifier>_<original file name>, the safe identifier being the
// asset's local identifier with every "/" replaced by "_".
std::string safeIdentifier(std::string_view localIdentifier);
std::string stagedFileName(std::string_view localIdentifier, std::string_view originalFilename);

// True when `fileName` is a staged copy of the asset whose safe identifier is given: the name
// begins with the safe identifier followed by "_". (Without the "_" the copy of "A/B/CD" would
// count as a copy of "A/B/C".) An empty identifier owns nothing.
bool isStagedCopyOf(std::string_view fileName, std::string_view safeID);

// True when `name` can stand as one path component: not empty, not "." or "..", and free of
// "/" and NUL.
bool isSafeFileName(std::string_view name);

} // namespace tarnwell
