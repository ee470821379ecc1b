#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell {

// A staged copy is named <safe identifier>_<original file name>, the safe identifier being the
// asset's local identifier with every "/" replaced by "_".
std::string safeIdentifier(std::string_view localIdentifier);

// The longest staged name, in bytes: a little under NAME_MAX (255). The photo writer's
// temporaries do not need the margin (it names them by a hash of a name too long to carry), but
// the limit stays where it is so that a copy staged earlier keeps the name it was given.
inline constexpr std::size_t kMaxStagedNameBytes = 250;

// <safe identifier>_<original file name>. A name that would be longer than kMaxStagedNameBytes is
// shortened: the original name's stem is cut at a UTF-8 character boundary so that the whole fits,
// and its extension is kept (an extension too long to keep whole is cut as well). The prefix is
// never cut, so the copy still belongs to its identifier alone. The same input always gives the
// same name.
std::string stagedFileName(std::string_view localIdentifier, std::string_view originalFilename);

// The staged name without its "<safe identifier>_" prefix; the name unchanged when it has none.
std::string withoutStagedPrefix(std::string_view stagedName, std::string_view localIdentifier);

// True when `fileName` is a staged copy of the asset whose safe identifier is given: the name
// begins with the safe identifier followed by "_". (Without the "_" the copy of "A/B/CD" would
// count as a copy of "A/B/C".) An empty identifier owns nothing.
bool isStagedCopyOf(std::string_view fileName, std::string_view safeID);

// True when `name` can stand as one path component: not empty, not "." or "..", and free of
// "/" and NUL.
bool isSafeFileName(std::string_view name);

} // namespace tarnwell
