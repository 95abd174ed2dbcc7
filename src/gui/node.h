// What the node operations (the members of Node, gui/structs.h) rest on: the toolkit's start for
// the GUI layer, the root of the tree, and the operations' error codes. In panel_gui_nodes,
// which links the toolkit.
//
//   #include "gui/node.h"
//
//   (void)platform::glib_log::start();   // the program's choice: GTK's messages as log entries
//   if (std::string err = panel::gui::StartToolkit(); !err.empty()) {
//     platform::stdlog::standard().writeLine("no GUI: " + err);   // the nodes are still made
//   }
//   panel::gui::Node* w = panel::gui::Root()->Window("");         // Config.Title
//   if (std::error_code ec = w->SetText("Control Panel")) { /* gui::Errc::NotStarted ... */ }
//
// Main thread only, like the records.
#pragma once

#include <string>
#include <system_error>

#include "gui/structs.h"

namespace panel::gui {

// Starts the toolkit (uiInit) for the node operations, on the calling thread, which becomes the
// GUI's thread. "" once it is started (at once when an earlier call succeeded: uiInit runs once
// per process); otherwise libui's error text (for example "Cannot open display"), and a later
// call tries again. The operations that make or use controls work only after a success.
//
// GLib's log writer stays whatever the program made it: GLib's own writer, or one the program
// set (g_log_set_writer_func) before. A program that wants GLib's and GTK's messages as entries
// of the default structured logger calls platform::glib_log::start() itself, before this (GTK
// may log while it starts).
[[nodiscard]] std::string StartToolkit();

// Whether StartToolkit has succeeded.
[[nodiscard]] bool ToolkitStarted() noexcept;

// The root of the node tree: made on the first call (makeNode's record, Name "root", no control,
// no parent) and the same node ever after. Windows hang under it: Root()->Window("title").
Node* Root();

// Why a node operation failed.
enum class Errc {
  NotStarted = 1,  // the toolkit is not started (StartToolkit)
  NoControl,       // the node's control was never made, or its window was closed
  NoText,          // the node's kind of control has no text
  NotSupported,    // the toolkit cannot do this to the node (rename a tab page)
  NullNode,        // Append of a null node
  Cycle,           // Append of the node itself or of one of its ancestors
  ControlShown,    // Append of a node that shows a control (or has one under it)
  NoValue,         // the node's kind of control has no such value (SetChecked of a button)
};
const std::error_category& category() noexcept;
std::error_code make_error_code(Errc e) noexcept;

}  // namespace panel::gui

template <>
struct std::is_error_code_enum<panel::gui::Errc> : std::true_type {};
