import QtQuick

// The look of the route card's warning boxes: content with padding 10 on a fill tinted with
// `tint`, rounded with radius 8 and outlined in the same tint.
Item {
    id: box

    default property alias content: holder.data
    property color tint: Theme.orange
    property real fillOpacity: 0.08
    property real outlineOpacity: 0.25

    implicitHeight: holder.childrenRect.height + 20

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.withOpacity(box.tint, box.fillOpacity)
        border.width: 1
        border.color: Theme.withOpacity(box.tint, box.outlineOpacity)
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: 10
    }
}
