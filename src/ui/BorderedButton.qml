import QtQuick
import QtQuick.Controls.Basic

// A push button in the bordered look (control background, separator outline) or, with
// `prominent`, filled with `tint`; `small` is the small control size. An optional symbol stands
// before the text.
Button {
    id: button

    property bool prominent: false
    property color tint: Theme.accent
    property bool small: false
    property string symbolName

    font.family: Theme.fontFamily
    font.pixelSize: small ? Theme.caption + 1 : Theme.body
    font.weight: prominent ? Font.DemiBold : Font.Normal
    topPadding: small ? 3 : 4
    bottomPadding: small ? 3 : 4
    leftPadding: small ? 8 : 12
    rightPadding: small ? 8 : 12
    opacity: enabled ? 1 : 0.45

    contentItem: Item {
        implicitWidth: (symbol.visible ? symbol.implicitWidth + 4 : 0) + label.implicitWidth
        implicitHeight: Math.max(symbol.visible ? symbol.implicitHeight : 0, label.implicitHeight)
        Symbol {
            id: symbol
            anchors.verticalCenter: parent.verticalCenter
            visible: button.symbolName !== ""
            name: button.symbolName
            size: button.font.pixelSize + 1
            color: label.color
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            x: symbol.visible ? symbol.width + 4 : 0
            width: Math.min(implicitWidth, parent.width - x)
            text: button.text
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: button.font
            color: button.prominent ? "white" : Theme.primaryText
        }
    }
    background: Rectangle {
        implicitHeight: button.small ? 18 : 22
        radius: 5
        color: button.prominent ? (button.down ? Qt.darker(button.tint, 1.15) : button.tint)
                                : (button.down ? Theme.windowBackground : Theme.controlBackground)
        border.width: button.prominent ? 0 : 1
        border.color: Theme.withOpacity(Theme.separator, 1.4)
    }
}
