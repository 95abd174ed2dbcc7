/* The fields of ui/ui.h's records, listed once for ui_c_caller.c (compiled as C) and ui_test.cpp
 * (compiled as C++), which both lay each field out with offsetof and sizeof: the two lists of
 * numbers must be the same, or a C++ handler would read the toolkit's records wrong.
 *
 *   #define ENTRY(record, field) offsetof(record, field), sizeof(((record*)0)->field),
 *   const size_t layout[] = {UI_LAYOUT_FIELDS(ENTRY) UI_LAYOUT_RECORDS(...)};
 */
#ifndef PLATFORM_UI_UI_LAYOUT_H
#define PLATFORM_UI_UI_LAYOUT_H

#define UI_LAYOUT_FIELDS(ENTRY)       \
  ENTRY(uiAreaDrawParams, Context)    \
  ENTRY(uiAreaDrawParams, AreaWidth)  \
  ENTRY(uiAreaDrawParams, AreaHeight) \
  ENTRY(uiAreaDrawParams, ClipX)      \
  ENTRY(uiAreaDrawParams, ClipY)      \
  ENTRY(uiAreaDrawParams, ClipWidth)  \
  ENTRY(uiAreaDrawParams, ClipHeight) \
  ENTRY(uiAreaMouseEvent, X)          \
  ENTRY(uiAreaMouseEvent, Y)          \
  ENTRY(uiAreaMouseEvent, AreaWidth)  \
  ENTRY(uiAreaMouseEvent, AreaHeight) \
  ENTRY(uiAreaMouseEvent, Down)       \
  ENTRY(uiAreaMouseEvent, Up)         \
  ENTRY(uiAreaMouseEvent, Count)      \
  ENTRY(uiAreaMouseEvent, Modifiers)  \
  ENTRY(uiAreaMouseEvent, Held1To64)  \
  ENTRY(uiAreaKeyEvent, Key)          \
  ENTRY(uiAreaKeyEvent, ExtKey)       \
  ENTRY(uiAreaKeyEvent, Modifier)     \
  ENTRY(uiAreaKeyEvent, Modifiers)    \
  ENTRY(uiAreaKeyEvent, Up)           \
  ENTRY(uiAreaHandler, Draw)          \
  ENTRY(uiAreaHandler, MouseEvent)    \
  ENTRY(uiAreaHandler, MouseCrossed)  \
  ENTRY(uiAreaHandler, DragBroken)    \
  ENTRY(uiAreaHandler, KeyEvent)

#define UI_LAYOUT_RECORDS(ENTRY) \
  ENTRY(uiAreaDrawParams)        \
  ENTRY(uiAreaMouseEvent)        \
  ENTRY(uiAreaKeyEvent)          \
  ENTRY(uiAreaHandler)

#endif /* PLATFORM_UI_UI_LAYOUT_H */
