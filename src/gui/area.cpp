#include "gui/area.h"

#include <panel-platform/ui/ui.h>

#include <cmath>

#include "gui/gui.h"
#include "gui/node-internal.h"

namespace panel::gui {

namespace {

// The font of the parts of the text that no attribute styles.
char defaultFamily[] = "sans-serif";
constexpr double kDefaultSize = 12;

::uiAttributedString* textOf(const GuiArea& ah) {
  // A node takes precedence even when its string is null; there is no fallback to the area's own
  // string then.
  return ah.N != nullptr ? ah.N->uiAttrstr : ah.UiAttrstr;
}

// The layout of s as Draw draws it, wrapped at `width` (negative: not wrapped); null for none.
uiDrawTextLayout* layoutOf(::uiAttributedString* s, double width) {
  uiFontDescriptor font{defaultFamily, kDefaultSize, uiTextWeightNormal, uiTextItalicNormal,
                        uiTextStretchNormal};
  uiDrawTextLayoutParams params{s, &font, width, uiDrawTextAlignLeft};
  return uiDrawNewTextLayout(&params);
}

}  // namespace

double TextHeight(const GuiArea& ah, double width) {
  ::uiAttributedString* s = textOf(ah);
  if (s == nullptr || uiAttributedStringLen(s) == 0) return 0;
  uiDrawTextLayout* layout = layoutOf(s, width > 0 ? width : -1);
  if (layout == nullptr) return 0;
  double w = 0, h = 0;
  uiDrawTextLayoutExtents(layout, &w, &h);
  uiDrawFreeTextLayout(layout);
  return h;
}

namespace {

// Whether a is the area of ah's own node (not a stand-in a test hands over).
bool ownArea(const GuiArea& ah, ::uiArea* a) {
  return a != nullptr && ah.N != nullptr && ah.N->uiArea == a;
}

}  // namespace

void Draw(GuiArea ah, ::uiArea* a, ::uiAreaDrawParams* dp) {
  ::uiAttributedString* s = textOf(ah);
  // What a screen reader reads for the area is what it draws, as it draws it now.
  if (ownArea(ah, a)) {
    uiControlSetAccessibleDescription(internal::asControl(a),
                                      s != nullptr ? uiAttributedStringString(s) : "");
  }
  if (s == nullptr || dp == nullptr || dp->Context == nullptr) return;
  if (uiAttributedStringLen(s) == 0) return;
  uiDrawTextLayout* layout = layoutOf(s, dp->AreaWidth > 0 ? dp->AreaWidth : -1);
  if (layout == nullptr) return;
  // The area asks for the height its text takes at this width, so that a box short of room
  // (a scrolling page) scrolls rather than cutting the text off.
  if (ownArea(ah, a) && dp->AreaWidth > 0) {
    double w = 0, h = 0;
    uiDrawTextLayoutExtents(layout, &w, &h);
    uiAreaSetMinimumSize(a, 0, static_cast<int>(std::ceil(h)));
  }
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
