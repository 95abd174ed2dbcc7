// The program's side of the panel's windows: after the report, where there is a display, the
// windows module (panel-windows.so) is loaded from beside the executable and runs the toolkit's
// main loop on the calling thread. Built into control-panel itself, which links no toolkit: GTK and
// everything it brings are loaded with the module, so a start without a display maps none of it.
//
//   panel::log::Println("GITCOMMIT =", ...);       // the report, first
//   if (!panel::windows::displayNamed()) return 0;
//   return panel::windows::runWindows();          // until the panel ends
//
// Where the module lies is fixed when the program is built: PANEL_WINDOWS_MODULE, a path relative
// to the directory of the running executable (read from /proc/self/exe), the same in the build
// tree and once installed. Nothing from outside the program (environment, working directory)
// chooses the code that is loaded. Main thread only.
#pragma once

namespace panel::windows {

// Whether WAYLAND_DISPLAY or DISPLAY is set and not empty.
[[nodiscard]] bool displayNamed() noexcept;

// Loads the module and runs it until the panel ends; the program's exit status: the module's
// (0 once the panel was closed or told to end by SIGINT or SIGTERM, 1 when the display refused
// the toolkit), or 1 with one error line through the default structured logger where the module
// cannot be found, loaded or run (no entry point, a Host it refuses, a copy of the program's
// state of its own).
[[nodiscard]] int runWindows() noexcept;

}  // namespace panel::windows
