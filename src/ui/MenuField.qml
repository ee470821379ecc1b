import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The label of an album box's menu: symbol, one-line title and the up-down chevron, on the
// control background with radius 8 and a separator outline (opacity 0.5). Clicking it opens its
// AlbumMenu of `rows` (named `menuName`, built on the first click), placed under the field and
// as wide as it; choosing a row emits `chosen(row)`.
AbstractButton {
    id: field

    property string symbolName
    property string title
    property string menuName
    property var rows: []
    signal chosen(int row)

    implicitWidth: 120
    implicitHeight: contentRow.implicitHeight + 16
    hoverEnabled: true

    onClicked: {
        menuLoader.active = true
        const menu = menuLoader.item
        if (menu.opened) {
            menu.close()
            return
        }
        menu.parent = field
        menu.x = 0
        menu.y = field.height + 4
        // As wide as the field at least, wider for long rows, never wider than the window.
        menu.width = Math.min(field.Window.width - 2 * menu.margins, Math.max(field.width, 380))
        menu.open()
    }

    // Types and all: a menu never opened costs nothing.
    Loader {
        id: menuLoader
        visible: false
        active: false
        Component.onCompleted: setSource("AlbumMenu.qml", { objectName: field.menuName })
    }
    Binding {
        target: menuLoader.item
        when: menuLoader.item !== null
        property: "rows"
        value: field.rows
    }
    Connections {
        target: menuLoader.item
        function onChosen(row) { field.chosen(row) }
    }

    background: Rectangle {
        radius: 8
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.withOpacity(Theme.separator, 0.5)
    }
    contentItem: Item {
        RowLayout {
            id: contentRow
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: Theme.defaultSpacing
            Symbol {
                objectName: field.objectName + "Symbol"
                name: field.symbolName
                size: Theme.callout + 2
                color: Theme.accent
            }
            Text {
                objectName: field.objectName + "Title"
                Layout.fillWidth: true
                text: field.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                font.weight: Font.Medium
                color: Theme.primaryText
            }
            Symbol {
                name: "chevron.up.chevron.down"
                size: Theme.caption2
                color: Theme.secondaryText
            }
        }
    }
}
