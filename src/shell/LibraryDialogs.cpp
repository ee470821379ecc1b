/*
 * Builds and runs the message boxes and the folder chooser of the photo library. The static build
 * functions only fill a box they are given, so the same content can be run here or inspected
 * elsewhere without being shown. The two permission alerts run directly on the calling thread,
 * while the chooser and the deletion question pass through a helper that moves the work to the
 * main thread and carries the answer back.
 */
#include "LibraryDialogs.h"

#include "platform/MainThread.h"
#include "platform/XdgPaths.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace tarnwell {
namespace {

constexpr int kAlertIconSize = 64;
constexpr std::size_t kListedFiles = 5;

// Runs the work directly when already on the main thread, since waiting there for itself could
// never end. Otherwise the answer is assigned to a local through a reference, so Result must be
// default-constructible and assignable.
template <typename Result, typename Work>
Result onMainThread(Work work) {
    MainThread& main = MainThread::shared();
    if (main.isCurrent()) return work();
    Result result{};
    main.runAndWait([&] { result = work(); });
    return result;
}

void setAlertIcon(QMessageBox& box, QMessageBox::Icon fallback) {
    const QIcon icon = LibraryDialogs::appIcon();
    if (icon.isNull()) {
        box.setIcon(fallback);
        return;
    }
    // The pixmap is rendered for the screen's pixel ratio: at a ratio of 2 the 64-unit icon has
    // 128 pixels a side and stays sharp.
    box.setIconPixmap(icon.pixmap(QSize(kAlertIconSize, kAlertIconSize), box.devicePixelRatioF()));
}

// Return presses the first button, Escape the second.
void addButtons(QMessageBox& box, const char* first, const char* second) {
    QPushButton* returnButton = box.addButton(QString::fromUtf8(first), QMessageBox::AcceptRole);
    QPushButton* escapeButton = box.addButton(QString::fromUtf8(second), QMessageBox::RejectRole);
    returnButton->setObjectName(QStringLiteral("returnButton"));
    escapeButton->setObjectName(QStringLiteral("escapeButton"));
    // runAlert compares the clicked button with this default button, so changing the default also
    // changes which answer counts as yes.
    box.setDefaultButton(returnButton);
    box.setEscapeButton(escapeButton);
}

void prepareAlert(QMessageBox& box) {
    box.setWindowTitle(QStringLiteral("Tarnwell Quenby"));
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // The selector is the object name Qt gives the informative label; the minimum width keeps the
    // longer text from being wrapped into a narrow column.
    box.setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 320px; }"));
}

// Runs the alert in front of everything else (the application activates itself first).
bool runAlert(QMessageBox& box) {
    // exec() below does not return until the box is dismissed, so raising it is queued beforehand
    // and happens inside the dialog's own event loop. With the box as context, the timer cannot
    // fire after the box is gone.
    QTimer::singleShot(0, &box, [&box] {
        box.raise();
        box.activateWindow();
    });
    box.exec();
    // True for the first button only; Escape counts as a click on the escape button and gives
    // false.
    return box.clickedButton() == box.defaultButton();
}

class MessageBoxDialogs final : public LibraryDialogs {
public:
    void showPhotoPermissionAlert() override {
        QMessageBox box;
        buildPhotoPermissionAlert(box);
        runAlert(box);
    }
    bool showPermissionDeniedAlert() override {
        QMessageBox box;
        buildPermissionDeniedAlert(box);
        return runAlert(box);
    }
};

} // namespace

LibraryDialogs& LibraryDialogs::shared() {
    static MessageBoxDialogs dialogs;
    return dialogs;
}

QIcon LibraryDialogs::appIcon() {
    static const QIcon icon(QStringLiteral(":/tarnwell/shell/AppIcon.svg"));
    return icon;
}

