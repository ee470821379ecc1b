import QtQuick
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The red box under the target box when the chosen album is full: the one-click next part album
// and the way to name an album of one's own.
NoticeBox {
    id: warning
    objectName: "albumLimitFullWarning"

    required property RouteCardPresentation presentation
    required property NewAlbumPopoverPresentation newAlbum

    tint: Theme.red
    fillOpacity: 0.09
    outlineOpacity: 0.35

    ColumnLayout {
        width: parent.width
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Symbol {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                name: "exclamationmark.triangle.fill"
                size: 18
                color: Theme.red
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                spacing: 3
                Text {
                    Layout.fillWidth: true
                    text: "Google Photos Albüm Sınırı Doldu (20.000 / 20.000)"
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.weight: Font.Bold
                    color: Theme.red
                }
                Text {
                    Layout.fillWidth: true
                    text: "Google Photos bir albümde en fazla 20.000 medyaya izin verir. Bu albüme yeni fotoğraf aktarılamaz. Lütfen başka bir albüm seçin veya yeni bir albüm oluşturun."
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption2
                    color: Theme.secondaryText
                }
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 2
            spacing: 8
            BorderedButton {
                objectName: "suggestedAlbumButton"
                Layout.maximumWidth: Math.max(0, warning.width - 20 - customButton.implicitWidth - 8)
                prominent: true
                tint: Theme.red
                small: true
                symbolName: "folder.badge.plus"
                text: warning.presentation.suggestionButtonText
                onClicked: warning.presentation.createSuggestedAlbum()
            }
            BorderedButton {
                id: customButton
                objectName: "customAlbumButton"
                small: true
                text: "Özel Albüm Yarat..."
                onClicked: warning.newAlbum.showing = true
            }
            Item { Layout.fillWidth: true }
        }
    }
}
