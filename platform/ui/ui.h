/* libui's C interface, the part the GUI layer uses, implemented over GTK 3.
 *
 *   #include <panel-platform/ui/ui.h>
 *
 *   uiInitOptions options = {0};
 *   const char* err = uiInit(&options);       // NULL, or why not (no display, say)
 *   if (err != NULL) { fprintf(stderr, "%s\n", err); uiFreeInitError(err); return 1; }
 *   uiWindow* w = uiNewWindow("Hello", 320, 200, 0);
 *   uiButton* b = uiNewButton("Quit");
 *   uiButtonOnClicked(b, onQuit, NULL);       // onQuit calls uiQuit()
 *   uiWindowSetChild(w, uiControl(b));
 *   uiControlShow(uiControl(w));
 *   uiMain();
 *
 * libui (the portable native widget library; GTK 3 on Linux) is not packaged for Debian. This
 * header declares its interface with libui's own names, signatures, records and constants, and
 * libpanel-platform-ui implements it over GTK 3. Moving to the real libui is one include and one
 * link line: replace this header with libui's <ui.h> and link libui instead of PanelPlatform::ui.
 * Code that uses only what is declared here then builds and behaves unchanged.
 *
 * The semantics are libui's:
 *   - Every control is an opaque pointer, usable as a uiControl* through the cast macro
 *     uiControl(x). A control has at most one parent; putting it into a container (a window's
 *     child, a box, a tab page, a group, a grid) makes that container its parent and owner.
 *     Destroying a container destroys its children. Destroy only controls without a parent (a
 *     window, or one never placed or taken out again with uiBoxDelete / uiTabDelete).
 *   - Texts passed in are copied. Texts returned as char* belong to the caller, who frees them
 *     with uiFreeText.
 *   - Callbacks get the control and the data pointer given when they were set. Setting a text,
 *     colour or font from code does not call the control's OnChanged callback; only the user's
 *     change does.
 *   - Flags are int, zero or non-zero; sizes are int; colours are four doubles in 0..1.
 * Where libui would abort on a programmer's error (a control put into a second parent, a
 * control destroyed while it has a parent, a call before uiInit succeeded, a NULL control),
 * this implementation reports it as a GLib critical message (domain "libui") and does nothing;
 * a constructor called before uiInit succeeded returns NULL.
 *
 * Threads: every function runs on the thread that called uiInit, except uiQueueMain, which any
 * thread may call to have a function run there.
 *
 * The header is plain C (usable from C and C++), like libui's own.
 */
#ifndef PLATFORM_UI_UI_H
#define PLATFORM_UI_UI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* libui declares its enumerations as unsigned int with separate constants, so that values it adds
 * later still fit the field. */
#define _UI_ENUM(s)       \
  typedef unsigned int s; \
  enum

/* ---- Start-up and the main loop ---------------------------------------------------------- */

typedef struct uiInitOptions uiInitOptions;
struct uiInitOptions {
  size_t Size;
};

/* Starts the toolkit on the calling thread. NULL on success; otherwise a text saying why (for
 * example "Cannot open display: :5"), freed with uiFreeInitError. Never ends the process. A
 * second call while the toolkit runs is refused with a text, and changes nothing. */
const char* uiInit(uiInitOptions* options);
void uiUninit(void);
void uiFreeInitError(const char* err);

/* Runs the main loop until uiQuit. */
void uiMain(void);
/* For a program that runs the loop itself with uiMainStep: call once, before the first step. */
void uiMainSteps(void);
/* Runs one iteration; with wait non-zero, waits for an event first. 0 once uiQuit was called. */
int uiMainStep(int wait);
/* Ends uiMain (or makes uiMainStep return 0) once the current callback returns. */
void uiQuit(void);

/* Runs f(data) on the main loop's thread, soon. Safe from any thread. */
void uiQueueMain(void (*f)(void* data), void* data);
/* Calls f(data) every `milliseconds` on the main loop's thread, for as long as it returns
 * non-zero. */
