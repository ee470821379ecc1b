#pragma once

#include <filesystem>

namespace tarnwell {

// The desktop's file manager, as the view model needs it. The real one (the freedesktop
// FileManager1 interface, falling back to the default handler of folders) lives with the
// application shell; tests record the calls. Called on the main thread; returns at once.
class DesktopServices {
public:
    DesktopServices() = default;
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;
    virtual ~DesktopServices() = default;

    // Shows `file` selected in a file manager window. Creates nothing.
    virtual void revealFile(const std::filesystem::path& file) = 0;
    // Opens a file manager window on `folder`, nothing selected. Creates nothing.
    virtual void openFolder(const std::filesystem::path& folder) = 0;
};

} // namespace tarnwell
