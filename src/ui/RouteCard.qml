import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The route card: where the backup comes from and where it goes. Caption row, source box, the
// "Aktarım" connector, target box, at most one album-limit warning and the scope callout.
CardStyle {
    id: card
    objectName: "routeCard"

    required property QtObject viewModel
    readonly property RouteCardPresentation presentation: RouteCardPresentation {
        viewModel: card.viewModel
    }
    // The new-album popover's state, shared by the target box's "+" and the full-album warning.
    readonly property NewAlbumPopoverPresentation newAlbum: NewAlbumPopoverPresentation {
        viewModel: card.viewModel
    }

    padding: 14
    spacing: 12

    // Caption row
    RowLayout {
        objectName: "pipelineHeader"
        Layout.fillWidth: true
        spacing: Theme.defaultSpacing
        Text {
            text: "SENKRONİZASYON ROTASI"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption2
            font.weight: Font.Bold
            color: Theme.secondaryText
        }
        Item { Layout.fillWidth: true }
        RowLayout {
            spacing: 4
            Text {
                text: "Apple Photos"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                font.weight: Font.Medium
                color: Theme.secondaryText
            }
            Symbol {
                name: "arrow.right"
                size: 8
                color: Theme.secondaryText
            }
            Text {
                text: "Google Photos"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                font.weight: Font.Medium
                color: Theme.secondaryText
            }
        }
    }

    // Source box
    AlbumBox {
        objectName: "sourceAlbumBox"
        Layout.fillWidth: true

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.defaultSpacing
            Symbol {
                name: "photo.stack.fill"
                size: Theme.caption + 1
                color: Theme.primaryText
            }
            Text {
                text: "Kaynak (Apple Photos)"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                color: Theme.primaryText
            }
            Item { Layout.fillWidth: true }
            CountCapsule {
                objectName: "sourceCountCapsule"
                text: card.presentation.sourceCountText
            }
        }
        MenuField {
            objectName: "sourceMenuField"
            Layout.fillWidth: true
            symbolName: card.presentation.sourceFieldSymbol
            title: card.presentation.sourceFieldTitle
            menuName: "sourceMenu"
            rows: card.presentation.sourceMenuRows
            onChosen: row => card.presentation.chooseSourceRow(row)
        }
    }

    // Connector: the pill stands 3 points into the stack spacing above and below it.
    Item {
        objectName: "pipelineConnector"
        Layout.fillWidth: true
        implicitHeight: pill.implicitHeight - 6

        RowLayout {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            spacing: Theme.defaultSpacing
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.withOpacity(Theme.separator, 0.4)
            }
            Item {
                id: pill
                implicitWidth: pillRow.implicitWidth + 16
                implicitHeight: pillRow.implicitHeight + 6
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: Theme.controlBackground
                    border.width: 1
                    border.color: Theme.withOpacity(Theme.separator, 0.4)
                }
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 4
                    Symbol {
                        objectName: "connectorArrow"
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.down"
                        size: 10
                        color: card.viewModel.isSyncing ? Theme.accent : Theme.secondaryText
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Aktarım"
                        font.family: Theme.fontFamily
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: Theme.secondaryText
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.withOpacity(Theme.separator, 0.4)
            }
        }
    }

    TargetAlbumBox {
        Layout.fillWidth: true
        viewModel: card.viewModel
        presentation: card.presentation
        newAlbum: card.newAlbum
    }

    // The warnings are built, types and all, while they are shown.
    Loader {
        Layout.fillWidth: true
        visible: active
        active: card.presentation.limitWarning === "full"
        Component.onCompleted: setSource("AlbumLimitFullWarning.qml",
                                         { presentation: card.presentation, newAlbum: card.newAlbum })
    }
    Loader {
        Layout.fillWidth: true
        visible: active
        active: card.presentation.limitWarning === "near"
        Component.onCompleted: setSource("AlbumLimitNearWarning.qml", { presentation: card.presentation })
    }
    Loader {
        Layout.fillWidth: true
        visible: active
        active: card.presentation.showsScopeCallout
        Component.onCompleted: setSource("ScopeWarningCallout.qml", { viewModel: card.viewModel })
    }
}
