#include "gui/area.h"

#include <panel-platform/ui/ui.h>

#include "gui/gui.h"
#include "gui/node-internal.h"

namespace panel::gui {

namespace {

// The font of the parts of the text that no attribute styles.
char defaultFamily[] = "sans-serif";
constexpr double kDefaultSize = 12;

::uiAttributedString* textOf(const GuiArea& ah) {
  return ah.N != nullptr ? ah.N->uiAttrstr : ah.UiAttrstr;
}

}  // namespace

void Draw(GuiArea ah, ::uiArea* a, ::uiAreaDrawParams* dp) {
  ::uiAttributedString* s = textOf(ah);
  // What a screen reader reads for the area is what it draws, as it draws it now.
  if (a != nullptr && ah.N != nullptr && ah.N->uiArea == a) {
    uiControlSetAccessibleDescription(internal::asControl(a),
                                      s != nullptr ? uiAttributedStringString(s) : "");
  }
  if (s == nullptr || dp == nullptr || dp->Context == nullptr) return;
  if (uiAttributedStringLen(s) == 0) return;
  uiFontDescriptor font{defaultFamily, kDefaultSize, uiTextWeightNormal, uiTextItalicNormal,
                        uiTextStretchNormal};
  uiDrawTextLayoutParams params{s, &font, dp->AreaWidth > 0 ? dp->AreaWidth : -1,
                                uiDrawTextAlignLeft};
  uiDrawTextLayout* layout = uiDrawNewTextLayout(&params);
  if (layout == nullptr) return;
  uiDrawText(dp->Context, layout, 0, 0);
  uiDrawFreeTextLayout(layout);
}

void MouseEvent(GuiArea ah, ::uiArea*, ::uiAreaMouseEvent* me) {
  if (me == nullptr || me->Down == 0 || ah.N == nullptr) return;
  Node* n = ah.N;
  internal::callStored("Data.MouseClick", Data.MouseClick, [n](auto& click) { click(n); });
  internal::callStored("custom", n->custom, [n](auto& custom) { custom(n); });
}

void MouseCrossed(GuiArea, ::uiArea*, bool) {}

void DragBroken(GuiArea, ::uiArea*) {}

bool KeyEvent(GuiArea, ::uiArea*, ::uiAreaKeyEvent*) {
  return false;
}

}  // namespace panel::gui
