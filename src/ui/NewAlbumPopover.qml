import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The popover in which a new Google Photos album is named, attached to `anchorItem` (the
// target box's "+") and opening below it with its arrow pointing up at the button. Return
// submits, Escape cancels, a click outside closes it and keeps the typed text.
Popup {
    id: popover
    objectName: "newAlbumPopoverPopup"

    required property Item anchorItem
    required property NewAlbumPopoverPresentation newAlbum

    readonly property real arrowSize: 7
    // Where the arrow's tip stands, from the popover's left edge; set when it opens.
    property real arrowX: width / 2

    parent: anchorItem
    visible: newAlbum.showing
    width: 290
    padding: 16
    topPadding: 16 + arrowSize
    margins: 6
    y: anchorItem.height + 2
    x: placement()
    modal: false
    focus: true
    closePolicy: Popup.CloseOnPressOutside
    onClosed: newAlbum.showing = false
    onOpened: {
        titleField.forceActiveFocus()
        arrowX = anchorItem.mapToItem(background, anchorItem.width / 2, 0).x
    }

    // Centred under the button, kept inside the window.
    function placement() {
        const window = anchorItem.Window.contentItem
        if (window === null)
            return (anchorItem.width - width) / 2
        const left = anchorItem.mapToItem(window, anchorItem.width / 2, 0).x - width / 2
        const clamped = Math.max(margins, Math.min(left, window.width - width - margins))
        return clamped - anchorItem.mapToItem(window, 0, 0).x
    }

    background: Item {
        Rectangle {
            id: body
            anchors.fill: parent
            anchors.topMargin: popover.arrowSize
            radius: 10
            color: Theme.controlBackground
            border.width: 1
            border.color: Theme.separator
            // A faint shadow (the software scene graph has no blur).
            Rectangle {
                anchors.fill: parent
                anchors.margins: -2
                z: -1
                radius: 12
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.08)
            }
        }
        // The arrow: a square turned by 45 degrees whose lower half hides under the body.
        Item {
            x: popover.arrowX - width / 2
            y: 0
            width: popover.arrowSize * 2 + 2
            height: popover.arrowSize + 1
            clip: true
            Rectangle {
                width: popover.arrowSize * 1.42
                height: width
                anchors.horizontalCenter: parent.horizontalCenter
                y: popover.arrowSize - height / 2 + 1
                rotation: 45
                color: Theme.controlBackground
                border.width: 1
                border.color: Theme.separator
            }
        }
        Rectangle {
            x: popover.arrowX - popover.arrowSize
            y: popover.arrowSize
            width: popover.arrowSize * 2
            height: 2
            color: Theme.controlBackground
        }
    }

    contentItem: ColumnLayout {
        objectName: "newAlbumPopover"
        spacing: 12

        RowLayout {
            spacing: 8
            Symbol {
                name: "folder.badge.plus"
                size: Theme.title2
                color: Theme.accent
            }
            ColumnLayout {
                spacing: 2
                Text {
                    text: "Yeni Google Photos Albümü"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Theme.headlineWeight
                    color: Theme.primaryText
                }
                Text {
                    text: "Eşitlenen fotoğraflar bu albüme eklenecektir."
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    color: Theme.secondaryText
                }
            }
        }

        TextField {
            id: titleField
            objectName: "newAlbumTitleField"
            Layout.preferredWidth: 260
            placeholderText: "Albüm Adı (Örn: Tatil 2025, Aile)"
            text: popover.newAlbum.title
            onTextEdited: popover.newAlbum.title = text
            onAccepted: popover.newAlbum.submit()
            Keys.onEscapePressed: popover.newAlbum.cancel()
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            color: Theme.primaryText
            placeholderTextColor: Theme.secondaryText
            selectByMouse: true
            background: Rectangle {
                implicitHeight: 24
                radius: 5
                color: Theme.controlBackground
                border.width: 1
                border.color: titleField.activeFocus ? Theme.accent : Theme.withOpacity(Theme.separator, 1.6)
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.defaultSpacing
            BorderedButton {
                objectName: "newAlbumCancelButton"
                text: "Vazgeç"
                onClicked: popover.newAlbum.cancel()
            }
            Item { Layout.fillWidth: true }
            BorderedButton {
                objectName: "newAlbumCreateButton"
                prominent: true
                text: "Oluştur ve Seç"
                enabled: popover.newAlbum.canSubmit
                onClicked: popover.newAlbum.submit()
            }
        }
    }

    Shortcut {
        sequences: ["Escape"]
        enabled: popover.opened
        onActivated: popover.newAlbum.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: popover.opened
        onActivated: popover.newAlbum.submit()
    }
}
