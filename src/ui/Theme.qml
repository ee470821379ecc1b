pragma Singleton
import QtQuick

// Colours and the type scale of the window. The root view binds `dark` and `reduceMotion`.
QtObject {
    property bool dark: false
    property bool reduceMotion: false

    readonly property color windowBackground: dark ? "#262626" : "#ececec"
    readonly property color controlBackground: dark ? "#1e1e1e" : "#ffffff"
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.16) : Qt.rgba(0, 0, 0, 0.16)
    readonly property color accent: dark ? "#0a84ff" : "#007aff"
    readonly property color green: dark ? "#32d74b" : "#28cd41"
    readonly property color orange: dark ? "#ff9f0a" : "#ff9500"
    readonly property color red: dark ? "#ff453a" : "#ff3b30"
    readonly property color primaryText: dark ? Qt.rgba(1, 1, 1, 0.88) : Qt.rgba(0, 0, 0, 0.86)
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)

    // Font pixel sizes; one point is one device-independent pixel.
    readonly property int title: 22
    readonly property int title2: 17
    readonly property int title3: 15
    readonly property int headline: 13
    readonly property int headlineWeight: Font.Bold
    readonly property int subheadline: 11
    readonly property int body: 13
    readonly property int callout: 12
    readonly property int caption: 10
    readonly property int caption2: 10

    readonly property string fontFamily: "DejaVu Sans"
    readonly property string monospaceFamily: "DejaVu Sans Mono"

    // The platform's standard spacing and padding.
    readonly property int defaultSpacing: 8

    // `color` at `opacity` times its own alpha.
    function withOpacity(color, opacity) {
        return Qt.rgba(color.r, color.g, color.b, color.a * opacity)
    }
}
