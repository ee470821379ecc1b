import QtQuick
import QtQuick.Controls.Basic

// The small spinner of the target box while the albums load.
BusyIndicator {
    objectName: "targetAlbumSpinner"
    running: true
    implicitWidth: 14
    implicitHeight: 14
    padding: 0
}
