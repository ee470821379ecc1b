import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The review sheet of the held-back items: reassurance, the failure categories and the date-less
// items, the question what to do with items without a date, and the re-queue button.
Item {
    id: sheet
    objectName: "quarantineReviewSheet"

    required property QtObject viewModel
    readonly property QuarantineReviewPresentation presentation: QuarantineReviewPresentation {
        viewModel: sheet.viewModel
    }

    implicitWidth: 440
    implicitHeight: 520
    // Every presentation starts with the first choice selected.
    onVisibleChanged: if (visible) presentation.reset()

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        Text {
            objectName: "sheetTitle"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.defaultSpacing + 4
            text: "İnceleme Gereken Dosyalar"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Theme.headlineWeight
            color: Theme.primaryText
        }

        // Reassurance banner
        Rectangle {
            objectName: "reassuranceBanner"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: banner.implicitHeight + 2 * Theme.defaultSpacing + 4
            radius: 8
            color: Theme.controlBackground
            RowLayout {
                id: banner
                anchors.fill: parent
                anchors.margins: Theme.defaultSpacing + 2
                spacing: Theme.defaultSpacing
                Symbol {
                    name: "checkmark.shield.fill"
                    size: Theme.title2
                    color: Theme.green
                }
                Text {
                    Layout.fillWidth: true
                    text: "Fotoğraflarınız Güvende. Bu öğeler silinmedi veya kaybolmadı, yalnızca teknik bir nedenle karşıya yüklenemedi."
                    wrapMode: Text.Wrap
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    color: Theme.secondaryText
                }
            }
        }

        // The list of categories and the date row
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 200
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            radius: 6
            color: Theme.controlBackground
            border.width: 1
            border.color: Theme.withOpacity(Theme.separator, 0.6)
            clip: true

            ListView {
                id: categoryList
                objectName: "categoryList"
                anchors.fill: parent
                anchors.margins: 4
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                model: sheet.presentation.categoryRows
                delegate: ReviewRow {
                    required property var modelData
                    required property int index
                    objectName: "categoryRow_" + index
                    width: ListView.view.width
                    symbolName: modelData.symbol
                    symbolColor: Theme.orange
                    title: modelData.title
                    detail: modelData.detail
                    countText: modelData.countText
                }
                footer: ReviewRow {
                    objectName: "dateRow"
                    width: ListView.view.width
                    visible: sheet.presentation.showsDateQuestion
                    height: visible ? implicitHeight : 0
                    symbolName: "calendar.badge.exclamationmark"
                    symbolColor: Theme.red
                    title: "Tarih Eksik"
                    detail: "Çekim tarihi tespit edilemeyen öğeler"
                    countText: sheet.presentation.dateCountText
                }
            }
        }

        // Date question
        ColumnLayout {
            objectName: "dateQuestion"
            visible: sheet.presentation.showsDateQuestion
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            spacing: 8
            Text {
                text: "Tarihsiz Fotoğraflar İçin Ne Yapılsın?"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.subheadline
                font.weight: Font.Bold
                color: Theme.primaryText
            }
            ButtonGroup { id: fallbackGroup }
            Repeater {
                model: sheet.presentation.dateFallbackOptions
                delegate: RadioButton {
                    id: option
                    required property var modelData
                    objectName: "fallbackOption_" + modelData.raw
                    ButtonGroup.group: fallbackGroup
                    checked: sheet.presentation.dateFallbackMode === modelData.raw
                    onClicked: sheet.presentation.dateFallbackMode = modelData.raw
                    text: modelData.label
                    padding: 0
                    spacing: 6
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.body
                    indicator: Rectangle {
                        x: option.leftPadding
                        anchors.verticalCenter: parent.verticalCenter
                        implicitWidth: 14
                        implicitHeight: 14
                        radius: 7
                        color: option.checked ? Theme.accent : Theme.controlBackground
                        border.width: option.checked ? 0 : 1
                        border.color: Theme.withOpacity(Theme.separator, 2)
                        Rectangle {
                            anchors.centerIn: parent
                            visible: option.checked
                            width: 6
                            height: 6
                            radius: 3
                            color: "white"
                        }
                    }
                    contentItem: Text {
                        leftPadding: option.indicator.width + option.spacing
                        text: option.text
                        font: option.font
                        color: Theme.primaryText
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }

        // Buttons
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            Layout.topMargin: 0
            spacing: Theme.defaultSpacing
            BorderedButton {
                objectName: "sheetCancelButton"
                text: "İptal"
                onClicked: sheet.presentation.dismiss()
            }
            Item { Layout.fillWidth: true }
            BorderedButton {
                objectName: "requeueButton"
                prominent: true
                text: sheet.presentation.requeueButtonText
                onClicked: sheet.presentation.requeue()
            }
        }
    }

    Shortcut {
        objectName: "sheetDefaultShortcut"
        sequences: ["Return", "Enter"]
        enabled: sheet.visible && sheet.viewModel.showQuarantineSheet
        onActivated: sheet.presentation.requeue()
    }
}
