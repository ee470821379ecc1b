/*
 * Moves whole files in and out of strings in binary mode, so no newline is translated; failures
 * throw with the path.
 */
#include "support/FileBytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwell::test {

std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream s;
    // Inserting nothing only sets the fail bit on s, so an empty file yields an empty string.
    s << in.rdbuf();
    return s.str();
}

void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

} // namespace tarnwell::test
