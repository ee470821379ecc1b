#pragma once

#include <QUrl>

namespace tarnwell::ui {

// Registers the window's C++ types with QML and selects the software scene graph. Idempotent;
// call on the GUI thread before the first Qt Quick window is created.
void registerUi();

// The root view of the main window's content (MainWindowView), with registerUi() done. The root
// item needs `viewModel` as an initial property; `darkMode` and `reduceMotion` may be set later.
QUrl mainWindowViewUrl();

} // namespace tarnwell::ui
