import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// An item of the header's gear menu: symbol, title and the shortcut hint.
MenuItem {
    id: item

    property string symbolName
    property string shortcutText
    property bool destructive: false

    implicitHeight: 24
    font.family: Theme.fontFamily
    font.pixelSize: Theme.body

    indicator: Item {}
    contentItem: RowLayout {
        spacing: 8
        Item {
            implicitWidth: 12
            implicitHeight: 12
            Text {
                anchors.centerIn: parent
                visible: item.checked
                text: "✓"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                color: item.highlighted ? "white" : Theme.primaryText
            }
        }
        Symbol {
            objectName: item.objectName + "Symbol"
            visible: item.symbolName !== ""
            name: item.symbolName
            size: 14
            color: item.highlighted ? "white" : (item.destructive ? Theme.red : Theme.primaryText)
        }
        Text {
            Layout.fillWidth: true
            text: item.text
            font: item.font
            color: item.highlighted ? "white" : (item.destructive ? Theme.red : Theme.primaryText)
        }
        Text {
            visible: item.shortcutText !== ""
            text: item.shortcutText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            color: item.highlighted ? "white" : Theme.secondaryText
        }
    }
    background: Rectangle {
        implicitWidth: 240
        radius: 4
        color: item.highlighted ? Theme.accent : "transparent"
    }
}
