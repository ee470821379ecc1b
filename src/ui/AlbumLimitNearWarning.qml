import QtQuick
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The orange box under the target box when the chosen album nears the limit.
NoticeBox {
    id: warning
    objectName: "albumLimitNearWarning"

    required property RouteCardPresentation presentation

    tint: Theme.orange

    RowLayout {
        width: parent.width
        spacing: 8
        Symbol {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            name: "exclamationmark.circle.fill"
            size: 16
            color: Theme.orange
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 2
            Text {
                objectName: "albumLimitNearTitle"
                Layout.fillWidth: true
                text: warning.presentation.nearWarningTitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                color: Theme.orange
            }
            Text {
                Layout.fillWidth: true
                text: "Google Photos albüm sınırı 20.000 medyadır. Kalan kapasite dolmadan önce yeni bir albüm oluşturmanız önerilir."
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.secondaryText
            }
        }
    }
}
