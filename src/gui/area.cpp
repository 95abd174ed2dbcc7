#include "gui/area.h"

namespace panel::gui {

// The area shows nothing of its own yet, so every event is left as it came.

void Draw(GuiArea, ::uiArea*, ::uiAreaDrawParams*) {}

void MouseEvent(GuiArea, ::uiArea*, ::uiAreaMouseEvent*) {}

void MouseCrossed(GuiArea, ::uiArea*, bool) {}

void DragBroken(GuiArea, ::uiArea*) {}

bool KeyEvent(GuiArea, ::uiArea*, ::uiAreaKeyEvent*) {
  return false;
}

}  // namespace panel::gui
