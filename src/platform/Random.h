#pragma once

#include <cstddef>

namespace tarnwell {

// Random numbers from OpenSSL's generator (RAND_bytes). Safe from any thread.

// Fills `out` with `n` random bytes. Throws std::runtime_error when the generator fails.
void randomBytes(unsigned char* out, std::size_t n);

// A uniformly drawn integer from `low` to `high`, both included (requires low <= high).
int randomInt(int low, int high);

} // namespace tarnwell
