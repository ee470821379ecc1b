#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwell {

// The query part of URLs as the sign-in reads and writes them. Query items are split at "&" and
// at the first "=" of each piece; "+" is a plus sign, not a space.

struct QueryItem {
    std::string name;
    std::optional<std::string> value;  // none for a piece without "=" or one that does not decode
};

// Percent-encodes a query item's name or value: unreserved characters and ":", "@", "/", "?",
// "!", "$", "'", "(", ")", "*", ",", ";" stay; everything else, "&", "=", "+" and "#" included,
// becomes "%XX".
std::string queryEncode(std::string_view text);

// "name=value&..." from the items in order, both sides query-encoded.
std::string buildQuery(const std::vector<std::pair<std::string, std::string>>& items);

// Decodes "%XX" sequences; none when a "%" is not followed by two hex digits or the result is
// not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);

// The query text of `url` as written (after the first "?", up to a "#"); none without a "?".
std::optional<std::string> rawQuery(std::string_view url);

// The percent-decoded items of the query of `url`, in order.
std::vector<QueryItem> queryItems(std::string_view url);

// `url` without its query and fragment (they can carry codes and tokens): for log lines.
std::string withoutQueryAndFragment(std::string_view url);

// A URL that came from outside as a log line may show it: without query and fragment, control
// characters (C0, DEL and C1) replaced by "?", cut to at most 256 bytes on a character boundary
// and then marked with "…".
std::string loggableURL(std::string_view url);

} // namespace tarnwell
