#include "library/StagedFileName.h"

#include <algorithm>

namespace tarnwell {

std::string safeIdentifier(std::string_view localIdentifier) {
    std::string safe(localIdentifier);
    std::replace(safe.begin(), safe.end(), '/', '_');
    return safe;
}

namespace {

// The longest prefix of `text` of at most `budget` bytes that does not end inside a UTF-8
// sequence (continuation bytes 10xxxxxx are never the first byte left out).
std::string_view utf8Prefix(std::string_view text, std::size_t budget) {
    if (text.size() <= budget) return text;
    std::size_t end = budget;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace

std::string stagedFileName(std::string_view localIdentifier, std::string_view originalFilename) {
    std::string name = safeIdentifier(localIdentifier) + "_";
    if (name.size() + originalFilename.size() <= kMaxStagedNameBytes) return name + std::string(originalFilename);

    const std::size_t budget = kMaxStagedNameBytes > name.size() ? kMaxStagedNameBytes - name.size() : 0;
    const std::size_t dot = originalFilename.rfind('.');
    const bool hasExtension = dot != std::string_view::npos && dot > 0;
    std::string_view stem = hasExtension ? originalFilename.substr(0, dot) : originalFilename;
    std::string_view extension = hasExtension ? originalFilename.substr(dot) : std::string_view();
    // Keep at least one byte of the stem, so the name never starts with the extension's dot
    // right after the prefix.
    if (extension.size() + 1 > budget) extension = utf8Prefix(extension, budget > 1 ? budget - 1 : 0);
    stem = utf8Prefix(stem, budget - extension.size());
    if (stem.empty()) stem = "_";
    name += stem;
    name += extension;
    return name;
}

std::string withoutStagedPrefix(std::string_view stagedName, std::string_view localIdentifier) {
    const std::string safeID = safeIdentifier(localIdentifier);
    if (isStagedCopyOf(stagedName, safeID)) stagedName.remove_prefix(safeID.size() + 1);
    return std::string(stagedName);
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
