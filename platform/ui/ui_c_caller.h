/* The C side of ui_test.cpp: an area handler defined in C, and what its callbacks last saw. */
#ifndef PLATFORM_UI_UI_C_HANDLER_H
#define PLATFORM_UI_UI_C_HANDLER_H

#include "ui/ui.h"

#ifdef __cplusplus
extern "C" {
#endif

struct CHandlerSeen {
  int calls[5]; /* Draw, MouseEvent, MouseCrossed, DragBroken, KeyEvent */
  uiAreaHandler* handler;
  uiArea* area;
  uiDrawContext* drawContext;
  double clipSum;
  double mouseX;
  double mouseY;
  int mouseDownUpCount;
  uint64_t held;
  int left;
  char key;
  uiExtKey extKey;
  uiModifiers modifier;
  uiModifiers modifiers;
  int up;
};

extern struct CHandlerSeen cHandlerSeen;
extern uiAreaHandler cAreaHandler;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_UI_UI_C_HANDLER_H */
