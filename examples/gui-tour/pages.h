// The tour's pages of the controls a panel needs beyond buttons and entries (tour.cpp builds the
// window from them): checkboxes, radio buttons, a combobox, a spin box, a slider and progress
// bars, date and time pickers; multi-line texts; a table of 10,000 rows with every kind of
// column; and the menus of its menubar. Main thread only; internal to the tour.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gui/structs.h"

namespace tour {

void selectionsPage(panel::gui::Node* window);
void notesPage(panel::gui::Node* window);
void tablePage(panel::gui::Node* window);
// The menus (File: Open…, Save…, Quit; Help: About), made under `root` before the window that
// shows them; their items act on *window once it is there.
void menus(panel::gui::Node* root, panel::gui::Node** window);

// An edit of a text control, logged as `what` with the text `text()` gives once the typing
// pauses (kEditPause) or at flush(); a pending edit of another control is logged at once first.
void editMade(std::string_view what, std::function<std::string()> text);

}  // namespace tour
