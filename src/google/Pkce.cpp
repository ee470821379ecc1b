/*
 * Draws random text for PKCE verifiers and derives the matching SHA-256 challenge. Each character
 * costs at least one fresh 64-bit draw, and makePkcePair() hashes the finished verifier text, not
 * raw random bytes. Nothing is kept between calls.
 */
#include "google/Pkce.h"

#include "platform/Random.h"
#include "platform/Sha256.h"

#include <cstdint>
#include <cstring>
#include <openssl/evp.h>

namespace tarnwell {
namespace {

std::uint64_t secureRandom64() {
    unsigned char bytes[8];
    randomBytes(bytes, sizeof bytes);
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Lemire's multiply-and-reject: an index below `bound` with no bias.
std::size_t uniformIndex(std::uint64_t bound) {
    // Unsigned wrap-around makes 0 - bound equal 2^64 - bound, which leaves the same remainder;
    // for the 66-character alphabet the threshold is 16. A bound of zero would divide by zero.
    const std::uint64_t threshold = (0 - bound) % bound;  // 2^64 mod bound
    for (;;) {
        const unsigned __int128 product = static_cast<unsigned __int128>(secureRandom64()) * bound;
        if (static_cast<std::uint64_t>(product) >= threshold) return static_cast<std::size_t>(product >> 64);
    }
}

} // namespace

std::string randomString(std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) out += pkceAlphabet[uniformIndex(pkceAlphabet.size())];
    return out;
}

std::string pkceChallenge(std::string_view verifier) {
    Sha256 sha;
    sha.update(verifier.data(), verifier.size());
    const std::string digest = sha.finishRaw();
    // The 32-byte digest encodes to 44 characters plus a terminating NUL, so 45 of the 64 bytes
    // are used.
    unsigned char encoded[64];
    const int length = EVP_EncodeBlock(encoded, reinterpret_cast<const unsigned char*>(digest.data()),
                                       static_cast<int>(digest.size()));
    std::string challenge;
    for (int i = 0; i < length; ++i) {
        const char ch = static_cast<char>(encoded[i]);
        if (ch == '=') continue;
        challenge += ch == '+' ? '-' : ch == '/' ? '_' : ch;
    }
    return challenge;
}

PkcePair makePkcePair() {
    PkcePair pair;
    pair.verifier = randomString(64);
    pair.challenge = pkceChallenge(pair.verifier);
    return pair;
}

} // namespace tarnwell
