#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwell {

// SHA-256 over bytes fed in order (OpenSSL EVP), as 64 lower-case hexadecimal digits.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    std::string finishHex();  // the 32-byte digest, each byte as "%02x"
    std::string finishRaw();  // the 32 bytes themselves

    static std::string hex(std::string_view bytes);

private:
    void* ctx_;  // EVP_MD_CTX
};

// Digest and byte count of a file read in chunks of 1 MiB (never whole). Throws
// std::system_error when the file cannot be opened or read; a symlink is not followed.
struct FileDigest {
    std::string sha256;
    std::int64_t sizeBytes = 0;
};
FileDigest digestFile(const std::filesystem::path& file);

} // namespace tarnwell