void uiTimer(int milliseconds, int (*f)(void* data), void* data);

/* Asks f whether the program may quit, when the user chooses the Quit menu item; f returns
 * non-zero to allow it, and uiQuit follows. Without a callback the Quit item does nothing.
 * uiQuit itself does not ask. */
void uiOnShouldQuit(int (*f)(void* data), void* data);

void uiFreeText(char* text);

/* ---- The generic control --------------------------------------------------------------- */

typedef struct uiControl uiControl;

/* Every control starts with this record: signatures that identify its kind, and the methods
 * the generic functions below call. */
struct uiControl {
  uint32_t Signature;
  uint32_t OSSignature;
  uint32_t TypeSignature;
  void (*Destroy)(uiControl*);
  uintptr_t (*Handle)(uiControl*);
  uiControl* (*Parent)(uiControl*);
  void (*SetParent)(uiControl*, uiControl*);
  int (*Toplevel)(uiControl*);
  int (*Visible)(uiControl*);
  void (*Show)(uiControl*);
  void (*Hide)(uiControl*);
  int (*Enabled)(uiControl*);
  void (*Enable)(uiControl*);
  void (*Disable)(uiControl*);
};
#define uiControl(this) ((uiControl*)(this))

void uiControlDestroy(uiControl* c);
/* The toolkit's own object: here the GtkWidget* that shows the control. */
uintptr_t uiControlHandle(uiControl* c);
uiControl* uiControlParent(uiControl* c);
void uiControlSetParent(uiControl* c, uiControl* parent);
int uiControlToplevel(uiControl* c);
int uiControlVisible(uiControl* c);
void uiControlShow(uiControl* c);
void uiControlHide(uiControl* c);
/* Whether the control itself is enabled; uiControlEnabledToUser also asks its parents. */
int uiControlEnabled(uiControl* c);
int uiControlEnabledToUser(uiControl* c);
void uiControlEnable(uiControl* c);
void uiControlDisable(uiControl* c);

/* ---- Controls ---------------------------------------------------------------------------- */

typedef struct uiWindow uiWindow;
#define uiWindow(this) ((uiWindow*)(this))
char* uiWindowTitle(uiWindow* w);
void uiWindowSetTitle(uiWindow* w, const char* title);
void uiWindowContentSize(uiWindow* w, int* width, int* height);
void uiWindowSetContentSize(uiWindow* w, int width, int height);
/* f is called when the user (or gtk_window_close) asks to close the window: non-zero destroys
 * the window, zero keeps it. Without a callback the window stays. */
void uiWindowOnClosing(uiWindow* w, int (*f)(uiWindow* sender, void* data), void* data);
/* Puts child into the window. An earlier child is taken out (it has no parent then, and is the
 * caller's to destroy or place again); NULL only takes it out. */
void uiWindowSetChild(uiWindow* w, uiControl* child);
/* A margined window, group or tab page keeps 12 px around its child; a padded box or grid puts
 * 6 px between its children (GNOME's spacing). */
int uiWindowMargined(uiWindow* w);
void uiWindowSetMargined(uiWindow* w, int margined);
/* A window of width x height for its content. With hasMenubar non-zero, it shows the menus
 * (see uiNewMenu) in a menubar above its content; the content size leaves the menubar out. */
uiWindow* uiNewWindow(const char* title, int width, int height, int hasMenubar);

typedef struct uiButton uiButton;
#define uiButton(this) ((uiButton*)(this))
char* uiButtonText(uiButton* b);
void uiButtonSetText(uiButton* b, const char* text);
void uiButtonOnClicked(uiButton* b, void (*f)(uiButton* sender, void* data), void* data);
uiButton* uiNewButton(const char* text);

typedef struct uiBox uiBox;
#define uiBox(this) ((uiBox*)(this))
void uiBoxAppend(uiBox* b, uiControl* child, int stretchy);
/* Takes the child at `index` out of the box without destroying it; it has no parent then. */
void uiBoxDelete(uiBox* b, int index);
int uiBoxPadded(uiBox* b);
void uiBoxSetPadded(uiBox* b, int padded);
uiBox* uiNewHorizontalBox(void);
uiBox* uiNewVerticalBox(void);

