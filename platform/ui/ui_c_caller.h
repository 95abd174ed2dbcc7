/* A caller of area handlers written in C, standing in for the toolkit (libui is C) in tests: each
 * function builds its event record on the C side and calls the handler's slot by name, so a C++
 * handler is checked against the record layout and slot order a C compiler gives ui/ui.h.
 *
 *   panel::gui::AreaHandler<panel::gui::GuiArea> handler(ga);
 *   int handled = uiCKeyEvent(handler.get(), area, 'q', 0, 0, 0, 0);
 *
 * It also gives the records' layout as C sees it (see ui/ui_layout.h). For tests only.
 */
#ifndef PLATFORM_UI_UI_C_CALLER_H
#define PLATFORM_UI_UI_C_CALLER_H

#include <panel-platform/ui/ui.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void uiCDraw(uiAreaHandler* h, uiArea* a, uiDrawContext* context, double areaWidth,
             double areaHeight, double clipX, double clipY, double clipWidth, double clipHeight);
void uiCMouseEvent(uiAreaHandler* h, uiArea* a, double x, double y, double areaWidth,
                   double areaHeight, int down, int up, int count, uiModifiers modifiers,
                   uint64_t held1To64);
void uiCMouseCrossed(uiAreaHandler* h, uiArea* a, int left);
void uiCDragBroken(uiAreaHandler* h, uiArea* a);
/* The handler's answer: non-zero when it handled the key. */
int uiCKeyEvent(uiAreaHandler* h, uiArea* a, char key, uiExtKey extKey, uiModifiers modifier,
                uiModifiers modifiers, int up);

/* For each field of UI_LAYOUT_FIELDS its offset and size, then the size and alignment of each
 * record of UI_LAYOUT_RECORDS, as C lays them out. */
extern const size_t uiCLayout[];
extern const size_t uiCLayoutLength;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_UI_UI_C_CALLER_H */
