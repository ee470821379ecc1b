import QtQuick
import QtQuick.Controls.Basic
import Tarnwell.Ui.Native

// The header's gear menu: the inspector, the appearance, the log file, the version and quit.
// Loaded on the first click of the gear button, which it opens under.
Menu {
    id: menu
    objectName: "gearMenu"

    required property QtObject viewModel
    required property MainWindowPresentation presentation
    required property Item button

    y: button.height + 4
    x: button.width - width

    GearMenuItem {
        objectName: "inspectorMenuItem"
        text: "Ağ Denetçisi"
        symbolName: "gauge.with.dots.needle.bottom.50percent"
        shortcutText: "Ctrl+Alt+I"
        onTriggered: menu.viewModel.toggleInspector()
    }
    MenuSeparator {}
    MenuItem {
        objectName: "themePickerTitle"
        text: "Görünüm"
        enabled: false
        font.family: Theme.fontFamily
        font.pixelSize: Theme.caption
    }
    Repeater {
        model: menu.presentation.themeOptions
        delegate: GearMenuItem {
            required property var modelData
            objectName: "themeMenuItem_" + modelData.raw
            text: modelData.label
            symbolName: modelData.symbol
            checkable: true
            checked: menu.viewModel.appThemeRawValue === modelData.raw
            onTriggered: menu.viewModel.appThemeRawValue = modelData.raw
        }
    }
    MenuSeparator {}
    GearMenuItem {
        objectName: "logFileMenuItem"
        text: "Günlük Dosyasını Aç..."
        symbolName: "doc.text.magnifyingglass"
        onTriggered: menu.viewModel.openLogs()
    }
    MenuSeparator {}
    MenuItem {
        objectName: "versionMenuItem"
        text: "Tarnwell Quenby v1.0.0"
        enabled: false
        font.family: Theme.fontFamily
        font.pixelSize: Theme.body
    }
    GearMenuItem {
        objectName: "quitMenuItem"
        text: "Tarnwell Quenby'den Çık"
        symbolName: "power"
        shortcutText: "Ctrl+Q"
        destructive: true
        onTriggered: Qt.quit()
    }
}
