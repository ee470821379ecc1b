import QtQuick
import QtQuick.Layouts

// One figure of the inspector's metrics: a small label over a monospaced value.
ColumnLayout {
    id: metric

    property string label
    property string value
    property int valueSize: Theme.headline
    property color valueColor: Theme.primaryText
    property bool alignRight: false

    spacing: 4
    Text {
        Layout.alignment: metric.alignRight ? Qt.AlignRight : Qt.AlignLeft
        text: metric.label
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption2
        color: Theme.secondaryText
    }
    Text {
        objectName: metric.objectName + "Value"
        Layout.alignment: metric.alignRight ? Qt.AlignRight : Qt.AlignLeft
        text: metric.value
        textFormat: Text.PlainText
        maximumLineCount: 1
        font.family: Theme.monospaceFamily
        font.pixelSize: metric.valueSize
        font.weight: metric.valueSize === Theme.headline ? Theme.headlineWeight : Font.Normal
        color: metric.valueColor
    }
}
