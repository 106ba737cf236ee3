#pragma once

// The tray of the tray tests' own X server, held by the test program as a desktop's tray manager
// holds it: up when the tests begin. A test that takes it down brings it up again.
bool take_tray_down();
bool bring_tray_up();
