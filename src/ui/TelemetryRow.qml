import QtQuick
import QtQuick.Layouts

// A row of the inspector's telemetry: label, space, value in the secondary colour.
RowLayout {
    id: row

    property string label
    property string value

    Layout.fillWidth: true
    spacing: Theme.defaultSpacing
    Text {
        text: row.label
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.primaryText
    }
    Text {
        objectName: row.objectName + "Value"
        Layout.fillWidth: true
        text: row.value
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        horizontalAlignment: Text.AlignRight
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
        color: Theme.secondaryText
    }
}
