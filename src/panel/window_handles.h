// What the panel does to its windows beyond the node operations, on the GTK window behind a
// window node: raise it, close it as a user closes it, and close it with Escape (Ctrl+W closes
// every window of the GUI layer already).
//
//   panel::gui::Node* w = panel::gui::Root()->Window("Names");
//   panel::addCloseOnEscape(w);     // Escape closes it, as Ctrl+W does (a task window's)
//   panel::raise(w);                // brought to the front, with the input focus
//
// A node whose window is closed (or never had one) is left alone by every function here. Main
// thread only (the toolkit's).
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "gui/structs.h"

namespace panel {

// The GTK window of a window node, or null once it is closed (or for another kind of node).
[[nodiscard]] GtkWindow* gtkWindowOf(const gui::Node* window) noexcept;

// Whether the node's window is there (not closed).
[[nodiscard]] bool isOpen(const gui::Node* window) noexcept;

// Shows the window in front of the others and gives it the focus (gtk_window_present).
void raise(const gui::Node* window) noexcept;

// Closes the window now as a user's close button does: its closing handler (Config.Exit, see
// Node::Window) runs before this returns, and the window is then gone unless that handler kept
// it. Unlike gtk_window_close, which only queues the request for a window that is realised.
void closeNow(const gui::Node* window) noexcept;

// Escape asks the window to close, as Ctrl+W does, unless the control with the focus takes the
// key for itself (an open list, an entry that cancels something): only a key press that
// nothing in the window handled closes it.
void addCloseOnEscape(const gui::Node* window) noexcept;

// Runs `f` once on the main loop, after the window's first frame has been drawn: work nobody sees
// in the window, kept from delaying it. Where the window is closed before it is drawn (or is not
// open), `f` runs soon all the same, and where it is not drawn within a second (on another
// workspace, say), then. Whatever `f` captures must outlive that call, or
// `f` must check it. An exception from `f` is logged (default structured logger), never let
// through the toolkit.
void afterFirstFrame(const gui::Node* window, std::function<void()> f);

}  // namespace panel
