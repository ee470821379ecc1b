import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The red banner over the cards that shows `errorMessage` word for word, at most two lines.
Item {
    id: banner

    property string text
    signal closeClicked()

    implicitHeight: row.implicitHeight + 20

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.withOpacity(Theme.red, 0.12)
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        Symbol {
            objectName: "errorBannerSymbol"
            name: "exclamationmark.triangle.fill"
            size: Theme.body
            color: Theme.red
        }
        Text {
            objectName: "errorBannerText"
            Layout.fillWidth: true
            text: banner.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            color: Theme.red
        }
        AbstractButton {
            objectName: "errorBannerClose"
            implicitWidth: Theme.caption2 + 4
            implicitHeight: Theme.caption2 + 4
            onClicked: banner.closeClicked()
            contentItem: Symbol {
                objectName: "errorBannerCloseSymbol"
                name: "xmark"
                size: Theme.caption2
                color: Theme.secondaryText
            }
        }
    }
}
