import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The root of the main window's content: the scrolling column of header, error banner and cards,
// the network inspector beside it while open, the quarantine sheet and the two album-limit
// questions.
Item {
    id: root
    objectName: "mainWindowView"

    required property QtObject viewModel
    property bool darkMode: false
    property bool reduceMotion: false
    property bool showingNewAlbumPopover: false
    property string newAlbumTitle: ""
    // The theme object, for the window's tests.
    readonly property QtObject theme: Theme

    readonly property MainWindowPresentation presentation: MainWindowPresentation {
        viewModel: root.viewModel
        systemDark: root.darkMode
    }

    implicitWidth: root.viewModel.isInspectorOpen ? 880 : 440
    implicitHeight: 650
    width: implicitWidth
    height: implicitHeight

    Binding { target: Theme; property: "dark"; value: root.presentation.dark }
    Binding { target: Theme; property: "reduceMotion"; value: root.reduceMotion }

    Shortcut {
        objectName: "inspectorShortcut"
        sequence: "Ctrl+Alt+I"
        context: Qt.WindowShortcut
        onActivated: root.viewModel.toggleInspector()
    }
    Shortcut {
        objectName: "quitShortcut"
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: Qt.quit()
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    Row {
        anchors.fill: parent
        spacing: 0

        Flickable {
            id: mainColumn
            objectName: "mainColumn"
            width: 440
            height: 650
            clip: true
            contentWidth: width
            contentHeight: column.implicitHeight + 2 * column.padding
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: column
                readonly property real padding: 16
                x: padding
                y: padding
                width: mainColumn.width - 2 * padding
                spacing: 12

                // Header
                RowLayout {
                    objectName: "header"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    Layout.bottomMargin: 2
                    spacing: Theme.defaultSpacing

                    RowLayout {
                        spacing: 5
                        Symbol {
                            objectName: "headerSymbol"
                            name: "photo.stack"
                            size: Theme.subheadline + 2
                            color: Theme.primaryText
                        }
                        Text {
                            objectName: "headerTitle"
                            text: "Tarnwell Quenby"
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.DemiBold
                            color: Theme.primaryText
                        }
                    }
                    Item { Layout.fillWidth: true }
                    RowLayout {
                        spacing: 12

                        AbstractButton {
                            id: inspectorButton
                            objectName: "inspectorButton"
                            implicitWidth: 18
                            implicitHeight: 18
                            hoverEnabled: true
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            ToolTip.text: "Ağ Denetçisi"
                            onClicked: root.viewModel.toggleInspector()

                            contentItem: Item {
                                Symbol {
                                    objectName: "inspectorButtonSymbol"
                                    anchors.centerIn: parent
                                    name: "sidebar.right"
                                    size: 16
                                    color: inspectorButton.pressed ? Theme.secondaryText : Theme.primaryText
                                }
                                Rectangle {
                                    objectName: "inspectorSyncDot"
                                    visible: root.viewModel.isSyncing
                                    width: 6
                                    height: 6
                                    radius: 3
                                    color: Theme.green
                                    x: parent.width - width + 2
                                    y: -2
                                }
                            }
                        }

                        AbstractButton {
                            id: gearButton
                            objectName: "gearMenuButton"
                            implicitWidth: 16
                            implicitHeight: 16
                            onClicked: {
                                gearMenuLoader.active = true
                                const menu = gearMenuLoader.item
                                menu.opened ? menu.close() : menu.open()
                            }

                            contentItem: Symbol {
                                objectName: "gearSymbol"
                                name: "gearshape"
                                size: 14
                                color: Theme.secondaryText
                            }

                            // Built on the first click.
                            Loader {
                                id: gearMenuLoader
                                active: false
                                // Types and all: a menu never opened costs nothing.
                                Component.onCompleted: setSource("GearMenu.qml", {
                                    viewModel: root.viewModel,
                                    presentation: root.presentation,
                                    button: gearButton
                                })
                            }
                        }
                    }
                }

                // Built while there is an error to show.
                Loader {
                    Layout.fillWidth: true
                    visible: active
                    active: root.presentation.showsErrorBanner
                    sourceComponent: ErrorBanner {
                        objectName: "errorBanner"
                        text: root.viewModel.errorMessage
                        onCloseClicked: root.viewModel.errorMessage = ""
                    }
                }

                HeroStatusCard {
                    Layout.fillWidth: true
                    viewModel: root.viewModel
                }
                AccountCard {
                    Layout.fillWidth: true
                    viewModel: root.viewModel
                }
                RouteCard {
                    objectName: "routeCard"
                    Layout.fillWidth: true
                    viewModel: root.viewModel
                }
                StorageCleanupCard {
                    Layout.fillWidth: true
                    viewModel: root.viewModel
                }
            }
        }

        Item {
            objectName: "inspectorPanel"
            visible: root.viewModel.isInspectorOpen
            width: 440
            height: 650

            // Built while open only: a closed inspector costs nothing.
            Loader {
                anchors.fill: parent
                active: root.viewModel.isInspectorOpen
                Component.onCompleted: setSource("NetworkInspectorView.qml", { viewModel: root.viewModel })
            }
            Rectangle {
                objectName: "inspectorDivider"
                width: 1
                height: parent.height
                color: Theme.separator
            }
        }
    }

    // The questions and the sheet are built, types and all, when they are shown.
    Loader {
        active: root.viewModel.showPreSync20kAlert
        Component.onCompleted: setSource("PreSyncAlert.qml", { viewModel: root.viewModel, presentation: root.presentation })
    }

    Loader {
        active: root.viewModel.showAlbumLimitAlert
        Component.onCompleted: setSource("AlbumLimitAlert.qml", { viewModel: root.viewModel })
    }

    Loader {
        active: root.viewModel.showQuarantineSheet
        Component.onCompleted: setSource("QuarantineSheet.qml", { viewModel: root.viewModel, host: root })
    }
}
