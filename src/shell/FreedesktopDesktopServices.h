#pragma once

#include "viewmodel/DesktopServices.h"

namespace tarnwell {

// The desktop's file manager over D-Bus (org.freedesktop.FileManager1 ShowItems / ShowFolders).
// When no file manager answers, the folder is opened with the desktop's default handler of
// folders instead. Main thread; returns at once (the D-Bus call is asynchronous).
class FreedesktopDesktopServices final : public DesktopServices {
public:
    void revealFile(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;

    static FreedesktopDesktopServices& shared();
};

} // namespace tarnwell
