import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// The modal sheet in which held-back items are reviewed, at the top of the window content.
Popup {
    id: quarantineSheet
    objectName: "quarantineSheet"

    required property QtObject viewModel
    // The window content the sheet is centred on.
    required property Item host

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    visible: quarantineSheet.viewModel.showQuarantineSheet
    closePolicy: Popup.CloseOnEscape
    x: Math.round((quarantineSheet.host.width - width) / 2)
    y: 0
    width: Math.min(quarantineSheet.host.width, Math.max(400, implicitWidth))
    height: Math.min(quarantineSheet.host.height, implicitHeight)
    padding: 0
    // Closed by Escape or by the sheet itself; the view model announces every assignment,
    // so an unchanged flag is not written again.
    onClosed: if (quarantineSheet.viewModel.showQuarantineSheet) quarantineSheet.viewModel.showQuarantineSheet = false

    background: Rectangle {
        color: Theme.windowBackground
        radius: 10
        border.width: 1
        border.color: Theme.separator
    }
    contentItem: Loader {
        objectName: "quarantineSheetContent"
        active: quarantineSheet.visible
        Component.onCompleted: setSource("QuarantineReviewSheetView.qml", { viewModel: quarantineSheet.viewModel })
    }
}
