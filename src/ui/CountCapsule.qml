import QtQuick

// The count in the title row of an album box: small monospaced digits on a faint capsule.
Item {
    id: capsule

    property alias text: label.text

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 4

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: Theme.withOpacity(Theme.secondaryText, 0.12)
    }
    Text {
        id: label
        objectName: capsule.objectName + "Text"
        anchors.centerIn: parent
        textFormat: Text.PlainText
        font.family: Theme.monospaceFamily
        font.pixelSize: Theme.caption2
        color: Theme.secondaryText
    }
}
