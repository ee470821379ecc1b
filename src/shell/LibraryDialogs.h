#pragma once

#include <QIcon>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

class QMessageBox;

namespace tarnwell {

// The dialogs of the launch's permission flow and of the folder library: the explanatory
// alert, the permission-denied alert, the folder chooser that stands in for the system's access
// request, and the confirmation before files go to the trash. The alerts and the chooser are
// modal and run on the main thread; the library's callbacks (chooseLibraryRoot,
// confirmDeletion) may be called from any thread and hop to the main thread to show themselves.
class LibraryDialogs {
public:
    LibraryDialogs() = default;
    LibraryDialogs(const LibraryDialogs&) = delete;
    LibraryDialogs& operator=(const LibraryDialogs&) = delete;
    virtual ~LibraryDialogs() = default;

    // Explanatory alert; returns when dismissed, whichever button.
    virtual void showPhotoPermissionAlert() = 0;
    // Permission-denied alert; true when its first button ("Sistem Ayarları'nı Aç") was chosen.
    virtual bool showPermissionDeniedAlert() = 0;

    // The real dialogs (QMessageBox, QFileDialog).
    static LibraryDialogs& shared();

    // The application's own icon "AppIcon" from the resources (null when missing).
    static QIcon appIcon();
    // The two alerts, built but not shown (for the dialogs and for their screenshots).
    static void buildPhotoPermissionAlert(QMessageBox& box);
    static void buildPermissionDeniedAlert(QMessageBox& box);
    static void buildDeletionConfirmation(QMessageBox& box, const std::vector<std::filesystem::path>& files);

    // The library's callbacks.
    static std::optional<std::filesystem::path> chooseLibraryRoot(const std::filesystem::path& suggested);
    static bool confirmDeletion(const std::vector<std::filesystem::path>& files);
};

} // namespace tarnwell