typedef struct uiLabel uiLabel;
#define uiLabel(this) ((uiLabel*)(this))
char* uiLabelText(uiLabel* l);
void uiLabelSetText(uiLabel* l, const char* text);
uiLabel* uiNewLabel(const char* text);

typedef struct uiTab uiTab;
#define uiTab(this) ((uiTab*)(this))
void uiTabAppend(uiTab* t, const char* name, uiControl* c);
void uiTabInsertAt(uiTab* t, const char* name, int before, uiControl* c);
/* Takes the page at `index` out without destroying its control; it has no parent then. */
void uiTabDelete(uiTab* t, int index);
int uiTabNumPages(uiTab* t);
int uiTabMargined(uiTab* t, int page);
void uiTabSetMargined(uiTab* t, int page, int margined);
uiTab* uiNewTab(void);

typedef struct uiGroup uiGroup;
#define uiGroup(this) ((uiGroup*)(this))
char* uiGroupTitle(uiGroup* g);
void uiGroupSetTitle(uiGroup* g, const char* title);
/* As uiWindowSetChild: an earlier child is taken out, not destroyed. */
void uiGroupSetChild(uiGroup* g, uiControl* c);
int uiGroupMargined(uiGroup* g);
void uiGroupSetMargined(uiGroup* g, int margined);
uiGroup* uiNewGroup(const char* title);

typedef struct uiEntry uiEntry;
#define uiEntry(this) ((uiEntry*)(this))
char* uiEntryText(uiEntry* e);
void uiEntrySetText(uiEntry* e, const char* text);
void uiEntryOnChanged(uiEntry* e, void (*f)(uiEntry* sender, void* data), void* data);
int uiEntryReadOnly(uiEntry* e);
void uiEntrySetReadOnly(uiEntry* e, int readonly);
uiEntry* uiNewEntry(void);
uiEntry* uiNewPasswordEntry(void);
uiEntry* uiNewSearchEntry(void);

typedef struct uiEditableCombobox uiEditableCombobox;
#define uiEditableCombobox(this) ((uiEditableCombobox*)(this))
void uiEditableComboboxAppend(uiEditableCombobox* c, const char* text);
char* uiEditableComboboxText(uiEditableCombobox* c);
void uiEditableComboboxSetText(uiEditableCombobox* c, const char* text);
/* f is called when the text changes: typed, or an item chosen from the list. */
void uiEditableComboboxOnChanged(uiEditableCombobox* c,
                                 void (*f)(uiEditableCombobox* sender, void* data), void* data);
uiEditableCombobox* uiNewEditableCombobox(void);

typedef struct uiSeparator uiSeparator;
#define uiSeparator(this) ((uiSeparator*)(this))
uiSeparator* uiNewHorizontalSeparator(void);
uiSeparator* uiNewVerticalSeparator(void);

typedef struct uiColorButton uiColorButton;
#define uiColorButton(this) ((uiColorButton*)(this))
void uiColorButtonColor(uiColorButton* b, double* r, double* g, double* bl, double* a);
void uiColorButtonSetColor(uiColorButton* b, double r, double g, double bl, double a);
void uiColorButtonOnChanged(uiColorButton* b, void (*f)(uiColorButton* sender, void* data),
                            void* data);
uiColorButton* uiNewColorButton(void);

_UI_ENUM(uiAlign){
    uiAlignFill,
    uiAlignStart,
    uiAlignCenter,
    uiAlignEnd,
};

typedef struct uiGrid uiGrid;
#define uiGrid(this) ((uiGrid*)(this))
void uiGridAppend(uiGrid* g, uiControl* c, int left, int top, int xspan, int yspan, int hexpand,
                  uiAlign halign, int vexpand, uiAlign valign);
