import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The network inspector beside the main column: header with the live badge, then the metrics,
// the uploads in progress, the sync telemetry and the live console of the log.
Item {
    id: panel
    objectName: "networkInspector"

    required property QtObject viewModel
    readonly property NetworkInspectorPresentation presentation: NetworkInspectorPresentation {
        viewModel: panel.viewModel
    }

    implicitWidth: 440
    implicitHeight: 650
    onVisibleChanged: if (visible) presentation.panelShown()

    Rectangle {
        anchors.fill: parent
        color: Theme.windowBackground
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 2 * Theme.defaultSpacing
            color: Theme.controlBackground

            RowLayout {
                id: header
                anchors.fill: parent
                anchors.margins: Theme.defaultSpacing
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                spacing: Theme.defaultSpacing

                Symbol {
                    name: "gauge.with.dots.needle.bottom.50percent"
                    size: Theme.title2
                    color: Theme.accent
                }
                Text {
                    text: "Ağ Denetçisi"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.headline
                    font.weight: Font.Bold
                    color: Theme.primaryText
                }
                Row {
                    objectName: "liveBadge"
                    Layout.leftMargin: 8
                    spacing: 4
                    readonly property color badgeColor: panel.presentation.live ? Theme.green : "#8e8e93"

                    Rectangle {
                        id: dot
                        objectName: "liveBadgeDot"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8
                        height: 8
                        radius: 4
                        color: parent.badgeColor
                        opacity: panel.presentation.dotOpacity

                        // While a run goes the dot breathes between its idle and its live look.
                        SequentialAnimation on opacity {
                            objectName: "liveBadgePulse"
                            running: panel.presentation.pulsing && !Theme.reduceMotion && panel.visible
                            loops: Animation.Infinite
                            alwaysRunToEnd: false
                            NumberAnimation { from: 1; to: 0.5; duration: 800; easing.type: Easing.InOutQuad }
                            NumberAnimation { from: 0.5; to: 1; duration: 800; easing.type: Easing.InOutQuad }
                            onRunningChanged: if (!running) dot.opacity = Qt.binding(() => panel.presentation.dotOpacity)
                        }
                    }
                    Text {
                        objectName: "liveBadgeText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: panel.presentation.badgeText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption2
                        font.weight: Font.Bold
                        color: parent.badgeColor
                    }
                }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    id: closeButton
                    objectName: "inspectorCloseButton"
                    implicitWidth: 20
                    implicitHeight: 20
                    onClicked: panel.presentation.close()
                    contentItem: Item {
                        Symbol {
                            anchors.centerIn: parent
                            name: "xmark"
                            size: 12
                            color: closeButton.pressed ? Theme.primaryText : Theme.secondaryText
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        // Scroll area
        Flickable {
            id: scroller
            objectName: "inspectorScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: boxes.implicitHeight + 2 * boxes.padding
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: boxes
                readonly property real padding: 12
                x: padding
                y: padding
                width: scroller.width - 2 * padding
                spacing: 16

                // Metrics
                InspectorBox {
                    title: "Hız & Bağlantı Metriği"
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.defaultSpacing
                        MetricColumn {
                            objectName: "currentSpeed"
                            label: "GÜNCEL HIZ"
                            value: panel.viewModel.currentUploadSpeedString
                            valueSize: Theme.title
                            valueColor: Theme.accent
                        }
                        Item { Layout.fillWidth: true }
                        MetricColumn {
                            objectName: "latency"
                            alignRight: true
                            label: "PİNG"
                            value: panel.presentation.latencyText
                        }
                        Item { Layout.fillWidth: true }
                        MetricColumn {
                            objectName: "peakSpeed"
                            alignRight: true
                            label: "ZİRVE HIZ"
                            value: panel.viewModel.peakUploadSpeedString
                        }
                    }
                }

                // Uploads
                InspectorBox {
                    title: "Aktif Yüklenen Dosyalar"
                    Text {
                        objectName: "noTransfersText"
                        visible: panel.presentation.transferRows.length === 0
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        text: "Şu an hatta dosya aktarımı yok"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        color: Theme.secondaryText
                    }
                    Repeater {
                        objectName: "transferRows"
                        model: panel.presentation.transferRows
                        delegate: RowLayout {
                            id: transferRow
                            required property var modelData
                            required property int index
                            objectName: "transferRow_" + index
                            Layout.fillWidth: true
                            spacing: Theme.defaultSpacing
                            Symbol {
                                objectName: transferRow.objectName + "Symbol"
                                name: transferRow.modelData.symbol
                                size: Theme.body
                                color: Theme.secondaryText
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 4
                                Text {
                                    objectName: transferRow.objectName + "Name"
                                    Layout.fillWidth: true
                                    text: transferRow.modelData.fileName
                                    textFormat: Text.PlainText
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    font.family: Theme.fontFamily
                                    font.pixelSize: Theme.caption
                                    color: Theme.primaryText
                                }
                                ProgressBar {
                                    id: bar
                                    objectName: transferRow.objectName + "Bar"
                                    Layout.fillWidth: true
                                    from: 0
                                    to: 1
                                    value: transferRow.modelData.progress
                                    background: Rectangle {
                                        implicitHeight: 4
                                        radius: 2
                                        color: Theme.withOpacity(Theme.secondaryText, 0.2)
                                    }
                                    contentItem: Item {
                                        implicitHeight: 4
                                        Rectangle {
                                            width: bar.visualPosition * parent.width
                                            height: parent.height
                                            radius: 2
                                            color: Theme.accent
                                        }
                                    }
                                }
                            }
                            Text {
                                objectName: transferRow.objectName + "Size"
                                text: transferRow.modelData.sizeText
                                font.family: Theme.monospaceFamily
                                font.pixelSize: Theme.caption2
                                color: Theme.secondaryText
                            }
                        }
                    }
                }

                // Telemetry
                InspectorBox {
                    title: "API & Oturum Telemetrisi"
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        TelemetryRow {
                            objectName: "telemetryTarget"
                            label: "Hedef Albüm:"
                            value: panel.viewModel.selectedTargetAlbumTitle
                        }
                        TelemetryRow {
                            objectName: "telemetryPending"
                            label: "Bekleyen Dosya:"
                            value: panel.presentation.pendingText
                        }
                        TelemetryRow {
                            objectName: "telemetrySession"
                            label: "Oturum Durumu:"
                            value: panel.presentation.sessionText
                        }
                    }
                }

                // Console
                InspectorBox {
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.defaultSpacing
                        Text {
                            text: "Canlı Akış Konsolu"
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.subheadline
                            font.weight: Font.Bold
                            color: Theme.primaryText
                        }
                        Item { Layout.fillWidth: true }
                        AbstractButton {
                            id: clearButton
                            objectName: "clearLogsButton"
                            implicitWidth: clearText.implicitWidth
                            implicitHeight: clearText.implicitHeight
                            onClicked: panel.presentation.clearLogs()
                            contentItem: Text {
                                id: clearText
                                text: "Temizle"
                                font.family: Theme.fontFamily
                                font.pixelSize: Theme.caption2
                                color: clearButton.pressed ? Theme.secondaryText : Theme.accent
                            }
                        }
                    }
                    LogConsole {
                        objectName: "logConsole"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 150
                        model: panel.viewModel.recentLogsModel
                        presentation: panel.presentation
                    }
                }
            }
        }
    }
}
