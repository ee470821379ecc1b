/*
 * Draws bytes from OpenSSL and builds uniform integers from them by rejection.
 */
#include "platform/Random.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <openssl/rand.h>

namespace tarnwell {

void randomBytes(unsigned char* out, std::size_t n) {
    while (n > 0) {
        // RAND_bytes takes an int length, so larger requests are filled in pieces.
        const int chunk = n > static_cast<std::size_t>(std::numeric_limits<int>::max())
                              ? std::numeric_limits<int>::max()
                              : static_cast<int>(n);
        if (RAND_bytes(out, chunk) != 1) throw std::runtime_error("RAND_bytes failed");
        out += chunk;
        n -= static_cast<std::size_t>(chunk);
    }
}

int randomInt(int low, int high) {
    if (low >= high) return low;
    // Widened to 64 bits first, since high - low can overflow an int; the full int range gives
    // 2^32.
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(high) - low) + 1;
    // Draws above the largest multiple of span are redrawn, so every value is equally likely.
    const std::uint64_t limit = (std::numeric_limits<std::uint64_t>::max() / span) * span;
    std::uint64_t draw = 0;
    do {
        randomBytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw);
    } while (draw >= limit);
    // For 1 to 6 the span is 6, so a draw of 20 gives 1 + 2 = 3.
    return static_cast<int>(low + static_cast<std::int64_t>(draw % span));
}

} // namespace tarnwell
