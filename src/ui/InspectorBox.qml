import QtQuick
import QtQuick.Layouts

// A box of the network inspector: an optional bold title over the content, padded, on the
// control background at opacity 0.5 with radius 8.
Item {
    id: box

    default property alias content: column.data
    property string title

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 2 * Theme.defaultSpacing + 4

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.withOpacity(Theme.controlBackground, 0.5)
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: Theme.defaultSpacing + 2
        spacing: 8
        Text {
            visible: box.title !== ""
            text: box.title
            font.family: Theme.fontFamily
            font.pixelSize: Theme.subheadline
            font.weight: Font.Bold
            color: Theme.primaryText
        }
    }
}
