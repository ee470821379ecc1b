import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Templates as T

// A modal question inside the window: title, message and a column of buttons. Return presses the
// first button, Escape the one marked `cancel`. `buttonPressed(index)` reports the choice; the
// owner clears the flag bound to `shown`.
Popup {
    id: alert

    property bool shown: false
    property string title
    property string message
    // [{ objectName, text, cancel }]
    property var buttons: []
    signal buttonPressed(int index)

    function press(index) {
        if (index >= 0 && index < buttons.length)
            alert.buttonPressed(index)
    }
    function cancelIndex() {
        for (let i = 0; i < buttons.length; ++i) {
            if (buttons[i].cancel === true)
                return i
        }
        return -1
    }

    parent: T.Overlay.overlay
    visible: shown
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.NoAutoClose
    width: 320
    x: Math.round((parent.width - width) / 2)
    y: Math.round((parent.height - height) / 3)
    padding: 20

    background: Rectangle {
        radius: 12
        color: Theme.controlBackground
        border.width: 1
        border.color: Theme.separator
    }

    contentItem: ColumnLayout {
        spacing: 12

        Shortcut {
            sequences: ["Return", "Enter"]
            enabled: alert.opened
            onActivated: alert.press(0)
        }
        Shortcut {
            sequence: "Escape"
            enabled: alert.opened
            onActivated: alert.press(alert.cancelIndex())
        }

        Text {
            objectName: alert.objectName + "Title"
            Layout.fillWidth: true
            text: alert.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: Theme.headline
            font.weight: Theme.headlineWeight
            color: Theme.primaryText
        }
        Text {
            objectName: alert.objectName + "Message"
            Layout.fillWidth: true
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.family: Theme.fontFamily
            font.pixelSize: Theme.callout
            color: Theme.primaryText
        }
        Repeater {
            model: alert.buttons
            delegate: Button {
                id: choice
                required property var modelData
                required property int index
                readonly property bool isDefault: index === 0

                objectName: modelData.objectName
                Layout.fillWidth: true
                text: modelData.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.body
                onClicked: alert.press(index)

                contentItem: Text {
                    text: choice.text
                    textFormat: Text.PlainText
                    font: choice.font
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: choice.isDefault ? "white" : Theme.primaryText
                }
                background: Rectangle {
                    implicitHeight: 26
                    radius: 6
                    color: choice.isDefault ? (choice.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent)
                                            : (choice.down ? Theme.separator : Theme.windowBackground)
                    border.width: choice.isDefault ? 0 : 1
                    border.color: Theme.separator
                }
            }
        }
    }
}
