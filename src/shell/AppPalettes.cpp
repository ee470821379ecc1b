/*
 * Turns two fixed colour tables into complete Qt palettes, one light and one dark, and judges
 * whether a given palette is dark. Both palettes go through the same builder, which fills the
 * roles the tables leave out by deriving them from a few base colours. Each palette is built on
 * the first request and kept, so later calls hand out copies of the same object.
 */
#include "AppPalettes.h"

namespace tarnwell {
namespace {

struct Colours {
    QColor window, windowText, base, alternateBase, text, button, buttonText, highlight, highlightedText,
        placeholder, mid, disabledText, toolTipBase, link;
};

QPalette build(const Colours& c) {
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.windowText);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternateBase);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.buttonText);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, c.highlight);
    p.setColor(QPalette::HighlightedText, c.highlightedText);
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Mid, c.mid);
    // darker(130) divides the brightness by 1.3 and lighter(115) multiplies it by 1.15. A white
    // button cannot get brighter, so in the light palette Light and Midlight are both plain white.
    p.setColor(QPalette::Dark, c.mid.darker(130));
    p.setColor(QPalette::Light, c.button.lighter(115));
    p.setColor(QPalette::Midlight, c.button.lighter(105));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
    p.setColor(QPalette::ToolTipBase, c.toolTipBase);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::Link, c.link);
    p.setColor(QPalette::LinkVisited, c.link.darker(115));
    // setColor without a group writes all groups, the disabled one included, so these overrides
    // have to come after the calls above or they would be lost.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabledText);
    return p;
}

} // namespace

QPalette lightPalette() {
    static const QPalette palette = build({
        .window = QColor(0xEC, 0xEC, 0xEC), .windowText = QColor(0x1D, 0x1D, 0x1F), .base = Qt::white,
        .alternateBase = QColor(0xF5, 0xF5, 0xF5), .text = QColor(0x1D, 0x1D, 0x1F), .button = QColor(0xFF, 0xFF, 0xFF),
        .buttonText = QColor(0x1D, 0x1D, 0x1F), .highlight = QColor(0x25, 0x63, 0xEB), .highlightedText = Qt::white,
        .placeholder = QColor(0x8E, 0x8E, 0x93), .mid = QColor(0xC7, 0xC7, 0xCC), .disabledText = QColor(0xA1, 0xA1, 0xA6),
        .toolTipBase = QColor(0xFF, 0xFF, 0xF0), .link = QColor(0x25, 0x63, 0xEB)});
    return palette;
}

QPalette darkPalette() {
    static const QPalette palette = build({
        .window = QColor(0x2B, 0x2B, 0x2D), .windowText = QColor(0xF2, 0xF2, 0xF7), .base = QColor(0x1E, 0x1E, 0x20),
        .alternateBase = QColor(0x32, 0x32, 0x35), .text = QColor(0xF2, 0xF2, 0xF7), .button = QColor(0x3A, 0x3A, 0x3C),
        .buttonText = QColor(0xF2, 0xF2, 0xF7), .highlight = QColor(0x3B, 0x82, 0xF6), .highlightedText = Qt::white,
        .placeholder = QColor(0x8E, 0x8E, 0x93), .mid = QColor(0x48, 0x48, 0x4A), .disabledText = QColor(0x6E, 0x6E, 0x73),
        .toolTipBase = QColor(0x3A, 0x3A, 0x3C), .link = QColor(0x60, 0xA5, 0xFA)});
    return palette;
}

// Lightness runs from 0 to 255. The light window colour gives 236 and so false, the dark one 44
// and so true.
bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

} // namespace tarnwell
