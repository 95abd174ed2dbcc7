// The drawing-area handler: GuiArea's five operations, one for each of the toolkit's area events,
// and the handler record that hands them to the toolkit.
//
//   panel::gui::GuiArea ga{node, attrstr, nullptr};
//   static panel::gui::AreaHandler<panel::gui::GuiArea> handler(ga);   // must outlive the area
//   uiArea* area = uiNewArea(handler.get());                           // with the real toolkit
//
// The operations take the GuiArea by value, as the handler calls them on a copy: whatever an
// operation does to its GuiArea is gone when it returns, and the node's own record is untouched.
//
// Their responses (part of panel_gui_nodes, which links the toolkit):
//   - Draw draws the text of the node's attributed string (ah.N->uiAttrstr; without a node,
//     ah.UiAttrstr) from the area's top left corner, in a 12-point sans-serif font where no
//     attribute says otherwise, wrapped to the area's width, in the theme's text colour where no
//     colour attribute says otherwise. No string, or an empty one, draws nothing. The text is
//     also the area's accessible description, and the node's own area (ah.N->uiArea) asks for
//     the height the text takes at the area's width (uiAreaSetMinimumSize), so that a box short
//     of room scrolls instead of cutting the text off.
//   - MouseEvent: a button pressed (Down non-zero, a double click's second press too) calls
//     Data.MouseClick and then the node's `custom`, each with the node, when they are set.
//     Releases and motion do nothing.
//   - MouseCrossed and DragBroken do nothing.
//   - KeyEvent leaves every key to the toolkit (returns false).
// An exception from a callback is caught and reported in one line through the standard logger.
#pragma once

#include <panel-platform/ui/ui.h>

#include <type_traits>

#include "gui/structs.h"

namespace panel::gui {

void Draw(GuiArea ah, ::uiArea* a, ::uiAreaDrawParams* dp);
// The height in points of the text Draw draws for ah wrapped at `width` (0 or less: unwrapped);
// 0 without text.
double TextHeight(const GuiArea& ah, double width);
void MouseEvent(GuiArea ah, ::uiArea* a, ::uiAreaMouseEvent* me);
// `left` is true when the pointer left the area, false when it entered.
void MouseCrossed(GuiArea ah, ::uiArea* a, bool left);
// GTK's back end of libui never delivers this one.
void DragBroken(GuiArea ah, ::uiArea* a);
// True when the key was handled, which stops the toolkit's further processing of it.
bool KeyEvent(GuiArea ah, ::uiArea* a, ::uiAreaKeyEvent* ke);

// The record the toolkit is given for an area: a uiAreaHandler whose callbacks find this object
// again (the handler is its first member) and call the five operations on a copy of `area`.
//
// `Area` is any copyable value type with the five operations above, found by argument-dependent
// lookup; the GUI uses AreaHandler<GuiArea>. The toolkit keeps the address from get(), so the
// object stays where it is (it can be neither copied nor moved) and must outlive the area.
template <typename Area>
class AreaHandler {
 public:
  explicit AreaHandler(const Area& a) : area(a) {}
  AreaHandler(const AreaHandler&) = delete;
  AreaHandler& operator=(const AreaHandler&) = delete;

  ::uiAreaHandler* get() noexcept { return &handler; }

  // The handler's own copy, passed (copied again) to every operation. Public so that the members
  // share one access level, which keeps the class standard-layout (see self()).
  ::uiAreaHandler handler{&onDraw, &onMouseEvent, &onMouseCrossed, &onDragBroken, &onKeyEvent};
  Area area;

 private:
  // Named apart from the operations so that the calls below are not taken for these members.
  static void onDraw(::uiAreaHandler* h, ::uiArea* a, ::uiAreaDrawParams* dp) {
    Draw(self(h)->area, a, dp);
  }
  static void onMouseEvent(::uiAreaHandler* h, ::uiArea* a, ::uiAreaMouseEvent* me) {
    MouseEvent(self(h)->area, a, me);
  }
  static void onMouseCrossed(::uiAreaHandler* h, ::uiArea* a, int left) {
    MouseCrossed(self(h)->area, a, left != 0);
  }
  static void onDragBroken(::uiAreaHandler* h, ::uiArea* a) { DragBroken(self(h)->area, a); }
  static int onKeyEvent(::uiAreaHandler* h, ::uiArea* a, ::uiAreaKeyEvent* ke) {
    return KeyEvent(self(h)->area, a, ke) ? 1 : 0;
  }

  // The toolkit hands back the pointer from get(): the address of `handler`, which, as the first
  // member of a standard-layout class, is the address of the whole object.
  static AreaHandler* self(::uiAreaHandler* h) noexcept {
    static_assert(std::is_standard_layout_v<AreaHandler>);
    return reinterpret_cast<AreaHandler*>(h);
  }
};

}  // namespace panel::gui
