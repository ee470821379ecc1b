import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The status card: what the backup is doing, its progress, the figures, start/stop and the link
// to the review sheet.
CardStyle {
    id: card
    objectName: "heroStatusCard"

    required property QtObject viewModel
    readonly property HeroStatusPresentation presentation: HeroStatusPresentation {
        viewModel: card.viewModel
    }

    padding: 16
    spacing: 14

    // Top row: symbol, title and subtitle, badge.
    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        Item {
            id: heroStatusIcon
            objectName: "heroStatusIcon"
            implicitWidth: 46
            implicitHeight: 46
            Accessible.role: Accessible.Graphic
            Accessible.name: card.presentation.symbolAccessibleLabel

            Symbol {
                id: statusSymbol
                objectName: "heroStatusSymbol"
                anchors.centerIn: parent
                name: card.presentation.symbolName
                size: card.presentation.symbolSize
                color: Theme[card.presentation.symbolTint]

                RotationAnimator on rotation {
                    id: turning
                    from: 0
                    to: 360
                    duration: 1250
                    loops: Animation.Infinite
                    running: card.presentation.symbolTurns && !Theme.reduceMotion
                    onRunningChanged: if (!running) statusSymbol.rotation = 0
                }
            }
            Text {
                objectName: "percentageText"
                anchors.centerIn: parent
                visible: card.presentation.showsPercentage
                width: 22
                text: card.presentation.percentageText
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignHCenter
                maximumLineCount: 1
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                font.pixelSize: 10
                font.bold: true
                font.family: Theme.monospaceFamily
                color: Theme.primaryText
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "heroTitle"
                Layout.fillWidth: true
                text: card.presentation.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.headline
                font.weight: Font.DemiBold
                color: Theme.primaryText
            }
            Text {
                objectName: "heroSubtitle"
                Layout.fillWidth: true
                text: card.presentation.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                color: Theme.secondaryText
            }
        }

        Rectangle {
            objectName: "statusBadge"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: badgeRow.implicitWidth + 16
            implicitHeight: badgeRow.implicitHeight + 8
            radius: height / 2
            color: Theme.controlBackground

            RowLayout {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 5
                Rectangle {
                    objectName: "statusBadgeDot"
                    implicitWidth: 7
                    implicitHeight: 7
                    radius: 3.5
                    color: Theme[card.presentation.statusTint]
                }
                Text {
                    objectName: "statusBadgeText"
                    text: card.presentation.badgeText
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption2
                    font.weight: Font.DemiBold
                    color: Theme.secondaryText
                }
            }
        }
    }

    Rectangle {
        objectName: "heroDivider"
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.separator
    }

    // Progress of the running (or just finished) sync.
    ColumnLayout {
        objectName: "syncProgressView"
        Layout.fillWidth: true
        visible: card.presentation.showsProgress
        spacing: 6
        Accessible.role: Accessible.ProgressBar
        Accessible.name: card.presentation.progressAccessibleLabel

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.defaultSpacing
            Text {
                objectName: "progressCaption"
                text: card.presentation.progressCaption
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption
                font.weight: Font.Medium
                color: Theme.secondaryText
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "progressCounts"
                visible: card.presentation.showsProgressCounts
                text: card.presentation.progressCountsText
                textFormat: Text.PlainText
                font.family: Theme.monospaceFamily
                font.pixelSize: Theme.caption
                color: Theme.secondaryText
            }
        }
        Item {
            objectName: "progressBar"
            Layout.fillWidth: true
            implicitHeight: 6

            Rectangle {
                anchors.fill: parent
                radius: 3
                color: Theme.withOpacity(Theme.secondaryText, 0.16)
            }
            Rectangle {
                objectName: "progressFill"
                width: parent.width * card.presentation.progressBarFraction
                height: parent.height
                radius: 3
                color: Theme[card.presentation.progressTint]
            }
        }
    }

    // Figures: pending items and the last sync.
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.defaultSpacing

        ColumnLayout {
            spacing: 2
            Text {
                objectName: "pendingCountText"
                text: card.presentation.pendingCountText
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.title3
                font.bold: true
                color: Theme[card.presentation.pendingTint]
            }
            Text {
                text: "Bekleyen Öğe"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.secondaryText
            }
        }
        Item { Layout.fillWidth: true }
        ColumnLayout {
            spacing: 2
            Text {
                objectName: "lastSyncText"
                Layout.alignment: Qt.AlignRight
                text: card.viewModel.lastSyncTimeString
                textFormat: Text.PlainText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.DemiBold
                color: Theme.primaryText
            }
            Text {
                Layout.alignment: Qt.AlignRight
                text: "Son Eşitleme"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.caption2
                color: Theme.secondaryText
            }
        }
    }

    // Start / stop.
    Button {
        id: syncButton
        objectName: "syncButton"
        readonly property string presentationTint: card.presentation.buttonTint
        Layout.fillWidth: true
        enabled: card.presentation.buttonEnabled
        text: card.presentation.buttonText
        onClicked: card.presentation.startOrStop()

        contentItem: Item {
            implicitHeight: buttonRow.implicitHeight
            implicitWidth: buttonRow.implicitWidth
            RowLayout {
                id: buttonRow
                anchors.centerIn: parent
                spacing: 6
                Symbol {
                    objectName: "syncButtonSymbol"
                    name: card.presentation.buttonSymbol
                    size: Theme.body
                    color: "white"
                }
                Text {
                    objectName: "syncButtonText"
                    text: syncButton.text
                    textFormat: Text.PlainText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    color: "white"
                }
            }
        }
        background: Rectangle {
            implicitHeight: 30
            radius: 7
            color: syncButton.down ? Qt.darker(Theme[syncButton.presentationTint], 1.15)
                                   : Theme[syncButton.presentationTint]
            opacity: syncButton.enabled ? 1 : 0.4
        }
    }

    // Link to the review sheet while items are held back.
    Loader {
        Layout.fillWidth: true
        visible: active
        active: card.presentation.showsReviewLink
        sourceComponent: AbstractButton {
            id: reviewLink
            objectName: "reviewLink"
            onClicked: card.viewModel.showQuarantineSheet = true

            contentItem: RowLayout {
                spacing: Theme.defaultSpacing
                Symbol {
                    objectName: "reviewLinkSymbol"
                    name: "exclamationmark.triangle.fill"
                    size: Theme.caption
                    color: "white"
                }
                Text {
                    objectName: "reviewLinkText"
                    Layout.fillWidth: true
                    text: card.presentation.reviewLinkText
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.bold: true
                    color: "white"
                }
                Text {
                    text: "İncele ›"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.caption
                    font.bold: true
                    color: "white"
                }
            }
            topPadding: 8
            bottomPadding: 8
            leftPadding: 12
            rightPadding: 12
            background: Rectangle {
                radius: 8
                color: reviewLink.down ? Qt.darker(Theme.orange, 1.1) : Theme.orange
            }
        }
    }
}
