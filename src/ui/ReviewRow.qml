import QtQuick
import QtQuick.Layouts

// A row of the review sheet's list: symbol, a bold title over a caption, and the count at the
// right edge.
Item {
    id: row

    property string symbolName
    property color symbolColor
    property string title
    property string detail
    property string countText

    implicitHeight: content.implicitHeight + 8 + 8

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: Theme.defaultSpacing
        Symbol {
            objectName: row.objectName + "Symbol"
            name: row.symbolName
            size: Theme.body + 3
            color: row.symbolColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: row.objectName + "Title"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                font.weight: Font.Bold
                color: Theme.primaryText
            }
            Text {
                objectName: row.objectName + "Detail"
                Layout.fillWidth: true
                text: row.detail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                color: Theme.secondaryText
            }
        }
        Text {
            objectName: row.objectName + "Count"
            text: row.countText
            textFormat: Text.PlainText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.body
            font.weight: Font.Bold
            color: Theme.primaryText
        }
    }
}