int uiGridPadded(uiGrid* g);
void uiGridSetPadded(uiGrid* g, int padded);
uiGrid* uiNewGrid(void);

/* Modal message boxes: they return when the user dismisses them. parent may be NULL. */
void uiMsgBox(uiWindow* parent, const char* title, const char* description);
void uiMsgBoxError(uiWindow* parent, const char* title, const char* description);

/* ---- Drawing areas ----------------------------------------------------------------------- */

typedef struct uiArea uiArea;
#define uiArea(this) ((uiArea*)(this))

/* The drawing surface handed to an area's Draw handler; valid during that call only. */
typedef struct uiDrawContext uiDrawContext;

_UI_ENUM(uiModifiers){
    uiModifierCtrl = 1 << 0,
    uiModifierAlt = 1 << 1,
    uiModifierShift = 1 << 2,
    uiModifierSuper = 1 << 3,
};

/* A key without a character. */
_UI_ENUM(uiExtKey){
    uiExtKeyEscape = 1, uiExtKeyInsert,    uiExtKeyDelete,    uiExtKeyHome,    uiExtKeyEnd,
    uiExtKeyPageUp,     uiExtKeyPageDown,  uiExtKeyUp,        uiExtKeyDown,    uiExtKeyLeft,
    uiExtKeyRight,      uiExtKeyF1,        uiExtKeyF2,        uiExtKeyF3,      uiExtKeyF4,
    uiExtKeyF5,         uiExtKeyF6,        uiExtKeyF7,        uiExtKeyF8,      uiExtKeyF9,
    uiExtKeyF10,        uiExtKeyF11,       uiExtKeyF12,       uiExtKeyN0,      uiExtKeyN1,
    uiExtKeyN2,         uiExtKeyN3,        uiExtKeyN4,        uiExtKeyN5,      uiExtKeyN6,
    uiExtKeyN7,         uiExtKeyN8,        uiExtKeyN9,        uiExtKeyNDot,    uiExtKeyNEnter,
    uiExtKeyNAdd,       uiExtKeyNSubtract, uiExtKeyNMultiply, uiExtKeyNDivide,
};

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

/* An area that draws through its handler; the handler must outlive the area. Draw gets the
 * area's size (for a scrolling area, its content's size) and the part to redraw. A mouse press's
 * Count is 1, then one more for each press of the same button within the double-click time and
 * distance; Held1To64 leaves out the button pressed or released. A key is delivered as Key (the
 * key's character without Shift, in lower case; '\n', '\t' and '\b' for Return, Tab and
 * BackSpace), ExtKey, or Modifier (a modifier key on its own, left out of Modifiers); other keys
 * are not delivered. A press gives the area the keyboard focus. DragBroken is never called. */
uiArea* uiNewArea(uiAreaHandler* ah);
/* An area of width x height inside scroll bars. */
uiArea* uiNewScrollingArea(uiAreaHandler* ah, int width, int height);
/* The size of a scrolling area's content (negative sizes are 0); refused for other areas. */
void uiAreaSetSize(uiArea* a, int width, int height);
void uiAreaQueueRedrawAll(uiArea* a);

/* ---- Styled text --------------------------------------------------------------------------- */

/* Attributes, attributed strings and text layouts are data, not controls: they need neither
 * uiInit nor a display (text layouts measure with Pango's own fonts). */

_UI_ENUM(uiForEach){
    uiForEachContinue,
    uiForEachStop,
};

/* One attribute (family, size, weight, italic, stretch, colour, background, underline). The
 * attributed string it is set on takes it over; free only one that was never set. */
typedef struct uiAttribute uiAttribute;
void uiFreeAttribute(uiAttribute* a);

_UI_ENUM(uiAttributeType){
    uiAttributeTypeFamily,     uiAttributeTypeSize,      uiAttributeTypeWeight,
    uiAttributeTypeItalic,     uiAttributeTypeStretch,   uiAttributeTypeColor,
    uiAttributeTypeBackground, uiAttributeTypeUnderline, uiAttributeTypeUnderlineColor,
    uiAttributeTypeFeatures,
};
uiAttributeType uiAttributeGetType(const uiAttribute* a);

