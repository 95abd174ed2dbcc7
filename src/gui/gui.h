// The GUI layer's process-wide state and its start-up step.
//
//   int main() {
//     panel::gui::init();                 // first start-up step: logs, then sets the state up
//     panel::gui::Data.NodeMap->emplace(node->id, node);
//   }
//
// `Config` and `Data` are ordinary objects, reachable for the whole process and never destroyed
// (see gui/structs.h for who owns what they point at). Before init() they are in their zero state:
// empty texts, zero integers, false flags, absent callbacks, empty lists, and no NodeMap at all.
// The names are bound at compile time, but the objects are built during static initialisation,
// so another file's static initialiser must not use them. Main thread only; nothing here locks.
#pragma once

#include "gui/structs.h"

namespace panel::gui {

extern GuiConfig& Config;
extern GuiData& Data;

// The GUI state's start-up step, run once, before every other step. Writes
// "gui.init() has been run" through the standard logger, then gives Data a new, empty NodeMap and
// an empty NodeSlice and sets Config.counter to 0, Config.prefix to "qiv" and Config.DebugNode and
// Config.DebugTabs to false. Every other field keeps what it has (its zero state at start-up).
void init();

}  // namespace panel::gui
