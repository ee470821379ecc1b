import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tarnwell.Ui.Native

// The account card: the connected Google account with sign-out, or the prompt to sign in.
CardStyle {
    id: card
    objectName: "accountCard"

    required property QtObject viewModel
    readonly property AccountCardPresentation presentation: AccountCardPresentation {
        viewModel: card.viewModel
    }

    padding: 14
    spacing: 10

    // Only the half that matches the sign-in is built.
    Loader {
        Layout.fillWidth: true
        visible: active
        active: card.viewModel.isSignedIn
        sourceComponent: RowLayout {
            objectName: "accountSignedIn"
            spacing: 10

            Symbol {
                objectName: "accountSymbol"
                name: "person.crop.circle.fill"
                size: 26
                color: Theme.accent
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "accountLine"
                    Layout.fillWidth: true
                    text: card.presentation.accountLine
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.Medium
                    color: Theme.primaryText
                }
                RowLayout {
                    spacing: 4
                    Symbol {
                        objectName: "connectedSymbol"
                        name: "checkmark.circle.fill"
                        size: Theme.caption2
                        color: Theme.green
                    }
                    Text {
                        text: "Google Photos Bağlı"
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption2
                        color: Theme.secondaryText
                    }
                }
            }
            Button {
                id: signOutButton
                objectName: "signOutButton"
                text: "Çıkış Yap"
                font.family: Theme.fontFamily
                font.pixelSize: Theme.callout
                topPadding: 3
                bottomPadding: 3
                leftPadding: 10
                rightPadding: 10
                onClicked: card.viewModel.signOut()
                contentItem: Text {
                    text: signOutButton.text
                    font: signOutButton.font
                    color: Theme.primaryText
                }
                background: Rectangle {
                    radius: 5
                    color: signOutButton.down ? Theme.separator : Theme.windowBackground
                    border.width: 1
                    border.color: Theme.separator
                }
            }
        }
    }

    Loader {
        Layout.fillWidth: true
        visible: active
        active: !card.viewModel.isSignedIn
        sourceComponent: ColumnLayout {
            objectName: "accountSignedOut"
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Symbol {
                    objectName: "signInPromptSymbol"
                    name: "exclamationmark.triangle.fill"
                    size: Theme.title2
                    color: Theme.orange
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        text: "Google Hesabınızı Bağlayın"
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.subheadline
                        font.weight: Font.DemiBold
                        color: Theme.primaryText
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "Arşivinizi güvenle eşitlemek için oturum açın."
                        wrapMode: Text.Wrap
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.caption
                        color: Theme.secondaryText
                    }
                }
            }
            Button {
                id: signInButton
                objectName: "signInButton"
                Layout.fillWidth: true
                text: "Google ile Giriş Yap"
                onClicked: card.viewModel.signIn()
                contentItem: Item {
                    implicitWidth: signInRow.implicitWidth
                    implicitHeight: signInRow.implicitHeight
                    RowLayout {
                        id: signInRow
                        anchors.centerIn: parent
                        spacing: 6
                        Symbol {
                            objectName: "signInSymbol"
                            name: "person.crop.circle.badge.plus"
                            size: Theme.body
                            color: "white"
                        }
                        Text {
                            text: signInButton.text
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.body
                            color: "white"
                        }
                    }
                }
                background: Rectangle {
                    implicitHeight: 24
                    radius: 6
                    color: signInButton.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent
                }
            }
        }
    }
}
