import QtQuick
import Tarnwell.Ui.Native
import "SymbolTable.js" as SymbolTable

// A system symbol, drawn from its bootstrap-icons SVG in one colour. `name` is the system-symbol
// name; `size` is the font size the symbol stands in for.
TintedSvg {
    property string name
    property real size: 16

    file: SymbolTable.fileFor(name)
    implicitWidth: size
    implicitHeight: size
}