uiAttribute* uiNewFamilyAttribute(const char* family);
const char* uiAttributeFamily(const uiAttribute* a);
uiAttribute* uiNewSizeAttribute(double size);
double uiAttributeSize(const uiAttribute* a);

_UI_ENUM(uiTextWeight){
    uiTextWeightMinimum = 0,     uiTextWeightThin = 100,     uiTextWeightUltraLight = 200,
    uiTextWeightLight = 300,     uiTextWeightBook = 350,     uiTextWeightNormal = 400,
    uiTextWeightMedium = 500,    uiTextWeightSemiBold = 600, uiTextWeightBold = 700,
    uiTextWeightUltraBold = 800, uiTextWeightHeavy = 900,    uiTextWeightUltraHeavy = 950,
    uiTextWeightMaximum = 1000,
};
uiAttribute* uiNewWeightAttribute(uiTextWeight weight);
uiTextWeight uiAttributeWeight(const uiAttribute* a);

_UI_ENUM(uiTextItalic){
    uiTextItalicNormal,
    uiTextItalicOblique,
    uiTextItalicItalic,
};
uiAttribute* uiNewItalicAttribute(uiTextItalic italic);
uiTextItalic uiAttributeItalic(const uiAttribute* a);

_UI_ENUM(uiTextStretch){
    uiTextStretchUltraCondensed, uiTextStretchExtraCondensed, uiTextStretchCondensed,
    uiTextStretchSemiCondensed,  uiTextStretchNormal,         uiTextStretchSemiExpanded,
    uiTextStretchExpanded,       uiTextStretchExtraExpanded,  uiTextStretchUltraExpanded,
};
uiAttribute* uiNewStretchAttribute(uiTextStretch stretch);
uiTextStretch uiAttributeStretch(const uiAttribute* a);

uiAttribute* uiNewColorAttribute(double r, double g, double b, double a);
void uiAttributeColor(const uiAttribute* a, double* r, double* g, double* b, double* alpha);
uiAttribute* uiNewBackgroundAttribute(double r, double g, double b, double a);

_UI_ENUM(uiUnderline){
    uiUnderlineNone,
    uiUnderlineSingle,
    uiUnderlineDouble,
    uiUnderlineSuggestion,
};
uiAttribute* uiNewUnderlineAttribute(uiUnderline u);
uiUnderline uiAttributeUnderline(const uiAttribute* a);

/* A UTF-8 text with attributes on byte ranges [start, end).
 *   - The text stays valid UTF-8: invalid bytes handed in become U+FFFD, and an offset inside a
 *     character is moved to its start (an insertion point, a range's start) or its end (a
 *     range's end). Offsets past the end are the end; a range whose start is after its end is
 *     refused. A NULL text is refused (uiNewAttributedString(NULL) is an empty string).
 *   - Attributes move with their text: an insertion inside an attribute's range splits it
 *     around the new, unattributed text; a deletion takes its part of every range with it, and a
 *     range left empty goes.
 *   - Setting an attribute removes attributes of its type from its range (cutting them where
 *     they reach past it); equal attributes of one type that touch become one.
 *   - uiAttributedStringForEachAttribute gives the attributes in the order of their start (in
 *     the order they were set for one start), until f returns uiForEachStop. */
typedef struct uiAttributedString uiAttributedString;
typedef uiForEach (*uiAttributedStringForEachAttributeFunc)(const uiAttributedString* s,
                                                            const uiAttribute* a, size_t start,
                                                            size_t end, void* data);
