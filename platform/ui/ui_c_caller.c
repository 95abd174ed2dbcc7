/* An area handler written in C against ui/ui.h, for ui_test.cpp: it proves the header is plain C
 * and that a handler filled in on the C side reads the records C++ hands it. */
#include "ui_c_handler.h"

#include "ui/ui.h"

struct CHandlerSeen cHandlerSeen;

static void draw(uiAreaHandler* h, uiArea* a, uiAreaDrawParams* p) {
  cHandlerSeen.handler = h;
  cHandlerSeen.area = a;
  cHandlerSeen.drawContext = p->Context;
  cHandlerSeen.clipSum =
      p->AreaWidth + p->AreaHeight + p->ClipX + p->ClipY + p->ClipWidth + p->ClipHeight;
  cHandlerSeen.calls[0]++;
}

static void mouseEvent(uiAreaHandler* h, uiArea* a, uiAreaMouseEvent* e) {
  cHandlerSeen.handler = h;
  cHandlerSeen.area = a;
  cHandlerSeen.mouseX = e->X;
  cHandlerSeen.mouseY = e->Y;
  cHandlerSeen.mouseDownUpCount = e->Down * 100 + e->Up * 10 + e->Count;
  cHandlerSeen.modifiers = e->Modifiers;
  cHandlerSeen.held = e->Held1To64;
  cHandlerSeen.calls[1]++;
}

static void mouseCrossed(uiAreaHandler* h, uiArea* a, int left) {
  cHandlerSeen.handler = h;
  cHandlerSeen.area = a;
  cHandlerSeen.left = left;
  cHandlerSeen.calls[2]++;
}

static void dragBroken(uiAreaHandler* h, uiArea* a) {
  cHandlerSeen.handler = h;
  cHandlerSeen.area = a;
  cHandlerSeen.calls[3]++;
}

/* Handles 'q' pressed with no modifiers; leaves every other key to the toolkit. */
static int keyEvent(uiAreaHandler* h, uiArea* a, uiAreaKeyEvent* e) {
  cHandlerSeen.handler = h;
  cHandlerSeen.area = a;
  cHandlerSeen.key = e->Key;
  cHandlerSeen.extKey = e->ExtKey;
  cHandlerSeen.modifier = e->Modifier;
  cHandlerSeen.modifiers = e->Modifiers;
  cHandlerSeen.up = e->Up;
  cHandlerSeen.calls[4]++;
  return e->Key == 'q' && e->Modifiers == 0 && !e->Up;
}

uiAreaHandler cAreaHandler = {draw, mouseEvent, mouseCrossed, dragBroken, keyEvent};
