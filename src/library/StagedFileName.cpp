/*
 * Builds and recognises staged file names by comparing bytes, without touching the file system;
 * stagedFileName writes the prefix that isStagedCopyOf looks for.
 */
#include "library/StagedFileName.h"

#include <algorithm>

namespace tarnwell {

std::string safeIdentifier(std::string_view localIdentifier) {
    std::string safe(localIdentifier);
    std::replace(safe.begin(), safe.end(), '/', '_');
    return safe;
}

std::string stagedFileName(std::string_view localIdentifier, std::string_view originalFilename) {
    return safeIdentifier(localIdentifier) + "_" + std::string(originalFilename);
}

bool isStagedCopyOf(std::string_view fileName, std::string_view safeID) {
    // The size test keeps the index below in range: "A_B" against "A_B" is rejected before
    // position 3 is read.
    if (safeID.empty() || fileName.size() <= safeID.size()) return false;
    return fileName.substr(0, safeID.size()) == safeID && fileName[safeID.size()] == '_';
}

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

} // namespace tarnwell