uiAttributedString* uiNewAttributedString(const char* initialString);
void uiFreeAttributedString(uiAttributedString* s);
/* The text, valid until the string next changes. */
const char* uiAttributedStringString(const uiAttributedString* s);
/* Its length in bytes. */
size_t uiAttributedStringLen(const uiAttributedString* s);
void uiAttributedStringAppendUnattributed(uiAttributedString* s, const char* str);
void uiAttributedStringInsertAtUnattributed(uiAttributedString* s, const char* str, size_t at);
void uiAttributedStringDelete(uiAttributedString* s, size_t start, size_t end);
/* Sets a on [start, end) and takes it over, even when the range is refused or empty (a is
 * freed then). */
void uiAttributedStringSetAttribute(uiAttributedString* s, uiAttribute* a, size_t start,
                                    size_t end);
void uiAttributedStringForEachAttribute(const uiAttributedString* s,
                                        uiAttributedStringForEachAttributeFunc f, void* data);

/* A font as the font button gives it and a text layout takes it. */
typedef struct uiFontDescriptor uiFontDescriptor;
struct uiFontDescriptor {
  char* Family;
  double Size;
  uiTextWeight Weight;
  uiTextItalic Italic;
  uiTextStretch Stretch;
};

typedef struct uiFontButton uiFontButton;
#define uiFontButton(this) ((uiFontButton*)(this))
/* Fills desc with the chosen font; free it with uiFreeFontButtonFont. */
void uiFontButtonFont(uiFontButton* b, uiFontDescriptor* desc);
void uiFontButtonOnChanged(uiFontButton* b, void (*f)(uiFontButton* sender, void* data),
                           void* data);
uiFontButton* uiNewFontButton(void);
void uiFreeFontButtonFont(uiFontDescriptor* desc);

/* ---- Text layouts, drawn into an area ------------------------------------------------------ */

_UI_ENUM(uiDrawTextAlign){
    uiDrawTextAlignLeft,
    uiDrawTextAlignCenter,
    uiDrawTextAlignRight,
};

typedef struct uiDrawTextLayout uiDrawTextLayout;
typedef struct uiDrawTextLayoutParams uiDrawTextLayoutParams;
/* Width: where lines wrap, in points; negative for no wrapping. */
struct uiDrawTextLayoutParams {
  uiAttributedString* String;
  uiFontDescriptor* DefaultFont;
  double Width;
  uiDrawTextAlign Align;
};
/* The layout copies what it needs: the string and font may change or go afterwards. */
uiDrawTextLayout* uiDrawNewTextLayout(uiDrawTextLayoutParams* params);
void uiDrawFreeTextLayout(uiDrawTextLayout* tl);
/* Draws tl with its top left corner at (x, y); during an area's Draw handler only. Text
 * without a colour attribute is black. */
void uiDrawText(uiDrawContext* c, uiDrawTextLayout* tl, double x, double y);
void uiDrawTextLayoutExtents(uiDrawTextLayout* tl, double* width, double* height);

/* ---- Menus ------------------------------------------------------------------------------- */

/* Menus belong to the program, not to a window: they are made after uiInit and before the first
 * window with a menubar, and every window made with hasMenubar non-zero then shows all of them,
 * in the order made, in a menubar above its child. Once such a window exists, making a menu or
 * adding to one is refused (reported, NULL). Menus and their items are never freed by the
 * program; uiUninit frees them, once no window shows them.
 *
 * A name may mark its mnemonic with an underscore ("_File": Alt+F opens the menu, F chooses the
 * item in an open menu); "__" is a plain underscore. The accessible name of a menu or item is its
 * name without the marks. */
typedef struct uiMenuItem uiMenuItem;
#define uiMenuItem(this) ((uiMenuItem*)(this))
void uiMenuItemEnable(uiMenuItem* m);
void uiMenuItemDisable(uiMenuItem* m);
/* f is called when the user chooses the item, with the window whose menubar it was chosen in.
 * Refused for the Quit item, which asks uiOnShouldQuit's callback instead. */
void uiMenuItemOnClicked(uiMenuItem* m, void (*f)(uiMenuItem* sender, uiWindow* window, void* data),
                         void* data);
/* A check item toggles itself when chosen (in every window), before its OnClicked callback runs;
 * uiMenuItemSetChecked sets it without calling the callback. Refused for other items. */
