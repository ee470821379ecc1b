import QtQuick
import QtQuick.Controls.Basic

// A symbol in the icon-button frame of the target box (padding 8, control background, radius 8,
// separator outline at opacity 0.5), with a help tooltip.
AbstractButton {
    id: button

    property string symbolName
    property real symbolSize: Theme.callout + 2
    property string help

    implicitWidth: symbolSize + 16
    implicitHeight: symbolSize + 16
    hoverEnabled: true
    opacity: enabled ? 1 : 0.45

    ToolTip.visible: hovered && help !== ""
    ToolTip.delay: 600
    ToolTip.text: help

    background: Rectangle {
        radius: 8
        color: button.down ? Theme.windowBackground : Theme.controlBackground
        border.width: 1
        border.color: Theme.withOpacity(Theme.separator, 0.5)
    }
    contentItem: Item {
        Symbol {
            anchors.centerIn: parent
            name: button.symbolName
            size: button.symbolSize
            color: Theme.primaryText
        }
    }
}