void LibraryDialogs::buildPhotoPermissionAlert(QMessageBox& box) {
    prepareAlert(box);
    box.setText(QString::fromUtf8("Fotoğraflarınızı Güvenle Yedekleyin"));
    box.setInformativeText(QString::fromUtf8("• Fotoğraflarınız yalnızca güvenli buluta aktarılır.\n"
                                             "• Onayınız olmadan hiçbir anınız silinmez.\n"
                                             "• İstediğiniz an ayarları değiştirebilirsiniz."));
    setAlertIcon(box, QMessageBox::Information);
    addButtons(box, "Devam Et", "Şimdi Değil");
}

void LibraryDialogs::buildPermissionDeniedAlert(QMessageBox& box) {
    prepareAlert(box);
    box.setText(QString::fromUtf8("Fotoğraflara Erişim İzni Gerekiyor"));
    box.setInformativeText(QString::fromUtf8(
        "Tarnwell'in anılarınızı yedekleyebilmesi için Fotoğraflar arşivinize erişmesi gerekir. "
        "Sistem Ayarları'ndan kolayca izin verebilirsiniz."));
    setAlertIcon(box, QMessageBox::Warning);
    addButtons(box, "Sistem Ayarları'nı Aç", "Kapat");
}

// Adds its buttons itself because addButtons would make the first, here the destructive one, the
// answer to Return.
void LibraryDialogs::buildDeletionConfirmation(QMessageBox& box, const std::vector<std::filesystem::path>& files) {
    prepareAlert(box);
    box.setText(QString::fromUtf8("Tarnwell %1 dosyayı çöp kutusuna taşımak istiyor.").arg(files.size()));
    QStringList names;
    // At most five names are listed. Seven files give five names and a line counting the other 2;
    // exactly five files give no such line.
    for (std::size_t i = 0; i < files.size() && i < kListedFiles; ++i)
        names << QString::fromStdString(files[i].filename().string());
    if (files.size() > kListedFiles) names << QString::fromUtf8("… ve %1 dosya daha").arg(files.size() - kListedFiles);
    box.setInformativeText(names.join(QLatin1Char('\n')));
    setAlertIcon(box, QMessageBox::Warning);
    // Nothing goes to the trash by a stray Return: both keys answer no.
    QPushButton* allow = box.addButton(QString::fromUtf8("Çöp Kutusuna Taşı"), QMessageBox::DestructiveRole);
    QPushButton* refuse = box.addButton(QString::fromUtf8("İzin Verme"), QMessageBox::RejectRole);
    allow->setObjectName(QStringLiteral("allowButton"));
    refuse->setObjectName(QStringLiteral("refuseButton"));
    box.setDefaultButton(refuse);
    box.setEscapeButton(refuse);
}

std::optional<std::filesystem::path> LibraryDialogs::chooseLibraryRoot(const std::filesystem::path& suggested) {
    return onMainThread<std::optional<std::filesystem::path>>([&]() -> std::optional<std::filesystem::path> {
        // An empty suggestion starts in the pictures folder. If the start folder is not an
        // existing directory, the home folder takes its place; the error_code overload reports a
        // failed check as false instead of throwing.
        std::filesystem::path start = suggested.empty() ? xdg::picturesDir() : suggested;
        std::error_code error;
        if (!std::filesystem::is_directory(start, error)) start = xdg::home();
        const QString chosen = QFileDialog::getExistingDirectory(
            nullptr, QString::fromUtf8("Yedeklenecek fotoğraf klasörünü seçin"),
            QString::fromStdString(start.string()), QFileDialog::ShowDirsOnly);
        // Qt returns an empty string when the chooser is cancelled, which becomes nullopt here.
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.toStdString());
    });
}

bool LibraryDialogs::confirmDeletion(const std::vector<std::filesystem::path>& files) {
    return onMainThread<bool>([&] {
        QMessageBox box;
        buildDeletionConfirmation(box, files);
        box.exec();
        // The role decides, not the default button as in runAlert, because the default here is the
        // refusal. Without a clicked button the answer is no.
        return box.clickedButton() && box.buttonRole(box.clickedButton()) == QMessageBox::DestructiveRole;
    });
}

} // namespace tarnwell
