/* The C side of the area-handler tests: see ui_c_caller.h. Compiled as C, so it also shows that
 * ui/ui.h is plain C. */
#include <panel-platform/ui/ui_c_caller.h>
#include <panel-platform/ui/ui_layout.h>
#include <stdalign.h>

/* Calls an area handler's callbacks from C. Draw, mouse and key calls pack their scalar arguments
   into a record on the stack and pass its address, so that pointer is valid only until the
   callback returns. The tables at the end give record layouts as the C compiler sees them. */
void uiCDraw(uiAreaHandler* h, uiArea* a, uiDrawContext* context, double areaWidth,
             double areaHeight, double clipX, double clipY, double clipWidth, double clipHeight) {
  uiAreaDrawParams p;
  p.Context = context;
  p.AreaWidth = areaWidth;
  p.AreaHeight = areaHeight;
  p.ClipX = clipX;
  p.ClipY = clipY;
  p.ClipWidth = clipWidth;
  p.ClipHeight = clipHeight;
  h->Draw(h, a, &p);
}

void uiCMouseEvent(uiAreaHandler* h, uiArea* a, double x, double y, double areaWidth,
                   double areaHeight, int down, int up, int count, uiModifiers modifiers,
                   uint64_t held1To64) {
  /* Starts uninitialized: a field not assigned below would reach the handler with an indeterminate
     value. */
  uiAreaMouseEvent e;
  e.X = x;
  e.Y = y;
  e.AreaWidth = areaWidth;
  e.AreaHeight = areaHeight;
  e.Down = down;
  e.Up = up;
  e.Count = count;
  e.Modifiers = modifiers;
  e.Held1To64 = held1To64;
  h->MouseEvent(h, a, &e);
}

void uiCMouseCrossed(uiAreaHandler* h, uiArea* a, int left) {
  h->MouseCrossed(h, a, left);
}

void uiCDragBroken(uiAreaHandler* h, uiArea* a) {
  h->DragBroken(h, a);
}

int uiCKeyEvent(uiAreaHandler* h, uiArea* a, char key, uiExtKey extKey, uiModifiers modifier,
                uiModifiers modifiers, int up) {
  uiAreaKeyEvent e;
  e.Key = key;
  e.ExtKey = extKey;
  e.Modifier = modifier;
  e.Modifiers = modifiers;
  e.Up = up;
  /* The handler's answer goes back to the caller unchanged. */
  return h->KeyEvent(h, a, &e);
}

/* Offset, then size; the trailing comma lets expansions follow one another. sizeof does not
   evaluate its operand, so the null pointer is never dereferenced. */
#define UI_FIELD(record, field) offsetof(record, field), sizeof(((record*)0)->field),
#define UI_RECORD(record) sizeof(record), alignof(record),

/* Entries carry no names, so readers must follow the same list order, two numbers per entry. */
const size_t uiCLayout[] = {UI_LAYOUT_FIELDS(UI_FIELD) UI_LAYOUT_RECORDS(UI_RECORD)};
const size_t uiCLayoutLength = sizeof uiCLayout / sizeof uiCLayout[0];