int uiMenuItemChecked(uiMenuItem* m);
void uiMenuItemSetChecked(uiMenuItem* m, int checked);

typedef struct uiMenu uiMenu;
#define uiMenu(this) ((uiMenu*)(this))
uiMenuItem* uiMenuAppendItem(uiMenu* m, const char* name);
uiMenuItem* uiMenuAppendCheckItem(uiMenu* m, const char* name);
/* The Quit, Preferences and About items, named "Quit", "Preferences..." and "About"; at most one
 * of each in the program. The Quit item comes after a separator; choosing it calls
 * uiOnShouldQuit's callback and, when that allows it, uiQuit. */
uiMenuItem* uiMenuAppendQuitItem(uiMenu* m);
uiMenuItem* uiMenuAppendPreferencesItem(uiMenu* m);
uiMenuItem* uiMenuAppendAboutItem(uiMenu* m);
void uiMenuAppendSeparator(uiMenu* m);
uiMenu* uiNewMenu(const char* name);

/* ---- File dialogs ------------------------------------------------------------------------- */

/* Modal dialogs over parent (NULL for none) that return the chosen path, freed with uiFreeText,
 * or NULL when the user cancels (or the parent goes while the dialog shows). uiOpenFile picks an
 * existing file, uiOpenFolder a folder; uiSaveFile a new or existing file's name, and asks before
 * replacing an existing one. Hidden files are shown. */
char* uiOpenFile(uiWindow* parent);
char* uiOpenFolder(uiWindow* parent);
char* uiSaveFile(uiWindow* parent);

/* ---- Images -------------------------------------------------------------------------------- */

/* An image of width x height points, drawn from the representation of its pixels that best fits
 * the screen's scale. Data, not a control: it needs no uiInit. */
typedef struct uiImage uiImage;
uiImage* uiNewImage(double width, double height);
void uiFreeImage(uiImage* i);
/* Adds a representation of pixelWidth x pixelHeight pixels: premultiplied [R G B A] bytes, rows
 * byteStride bytes apart (so pixels holds at least byteStride * pixelHeight bytes). The pixels
 * are copied. */
void uiImageAppend(uiImage* i, void* pixels, int pixelWidth, int pixelHeight, int byteStride);

/* ---- Tables -------------------------------------------------------------------------------- */

/* One cell's value: a text, an image, an int (a checkbox's state, a progress, a flag) or a
 * colour. Data, not a control: it needs no uiInit. */
typedef struct uiTableValue uiTableValue;
void uiFreeTableValue(uiTableValue* v);

_UI_ENUM(uiTableValueType){
    uiTableValueTypeString,
    uiTableValueTypeImage,
    uiTableValueTypeInt,
    uiTableValueTypeColor,
};
uiTableValueType uiTableValueGetType(const uiTableValue* v);

/* The text is copied; uiTableValueString's is the value's own, valid while it lives. */
uiTableValue* uiNewTableValueString(const char* str);
const char* uiTableValueString(const uiTableValue* v);
/* The value refers to img and does not own it: img must outlive the value. */
uiTableValue* uiNewTableValueImage(uiImage* img);
uiImage* uiTableValueImage(const uiTableValue* v);
uiTableValue* uiNewTableValueInt(int i);
int uiTableValueInt(const uiTableValue* v);
uiTableValue* uiNewTableValueColor(double r, double g, double b, double a);
void uiTableValueColor(const uiTableValue* v, double* r, double* g, double* b, double* a);

/* The program's data, seen by tables through a handler. The handler must outlive the model.
 *   - NumColumns and ColumnType describe the model's columns (fixed for its life); NumRows is
 *     its row count.
 *   - CellValue returns a new value for (row, column), of the column's type; the table frees it.
 *     Only a colour column's value may be NULL (the default colour).
 *   - SetCellValue is the user's change of a cell: a text edited, a checkbox toggled (the new
 *     state as an int), or a button clicked (value NULL). The value is the table's, valid during
 *     the call. The table then redraws the cell; what it shows is what CellValue says.
 * Tables ask for the values of the rows they show, when they show them (and for one row more, which
 * they measure for the height of every row), never for all rows.
 * The program tells the model of every change after making it in its data: a row inserted (at
 * newIndex, NumRows now one more), changed, or deleted (at oldIndex, NumRows now one less). */
