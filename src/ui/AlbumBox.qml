import QtQuick
import QtQuick.Layouts

// The frame of the source and target boxes of the route card: a column on the window background
// (opacity 0.4), rounded with radius 10 and outlined with the separator colour (opacity 0.3).
Item {
    id: box

    default property alias content: column.data

    implicitWidth: column.implicitWidth + 20
    implicitHeight: column.implicitHeight + 20

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Theme.withOpacity(Theme.windowBackground, 0.4)
        border.width: 1
        border.color: Theme.withOpacity(Theme.separator, 0.3)
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8
    }
}
