#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwell {

// The 66 unreserved URL characters that verifiers and states are drawn from.
inline constexpr std::string_view pkceAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";

// `length` characters of the alphabet, each chosen uniformly from OpenSSL's secure random bytes
// (a 64-bit draw times 66, the high half of the product as the index, draws in the biased low
// range rejected). Throws std::runtime_error when the generator fails.
std::string randomString(std::size_t length);

struct PkcePair {
    std::string verifier;   // 64 characters of the alphabet
    std::string challenge;  // base64url (no padding) of SHA-256(verifier): 43 characters
};

PkcePair makePkcePair();
std::string pkceChallenge(std::string_view verifier);

} // namespace tarnwell
