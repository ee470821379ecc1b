import QtQuick
import QtQuick.Controls.Basic

// The pull-down menu of an album box. `rows` are maps {key, kind, text, checked} with kind
// "item", "divider" or "header"; choosing an item emits `chosen(row)` and closes the menu. Long
// lists scroll; rows are built lazily.
Popup {
    id: menu

    property var rows: []
    signal chosen(int row)

    padding: 4
    margins: 8
    focus: true
    implicitHeight: Math.min(list.contentHeight + topPadding + bottomPadding, 360)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent

    background: Rectangle {
        radius: 6
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.separator
        // A faint shadow (the software scene graph has no blur).
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            z: -1
            radius: 8
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(0, 0, 0, Theme.dark ? 0.35 : 0.08)
        }
    }

    contentItem: ListView {
        id: list
        objectName: menu.objectName + "List"
        clip: true
        model: menu.rows
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: true
        ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        delegate: ItemDelegate {
            id: row
            required property var modelData
            required property int index

            objectName: menu.objectName + "Row_" + index
            width: ListView.view.width
            enabled: modelData.kind === "item"
            hoverEnabled: true
            implicitHeight: modelData.kind === "divider" ? 9 : 22
            padding: 0
            leftPadding: 10
            rightPadding: 10
            // What a test reads: the row's text and whether it carries the check mark.
            readonly property string kind: modelData.kind
            readonly property bool marked: modelData.checked === true
            text: modelData.text

            onClicked: {
                menu.close()
                menu.chosen(index)
            }

            background: Rectangle {
                radius: 4
                color: row.enabled && row.hovered ? Theme.accent : "transparent"
                Rectangle {
                    visible: row.kind === "divider"
                    anchors.verticalCenter: parent.verticalCenter
                    x: 6
                    width: parent.width - 12
                    height: 1
                    color: Theme.separator
                }
            }
            contentItem: Row {
                visible: row.kind !== "divider"
                spacing: Theme.defaultSpacing
                Text {
                    id: rowText
                    objectName: row.objectName + "Text"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, row.availableWidth - (check.visible ? check.width + parent.spacing : 0))
                    text: row.text
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: row.kind === "header" ? Theme.caption : Theme.body
                    color: row.kind === "header" ? Theme.secondaryText
                         : row.hovered ? "white" : Theme.primaryText
                }
                Symbol {
                    id: check
                    objectName: row.objectName + "Check"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.marked
                    name: "checkmark"
                    size: 11
                    color: rowText.color
                }
            }
        }
    }
}
