#pragma once

#include <QPalette>

namespace tarnwell {

// The application's own light and dark palettes (the whole application takes one of them).
QPalette lightPalette();
QPalette darkPalette();
// True when `palette` reads as dark (its window colour is darker than mid-grey).
bool isDarkPalette(const QPalette& palette);

} // namespace tarnwell
