import QtQuick
import QtQuick.Layouts

// The orange callout shown while the signed-in account's albums cannot be listed: renew the
// album permission, or try the listing again.
NoticeBox {
    id: callout
    objectName: "scopeWarningCallout"

    required property QtObject viewModel

    tint: Theme.orange

    RowLayout {
        width: parent.width
        spacing: 10
        Symbol {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
            name: "lock.shield.fill"
            size: 18
            color: Theme.orange
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 5
            Text {
                Layout.fillWidth: true
                text: "Google Albümleriniz Görünmüyor mu?"
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                color: Theme.primaryText
            }
            Text {
                Layout.fillWidth: true
                text: "Google Photos'taki mevcut albümlerinizi listelemek için albüm erişim iznini onaylamanız gerekir. Tek tıkla izni tazeleyebilirsiniz."
                wrapMode: Text.Wrap
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.secondaryText
            }
            RowLayout {
                Layout.topMargin: 2
                spacing: 8
                BorderedButton {
                    objectName: "reauthorizeButton"
                    prominent: true
                    small: true
                    symbolName: "arrow.clockwise.circle.fill"
                    text: "İzni Yenile (Giriş Yap)"
                    onClicked: callout.viewModel.reauthorizeGoogle()
                }
                BorderedButton {
                    objectName: "retryAlbumsButton"
                    small: true
                    text: "Tekrar Dene"
                    onClicked: callout.viewModel.loadGoogleAlbums()
                }
            }
        }
    }
}