typedef struct uiTableModel uiTableModel;
typedef struct uiTableModelHandler uiTableModelHandler;
struct uiTableModelHandler {
  int (*NumColumns)(uiTableModelHandler*, uiTableModel*);
  uiTableValueType (*ColumnType)(uiTableModelHandler*, uiTableModel*, int);
  int (*NumRows)(uiTableModelHandler*, uiTableModel*);
  uiTableValue* (*CellValue)(uiTableModelHandler* mh, uiTableModel* m, int row, int column);
  void (*SetCellValue)(uiTableModelHandler*, uiTableModel*, int, int, const uiTableValue*);
};

uiTableModel* uiNewTableModel(uiTableModelHandler* mh);
/* Refused while a table uses the model: destroy the tables first. */
void uiFreeTableModel(uiTableModel* m);
void uiTableModelRowInserted(uiTableModel* m, int newIndex);
void uiTableModelRowChanged(uiTableModel* m, int index);
void uiTableModelRowDeleted(uiTableModel* m, int oldIndex);

/* Where a column's "editable" (or "clickable") model column is asked for: never, always, or,
 * for any other value, the int model column of that index (non-zero: editable in that row). */
#define uiTableModelColumnNeverEditable (-1)
#define uiTableModelColumnAlwaysEditable (-2)

typedef struct uiTableTextColumnOptionalParams uiTableTextColumnOptionalParams;
typedef struct uiTableParams uiTableParams;

/* ColorModelColumn: the colour model column of the text's colour, or -1 for the default. */
struct uiTableTextColumnOptionalParams {
  int ColorModelColumn;
};

/* RowBackgroundColorModelColumn: the colour model column of each row's background, or -1 for
 * the default. */
struct uiTableParams {
  uiTableModel* Model;
  int RowBackgroundColorModelColumn;
};

/* A table of the model's rows, in columns appended below, each showing model columns of its
 * kind's types (a text: string; an image: image; a checkbox, a progress: int; a button's text:
 * string). A column naming a model column out of range or of another type is refused. */
typedef struct uiTable uiTable;
#define uiTable(this) ((uiTable*)(this))
/* textParams may be NULL (no colour). */
void uiTableAppendTextColumn(uiTable* t, const char* name, int textModelColumn,
                             int textEditableModelColumn,
                             uiTableTextColumnOptionalParams* textParams);
void uiTableAppendImageColumn(uiTable* t, const char* name, int imageModelColumn);
void uiTableAppendImageTextColumn(uiTable* t, const char* name, int imageModelColumn,
                                  int textModelColumn, int textEditableModelColumn,
                                  uiTableTextColumnOptionalParams* textParams);
/* The checkbox's state is the int model column's: non-zero checked. */
void uiTableAppendCheckboxColumn(uiTable* t, const char* name, int checkboxModelColumn,
                                 int checkboxEditableModelColumn);
void uiTableAppendCheckboxTextColumn(uiTable* t, const char* name, int checkboxModelColumn,
                                     int checkboxEditableModelColumn, int textModelColumn,
                                     int textEditableModelColumn,
                                     uiTableTextColumnOptionalParams* textParams);
/* The progress is the int model column's, 0 to 100; -1 shows activity without a measure. */
void uiTableAppendProgressBarColumn(uiTable* t, const char* name, int progressModelColumn);
/* A button whose text is the string model column's; clickable as an editable column is. */
void uiTableAppendButtonColumn(uiTable* t, const char* name, int buttonModelColumn,
                               int buttonClickableModelColumn);
uiTable* uiNewTable(uiTableParams* params);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_UI_UI_H */
