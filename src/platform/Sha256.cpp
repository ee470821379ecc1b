/*
 * Computes SHA-256 through an OpenSSL digest context that each object owns. The constructor starts
 * the digest, update() may follow many times, and a single finish call ends it. digestFile()
 * drives the same sequence from a file, so memory use does not grow with file size.
 */
#include "platform/Sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tarnwell {
namespace {

EVP_MD_CTX* context(void* p) { return static_cast<EVP_MD_CTX*>(p); }

std::string toHex(const unsigned char* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High four bits first: 0x2f becomes "2f".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace

Sha256::Sha256() {
    ctx_ = EVP_MD_CTX_new();
    if (!ctx_ || EVP_DigestInit_ex(context(ctx_), EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 init failed");
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(ctx_)); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(context(ctx_), data, size); }

// Finalizes the context, so the object takes no more input and gives no second result; finishHex()
// ends it too, since it calls this.
std::string Sha256::finishRaw() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context(ctx_), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Sha256::finishHex() {
    const std::string raw = finishRaw();
    return toHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string Sha256::hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.finishHex();
}

FileDigest digestFile(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a symlink; O_NONBLOCK keeps a
    // FIFO without a writer from blocking it.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Dosya açılamadı: " + file.string());
    Sha256 sha;
    FileDigest result;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "Dosya okunamadı: " + file.string());
        }
        // End of file. An empty file stops here at once, with size 0 and the digest of no bytes.
        if (n == 0) break;
        sha.update(chunk.data(), static_cast<std::size_t>(n));
        result.sizeBytes += n;
    }
    ::close(fd);
    result.sha256 = sha.finishHex();
    return result;
}

} // namespace tarnwell
