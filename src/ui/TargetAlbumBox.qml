import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The target box of the route card: title row with the spinner or the count, then the album
// menu, the refresh button and "+", which carries the new-album popover.
AlbumBox {
    id: box
    objectName: "targetAlbumBox"

    required property QtObject viewModel
    required property RouteCardPresentation presentation
    required property NewAlbumPopoverPresentation newAlbum

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.defaultSpacing
        Symbol {
            name: "icloud.and.arrow.up.fill"
            size: Theme.caption + 1
            color: Theme.primaryText
        }
        Text {
            text: "Hedef (Google Photos)"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
            color: Theme.primaryText
        }
        Item { Layout.fillWidth: true }
        Loader {
            visible: active
            active: box.presentation.targetShowsSpinner
            source: "AlbumSpinner.qml"  // types and all, only while loading
        }
        CountCapsule {
            objectName: "targetCountCapsule"
            visible: !box.presentation.targetShowsSpinner
            text: box.presentation.targetCountText
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        MenuField {
            objectName: "targetMenuField"
            Layout.fillWidth: true
            Layout.fillHeight: true
            symbolName: box.presentation.targetFieldSymbol
            title: box.presentation.targetFieldTitle
            menuName: "targetMenu"
            rows: box.presentation.targetMenuRows
            onChosen: row => box.presentation.chooseTargetRow(row)
        }
        IconButton {
            objectName: "refreshAlbumsButton"
            symbolName: "arrow.clockwise"
            help: "Google Albümlerini Yenile"
            enabled: box.presentation.canRefreshAlbums
            onClicked: box.viewModel.loadGoogleAlbums()
        }
        IconButton {
            id: addButton
            objectName: "newAlbumButton"
            symbolName: "plus"
            help: "Yeni Google Photos Albümü Oluştur"
            enabled: box.presentation.canCreateAlbum
            onClicked: box.newAlbum.showing = true

            // Built while it is shown; the typed title lives in the presentation.
            Loader {
                active: box.newAlbum.showing
                Component.onCompleted: setSource("NewAlbumPopover.qml", { anchorItem: addButton, newAlbum: box.newAlbum })
            }
        }
    }
}
