import QtQuick
import QtQuick.Controls.Basic
import Tarnwell.Ui.Native

// The inspector's live console: one monospaced line per log entry, oldest first, coloured by
// level, on black at opacity 0.8. It follows the newest line: whenever the last entry changes
// (also when the list keeps its length because the oldest line was dropped) it scrolls that line
// to the bottom edge.
Rectangle {
    id: console_

    property alias model: lines.model
    required property NetworkInspectorPresentation presentation

    radius: 6
    color: Qt.rgba(0, 0, 0, 0.8)
    clip: true

    ListView {
        id: lines
        objectName: "logConsoleList"
        anchors.fill: parent
        topMargin: 8
        bottomMargin: 8
        leftMargin: 8
        rightMargin: 8
        spacing: 4
        clip: true
        reuseItems: true
        // Only the lines in sight get a delegate: in a flood every batch shifts the rows, and each
        // line laid out ahead of time (emoji glyphs are decoded per layout) is wasted work.
        cacheBuffer: 0
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        delegate: Text {
            required property string message
            required property string level
            required property int index
            objectName: "logLine_" + index
            width: ListView.view.width - 16
            text: message
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.family: Theme.monospaceFamily
            font.pixelSize: 10
            color: console_.presentation.colorForLogLevel(level)
        }

        property double lastFollow: 0

        // The move to the end: animated unless motion is reduced or lines arrive faster than
        // the animation runs; then it jumps, so a flood does not keep an animation (and a
        // repaint of the console every frame) going.
        // Lines are laid out only in sight: the first move creates the newest line's delegate,
        // the second measures with it, so the end is exact.
        function toEnd() {
            positionViewAtEnd()
            positionViewAtEnd()
        }

        function follow() {
            if (count === 0)
                return
            // Model changes are applied to the layout once a frame; take them in first, or the
            // end is the one before the newest row.
            forceLayout()
            const now = Date.now()
            const flooding = followAnimation.running || now - lastFollow < 400
            lastFollow = now
            followAnimation.stop()
            const from = contentY
            toEnd()
            const to = contentY
            if (Theme.reduceMotion || flooding || from === to)
                return
            contentY = from
            followAnimation.to = to
            followAnimation.start()
        }

        NumberAnimation {
            id: followAnimation
            target: lines
            property: "contentY"
            duration: 250
            easing.type: Easing.InOutQuad
            // Rows may have come or gone while it ran: end on the newest line.
            onFinished: lines.toEnd()
        }
    }

    // Lines that came while the panel was hidden: it opens at the newest one.
    onVisibleChanged: if (visible) Qt.callLater(lines.toEnd)

    // At most ten moves a second, whatever the rate of the lines.
    Timer {
        id: followSoon
        interval: 100
        onTriggered: if (console_.presentation.lastLogId !== "") lines.follow()
    }

    Connections {
        target: console_.presentation
        function onLastLogIdChanged() {
            if (console_.presentation.lastLogId === "")
                return
            if (Date.now() - lines.lastFollow >= followSoon.interval)
                lines.follow()
            else if (!followSoon.running)
                followSoon.start()
        }
    }
}
