#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// The "code" value of a sign-in callback URL, found by the first of these ways that yields one:
// the first decoded query item named "code" that has a value; else the first raw query piece
// "code=<value>[=...]", its value decoded (or as written when it does not decode); else the
// leftmost match of "[?&]code=([^&]+)" anywhere in the text, without its "?code=" / "&code="
// and decoded (or as written). The value found may be empty; none when no way yields one.
std::optional<std::string> findAuthCode(std::string_view url);

} // namespace tarnwell
