/* The libui handle types and drawing-area records that the GUI state holds.
 *
 *   #include <panel-platform/ui/ui.h>
 *
 *   uiAreaHandler handler = {draw, mouseEvent, mouseCrossed, dragBroken, keyEvent};
 *   uiWindow* window = NULL;   // filled in once the toolkit creates the window
 *
 * libui (the portable native widget library; GTK 3 on Linux) is not packaged for Debian, so this
 * header declares the part of its C interface that our records name, with libui's own names,
 * shapes and field types: the control handles are opaque, and the area-handler and event records
 * are laid out as libui lays them out. Nothing here creates a control or calls into a toolkit.
 *
 * Moving to the real toolkit is one include and one link line: replace the declarations below
 * with `#include <ui.h>`, and add `target_link_libraries(platform_ui INTERFACE ui)` in
 * platform/ui/CMakeLists.txt. Code written against this header then builds unchanged, as long as
 * it only holds pointers to the controls and fills or reads the records' fields.
 *
 * The header is plain C (usable from C and C++), like libui's own.
 */
#ifndef PLATFORM_UI_UI_H
#define PLATFORM_UI_UI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Controls. libui defines uiControl's contents (signatures and a method table); every other
 * control is opaque in libui too. The GUI state only keeps pointers to them. */
typedef struct uiControl uiControl;
typedef struct uiWindow uiWindow;
typedef struct uiTab uiTab;
typedef struct uiBox uiBox;
typedef struct uiButton uiButton;
typedef struct uiFontButton uiFontButton;
typedef struct uiColorButton uiColorButton;
typedef struct uiEditableCombobox uiEditableCombobox;
typedef struct uiEntry uiEntry;
typedef struct uiArea uiArea;

/* Styled text, drawn into an area. */
typedef struct uiAttributedString uiAttributedString;

/* The drawing surface handed to an area's Draw handler; opaque. */
typedef struct uiDrawContext uiDrawContext;

/* libui declares its enumerations as unsigned int with separate constants, so that values it adds
 * later still fit the field. Only the field types are needed here. */
typedef unsigned int uiModifiers; /* bit set of uiModifierCtrl, Alt, Shift, Super */
typedef unsigned int uiExtKey;    /* a key without a character: Escape, arrows, F1..F12, keypad */

typedef struct uiAreaHandler uiAreaHandler;
typedef struct uiAreaDrawParams uiAreaDrawParams;
typedef struct uiAreaMouseEvent uiAreaMouseEvent;
typedef struct uiAreaKeyEvent uiAreaKeyEvent;

/* What to redraw: the whole area's size and the clip rectangle, in points. */
struct uiAreaDrawParams {
  uiDrawContext* Context;
  double AreaWidth;
  double AreaHeight;
  double ClipX;
  double ClipY;
  double ClipWidth;
  double ClipHeight;
};

/* A pointer event: position, button pressed (Down) or released (Up), click count, modifiers,
 * and the buttons held, as bits 0..63 for buttons 1..64. */
struct uiAreaMouseEvent {
  double X;
  double Y;
  double AreaWidth;
  double AreaHeight;
  int Down;
  int Up;
  int Count;
  uiModifiers Modifiers;
  uint64_t Held1To64;
};

/* A key event: either a character (Key), an extended key (ExtKey), or a modifier key on its own
 * (Modifier); Modifiers holds the modifiers held at the time; Up is non-zero on release. */
struct uiAreaKeyEvent {
  char Key;
  uiExtKey ExtKey;
  uiModifiers Modifier;
  uiModifiers Modifiers;
  int Up;
};

/* The callbacks an area calls, in libui's order. The toolkit passes back the handler pointer it
 * was given, so a handler can sit at the start of a larger record that carries its state.
 * MouseCrossed's flag is non-zero when the pointer left the area and zero when it entered.
 * KeyEvent returns non-zero when it handled the key, which stops the toolkit's own processing. */
struct uiAreaHandler {
  void (*Draw)(uiAreaHandler*, uiArea*, uiAreaDrawParams*);
  void (*MouseEvent)(uiAreaHandler*, uiArea*, uiAreaMouseEvent*);
  void (*MouseCrossed)(uiAreaHandler*, uiArea*, int left);
  void (*DragBroken)(uiAreaHandler*, uiArea*);
  int (*KeyEvent)(uiAreaHandler*, uiArea*, uiAreaKeyEvent*);
};

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_UI_UI_H */
