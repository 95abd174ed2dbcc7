// The GUI layer's two tables of names, 100 texts each, all empty until the window code fills
// them. They are separate tables: writing to one leaves the other alone.
//
//   panel::gui::names[0] = "main";
//
// Both exist, filled with empty texts, before main runs (built during static initialisation, so
// not for another file's static initialiser), and are never destroyed. Main thread only; they
// carry no lock.
#pragma once

#include <array>
#include <string>

namespace panel::gui {

using NameTable = std::array<std::string, 100>;

extern NameTable& names;
extern NameTable& nodeNames;

}  // namespace panel::gui
