#pragma once

#include "viewmodel/DesktopServices.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tarnwell::test {

// Records the desktop calls instead of making them: "reveal <path>" and "open <path>".
class RecordingDesktopServices final : public DesktopServices {
public:
    void revealFile(const std::filesystem::path& file) override { calls.push_back("reveal " + file.string()); }
    void openFolder(const std::filesystem::path& folder) override { calls.push_back("open " + folder.string()); }

    std::vector<std::string> calls;
};

} // namespace tarnwell::test
