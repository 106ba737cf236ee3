#pragma once

#include <QPoint>

// The tray of the tray tests' own X server, held by the test program as a desktop's tray manager
// holds it: up when the tests begin, docking no icon. A test that takes it down brings it up
// again.
bool take_tray_down();
// A `docking` tray docks every icon that asks it, as a desktop's tray does, at kDockedIconPlace
// on the screen, while the toolkit's event loop runs.
bool bring_tray_up(bool docking = false);

// Where a docking tray puts the icon it docks, in screen coordinates (the screen is 1024 x 768).
inline constexpr QPoint kDockedIconPlace{903, 741};
