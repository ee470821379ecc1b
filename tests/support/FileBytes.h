#pragma once

#include <filesystem>
#include <string>

namespace tarnwell::test {

// The whole content of a file; throws when it cannot be read.
std::string readBytes(const std::filesystem::path& file);
// Replaces the file's content with `bytes`; throws when it cannot be written.
void writeBytes(const std::filesystem::path& file, const std::string& bytes);

} // namespace tarnwell::test
