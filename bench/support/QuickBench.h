#pragma once

#include <QByteArray>

namespace tarnwell::bench {

// The window benchmarks render offscreen on the software scene graph with the Basic style, as
// the window tests do. Call before the QGuiApplication is made.
inline void useOffscreenQuick()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
}

} // namespace tarnwell::bench
