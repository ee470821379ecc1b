import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The storage cleanup card: the switch that allows deleting verified originals, and while it is
// on, the box that explains how the deletion happens.
CardStyle {
    id: card
    objectName: "storageCleanupCard"

    required property QtObject viewModel
    readonly property StorageCleanupPresentation presentation: StorageCleanupPresentation {
        viewModel: card.viewModel
    }

    padding: 14
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Item {
            implicitWidth: 28
            implicitHeight: storageSymbol.implicitHeight
            Symbol {
                id: storageSymbol
                objectName: "storageSymbol"
                anchors.centerIn: parent
                name: card.presentation.symbolName
                size: 22
                color: Theme[card.presentation.symbolTint]
                Behavior on color {
                    enabled: !Theme.reduceMotion
                    ColorAnimation { duration: 200; easing.type: Easing.InOutQuad }
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: "Yedeklenenleri Mac'ten Temizle"
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.Medium
                color: Theme.primaryText
            }
            Text {
                Layout.fillWidth: true
                text: "Google Photos'a yüklenen orijinalleri kaldırarak yer açın"
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                color: Theme.secondaryText
            }
        }
        Switch {
            id: autoDeleteSwitch
            objectName: "autoDeleteSwitch"
            checked: card.viewModel.isAutoDeleteEnabled
            onToggled: card.viewModel.isAutoDeleteEnabled = checked
            padding: 0
            indicator: Rectangle {
                implicitWidth: 32
                implicitHeight: 18
                radius: 9
                color: autoDeleteSwitch.checked ? Theme.accent : Theme.withOpacity(Theme.secondaryText, 0.3)
                Rectangle {
                    x: autoDeleteSwitch.checked ? parent.width - width - 2 : 2
                    y: 2
                    width: 14
                    height: 14
                    radius: 7
                    color: "white"
                    Behavior on x {
                        enabled: !Theme.reduceMotion
                        NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }

    // The explanation box slides in from the top while fading in.
    Item {
        id: boxSlot
        Layout.fillWidth: true
        implicitHeight: explanationBox.implicitHeight * explanationBox.opacity
        clip: true
        visible: explanationBox.opacity > 0

        Item {
            id: explanationBox
            objectName: "explanationBox"
            width: boxSlot.width
            implicitHeight: boxRow.implicitHeight + 20
            height: implicitHeight
            y: -(1 - opacity) * height
            visible: opacity > 0
            opacity: card.presentation.showsExplanation ? 1 : 0
            Behavior on opacity {
                enabled: !Theme.reduceMotion
                NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
            }

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.withOpacity(Theme.accent, 0.08)
                border.width: 1
                border.color: Theme.withOpacity(Theme.accent, 0.2)
            }
            RowLayout {
                id: boxRow
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8
                Symbol {
                    objectName: "explanationSymbol"
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                    name: "shield.checkmark.fill"
                    size: Theme.caption
                    color: Theme.accent
                }
                Text {
                    objectName: "explanationText"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: "Öğeleriniz yalnızca bulutta doğrulandıktan sonra silinmek üzere Apple Fotoğraflar sistem onayına sunulur. Silinenler 30 gün boyunca 'Son Silinenler' albümünde kalır."
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption2
                    color: Theme.secondaryText
                }
            }
        }
    }
}
