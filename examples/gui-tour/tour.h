// The tour's window: built with nothing but the GUI layer's node operations, for gui-tour's main
// and for the tests that look inside it.
//
//   panel::gui::Config.Title = "GUI tour";                    // and Width, Height
//   panel::gui::Node* window = tour::build();                 // the toolkit is started
//   uiMain();
//   tour::flush();                                            // an edit not logged yet
//
// The window opens on the demonstration page, then a tab for each group of controls (buttons,
// text, choosers, layout) and the debug page. What the controls do is logged through the default
// structured logger: a click at once, an edit to the host name once the user pauses typing (or
// at flush), a choice of resolver, colour or font at once. Ctrl+Q quits (through the toolkit's
// should-quit callback, which always agrees). Main thread only.
#pragma once

#include <chrono>

#include "gui/structs.h"

namespace tour {

// How long typing must pause before the host name's edit is logged.
inline constexpr std::chrono::milliseconds kEditPause{500};

// Builds the tour's window under the root (Config's title and size) and returns its node.
panel::gui::Node* build();

// Logs an edit still waiting for its pause, at once.
void flush();

}  // namespace tour
