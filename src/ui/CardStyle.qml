import QtQuick
import QtQuick.Layouts

// The one look of every card: a column of content on the control background (opacity 0.8),
// rounded with radius 12 and outlined with the separator colour (opacity 0.4).
Item {
    id: card

    default property alias content: column.data
    property real padding: 14
    property alias spacing: column.spacing

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.controlBackground
        opacity: 0.8
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: Theme.withOpacity(Theme.separator, 0.4)
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: 10
    }
}
