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
 *     colour, font, value, check or selection from code does not call the control's OnChanged,
 *     OnToggled or OnSelected callback; only the user's change does.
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

/* Asks f whether the program may quit, when the user asks it to quit (the Quit menu item; here
 * also Ctrl+Q where the program asked for it with uiSetQuitShortcut); f returns non-zero to allow
 * it, and uiQuit follows. Without f, such a request does nothing. uiQuit itself does not ask. */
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
/* f is called when the user (the window manager's close, Ctrl+W, Escape in a window marked with
 * uiWindowSetDialog, or gtk_window_close) asks to close the window: non-zero destroys
 * the window, zero keeps it. Without a callback the window stays. f may destroy the window
 * itself (its answer then no longer matters), and may run the main loop (a modal dialog), where
 * a new request to close calls f again before the first call returns: each call's answer
 * counts while the window lives, and none touches the window once another destroyed it. */
void uiWindowOnClosing(uiWindow* w, int (*f)(uiWindow* sender, void* data), void* data);
/* Puts child into the window. An earlier child is taken out (it has no parent then, and is the
 * caller's to destroy or place again); NULL only takes it out. */
void uiWindowSetChild(uiWindow* w, uiControl* child);
/* A margined window, group or tab page keeps 12 px around its child; a padded box or grid puts
 * 6 px between its children (GNOME's spacing). */
int uiWindowMargined(uiWindow* w);
void uiWindowSetMargined(uiWindow* w, int margined);
/* A window of width x height for its content. With hasMenubar non-zero, it shows the menus
 * (see uiNewMenu) in a menubar above its content; the content size leaves the menubar out. When
 * the window comes on the screen with no control focused (it was shown before its controls were
 * put in), its first control in the Tab order takes the keyboard focus, as in a window filled
 * before it was shown. */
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

typedef struct uiCheckbox uiCheckbox;
#define uiCheckbox(this) ((uiCheckbox*)(this))
char* uiCheckboxText(uiCheckbox* c);
void uiCheckboxSetText(uiCheckbox* c, const char* text);
/* f is called when the user checks or unchecks the box (a click, or Space). */
void uiCheckboxOnToggled(uiCheckbox* c, void (*f)(uiCheckbox* sender, void* data), void* data);
int uiCheckboxChecked(uiCheckbox* c);
void uiCheckboxSetChecked(uiCheckbox* c, int checked);
/* An unchecked box; its text is also its name for screen readers. */
uiCheckbox* uiNewCheckbox(const char* text);

/* A column of radio buttons, one of which at most is selected; items are numbered from 0 in the
 * order appended, and -1 is "none". A new control has no items and none selected. */
typedef struct uiRadioButtons uiRadioButtons;
#define uiRadioButtons(this) ((uiRadioButtons*)(this))
/* Adds an item at the end, not selected; its text is also its name for screen readers. */
void uiRadioButtonsAppend(uiRadioButtons* r, const char* text);
int uiRadioButtonsSelected(uiRadioButtons* r);
/* n is an item, or -1 for none; anything else is refused. */
void uiRadioButtonsSetSelected(uiRadioButtons* r, int n);
/* f is called when the user selects an item (a click, Space, or the arrow keys, which move the
 * selection within the column). A label tied to the column (a form's, or uiLabelSetFor) focuses
 * the selected item with its mnemonic, or the first item while none is selected. */
void uiRadioButtonsOnSelected(uiRadioButtons* r, void (*f)(uiRadioButtons* sender, void* data),
                              void* data);
uiRadioButtons* uiNewRadioButtons(void);

/* A drop-down list of texts the user picks one of (not editable: see uiEditableCombobox). Items
 * are numbered from 0; -1 is "none", as a new combobox has. */
typedef struct uiCombobox uiCombobox;
#define uiCombobox(this) ((uiCombobox*)(this))
void uiComboboxAppend(uiCombobox* c, const char* text);
/* Inserts before item `index` (0..uiComboboxNumItems; the count appends). The selected item
 * stays selected, at its new number. */
void uiComboboxInsertAt(uiCombobox* c, int index, const char* text);
/* Removes item `index`; when it was the selected one, none is selected then. */
void uiComboboxDelete(uiCombobox* c, int index);
/* Removes every item; none is selected then. */
void uiComboboxClear(uiCombobox* c);
int uiComboboxNumItems(uiCombobox* c);
int uiComboboxSelected(uiCombobox* c);
/* n is an item, or -1 for none; anything else is refused. */
void uiComboboxSetSelected(uiCombobox* c, int n);
/* f is called when the user picks an item (from the list, or with the arrow keys on the closed
 * combobox). Inserting, deleting or clearing from code calls nothing, even when it changes
 * which item is selected. */
void uiComboboxOnSelected(uiCombobox* c, void (*f)(uiCombobox* sender, void* data), void* data);
uiCombobox* uiNewCombobox(void);

/* A whole number in [min, max] the user types or steps (arrow keys, the + and - buttons). */
typedef struct uiSpinbox uiSpinbox;
#define uiSpinbox(this) ((uiSpinbox*)(this))
int uiSpinboxValue(uiSpinbox* s);
/* Sets the value, brought into [min, max]. */
void uiSpinboxSetValue(uiSpinbox* s, int value);
/* f is called when the user changes the value: a step, or typed digits once entered (Return, or
 * the focus leaving). Typed values beyond the range are brought into it. */
void uiSpinboxOnChanged(uiSpinbox* s, void (*f)(uiSpinbox* sender, void* data), void* data);
/* The range is [min, max], swapped when min > max; the value starts at min. */
uiSpinbox* uiNewSpinbox(int min, int max);

/* A horizontal slider over the whole numbers [min, max]: dragged, clicked, or moved with the
 * arrow keys (1) and Page Up / Page Down (10). */
typedef struct uiSlider uiSlider;
#define uiSlider(this) ((uiSlider*)(this))
int uiSliderValue(uiSlider* s);
/* Sets the value, brought into [min, max]. */
void uiSliderSetValue(uiSlider* s, int value);
/* f is called for every value the user moves the slider to. */
void uiSliderOnChanged(uiSlider* s, void (*f)(uiSlider* sender, void* data), void* data);
/* f is called when the user lets go of the slider after moving it: the mouse button that dragged
 * it, or the key that moved it, released (a turn of the mouse wheel moves it and lets go). */
void uiSliderOnReleased(uiSlider* s, void (*f)(uiSlider* sender, void* data), void* data);
/* Whether the slider shows its value while the user moves it (here: drawn above the slider, as
 * GTK's scales do). On by default. */
int uiSliderHasToolTip(uiSlider* s);
void uiSliderSetHasToolTip(uiSlider* s, int hasToolTip);
/* A new range, swapped when min > max; the value is brought into it (calling nothing). */
void uiSliderSetRange(uiSlider* s, int min, int max);
/* The range is [min, max], swapped when min > max (min == max is a slider that cannot move); the
 * value starts at min. */
uiSlider* uiNewSlider(int min, int max);

typedef struct uiProgressBar uiProgressBar;
#define uiProgressBar(this) ((uiProgressBar*)(this))
/* 0..100, or -1 while indeterminate. */
int uiProgressBarValue(uiProgressBar* p);
/* n in 0..100 fills that part of the bar; -1 makes it indeterminate: a block that moves to and
 * fro, driven by a timer that runs until a value is set again or the bar is destroyed. Other
 * values are refused. */
void uiProgressBarSetValue(uiProgressBar* p, int n);
/* An empty bar (0). */
uiProgressBar* uiNewProgressBar(void);

/* A button that shows a date, a time of day, or both (in the locale's format, the time on a
 * 24-hour clock) and, pressed (a click, Space or Return), opens a popover to change them: a
 * calendar for the date, and spin buttons for the hours, minutes and seconds. Every part works
 * from the keyboard: Tab moves between them, the calendar takes the arrow keys (Control with
 * them for months and years) and Space, the spin buttons typed digits and the arrow keys, and
 * Escape closes the popover.
 *
 * Every picker holds a whole local date and time (at first, the time it was made); a date
 * picker shows and changes only the date, a time picker only the time of day, and the other
 * part keeps what was set. Seconds are whole; the year is 1..9999. */
struct tm;
typedef struct uiDateTimePicker uiDateTimePicker;
#define uiDateTimePicker(this) ((uiDateTimePicker*)(this))
/* Fills *time with the picker's local date and time: the fields of struct tm that C names,
 * tm_wday, tm_yday and tm_isdst (daylight saving in force then, 0 or 1) included; the others
 * are zeroed. */
void uiDateTimePickerTime(uiDateTimePicker* d, struct tm* time);
/* Sets the picker to *time, read as a local time: tm_year, tm_mon, tm_mday, tm_hour, tm_min and
 * tm_sec, where fields out of their ranges carry into the next larger ones, as mktime does
 * (tm_mday 32 of January is the 1st of February); tm_wday, tm_yday and tm_isdst are not read. A
 * time whose year lands outside 1..9999 is refused. */
void uiDateTimePickerSetTime(uiDateTimePicker* d, const struct tm* time);
/* f is called when the user changes the date or time in the popover: once for each change (a
 * move in the calendar to a day of another month is one change). */
void uiDateTimePickerOnChanged(uiDateTimePicker* d, void (*f)(uiDateTimePicker* sender, void* data),
                               void* data);
uiDateTimePicker* uiNewDateTimePicker(void);
uiDateTimePicker* uiNewDatePicker(void);
uiDateTimePicker* uiNewTimePicker(void);

/* A text of several lines, edited in place, with scroll bars where it does not fit. */
typedef struct uiMultilineEntry uiMultilineEntry;
#define uiMultilineEntry(this) ((uiMultilineEntry*)(this))
char* uiMultilineEntryText(uiMultilineEntry* e);
void uiMultilineEntrySetText(uiMultilineEntry* e, const char* text);
/* Adds text at the end. When the view showed the end before, it follows the end, so that a log
 * appended to stays in sight; otherwise it stays where the user scrolled it. */
void uiMultilineEntryAppend(uiMultilineEntry* e, const char* text);
/* f is called when the user edits the text (typing, pasting, deleting). */
void uiMultilineEntryOnChanged(uiMultilineEntry* e, void (*f)(uiMultilineEntry* sender, void* data),
                               void* data);
int uiMultilineEntryReadOnly(uiMultilineEntry* e);
void uiMultilineEntrySetReadOnly(uiMultilineEntry* e, int readonly);
/* Lines wrap at word boundaries (or within a word longer than the line). */
uiMultilineEntry* uiNewMultilineEntry(void);
/* Lines never wrap: a horizontal scroll bar appears instead. */
uiMultilineEntry* uiNewNonWrappingMultilineEntry(void);

/* Rows of a label and a control: labels in one column, at its end edge, controls in the other,
 * filling its width. Each label is the control's label for screen readers (the label is
 * "label for" the control, the control "labelled by" it). */
typedef struct uiForm uiForm;
#define uiForm(this) ((uiForm*)(this))
/* Adds a row at the end; a stretchy row shares the height left over with the other stretchy
 * ones. The form becomes c's parent. */
void uiFormAppend(uiForm* f, const char* label, uiControl* c, int stretchy);
int uiFormNumChildren(uiForm* f);
/* Takes row `index` out: its label goes, its control is not destroyed (it has no parent then,
 * and is as it was before uiFormAppend). */
void uiFormDelete(uiForm* f, int index);
int uiFormPadded(uiForm* f);
void uiFormSetPadded(uiForm* f, int padded);
uiForm* uiNewForm(void);

/* An image of width x height points, held as one or more pixel representations (one for each
 * screen scale, say 1x and 2x); a control that shows it picks the one that suits its screen.
 * Images are data, not controls: they need neither uiInit nor a display, and one image is used
 * from one thread at a time. */
typedef struct uiImage uiImage;
/* NULL (reported) when width or height is not a positive, finite number. */
uiImage* uiNewImage(double width, double height);
void uiFreeImage(uiImage* i);
/* Adds a representation of pixelWidth x pixelHeight pixels, copied from `pixels`: rows of
 * byteStride bytes (at least 4 x pixelWidth), each pixel four bytes R, G, B, A, with the colour
 * premultiplied by the alpha. Refused for a NULL image or pixels, sizes below 1, a stride below
 * 4 x pixelWidth, or a size beyond what cairo holds (32767 pixels a side). */
void uiImageAppend(uiImage* i, void* pixels, int pixelWidth, int pixelHeight, int byteStride);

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
 * without a colour attribute takes the area's foreground colour as the theme gives it (dark on a
 * light theme, light on a dark one), so that it reads on the theme's background. */
void uiDrawText(uiDrawContext* c, uiDrawTextLayout* tl, double x, double y);
void uiDrawTextLayoutExtents(uiDrawTextLayout* tl, double* width, double* height);

/* ---- Menus ------------------------------------------------------------------------------- */

/* Menus belong to the program, not to a window: they are made after uiInit and before the first
 * window with a menubar, and every window made with hasMenubar non-zero then shows all of them,
 * in the order made, in a menubar above its child. Once such a window exists, making a menu or
 * adding to one is refused (reported, NULL). Menus and their items are never freed by the
 * program; uiUninit frees them, once no window shows them.
 *
 * Names show as they are, an underscore as an underscore, and are the accessible names of their
 * menus and items; the extensions' uiNewMenuWithMnemonic and uiMenuAppend...WithMnemonic (last
 * section) read a mnemonic in them instead. */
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
/* The Quit, Preferences and About items, named "Quit", "Preferences..." and "About", each with its
 * first letter as its mnemonic (Q, P or A chooses it in the open menu); at most one of each in the
 * program. The Quit item comes after a separator; choosing it calls uiOnShouldQuit's callback
 * and, when that allows it, uiQuit. */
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

/* ---- Extensions of this layer (not in libui) ---------------------------------------------
 *
 * What libui has no word for: mnemonics, accessible names and labels tied to their controls,
 * areas that take no keys, scrolling boxes, dialog windows and the quit shortcut. These names
 * are this layer's own. Code that uses only libui's interface above never meets them and behaves
 * as with libui (its texts show an underscore as an underscore); code that uses them does not
 * build against libui's own ui.h, and can test for them with #ifdef UI_PANEL_EXTENSIONS. The
 * rules above hold here too: the toolkit's thread only, misuse reported and ignored, texts
 * copied.
 *
 * Mnemonics. A text "with mnemonic" reads an underscore as a marker: the character after it is
 * underlined (GTK shows the line while Alt is held), and Alt with that character activates the
 * control (a button is clicked, a tab page is shown, the control a tied label names is
 * focused); "__" shows one underscore. The text read back (uiButtonText, uiLabelText) is the text
 * as given, marker included. libui's own setters (uiButtonSetText, uiLabelSetText) show their text
 * as it is again.
 *
 * The same pattern serves every labelled control a part of this layer adds, beside libui's
 * constructor and text setter: uiNewCheckboxWithMnemonic(text) and
 * uiCheckboxSetTextWithMnemonic(c, text); uiMenuAppendItemWithMnemonic(m, name) and
 * uiMenuAppendCheckItemWithMnemonic(m, name) beside uiMenuAppendItem / uiMenuAppendCheckItem, and
 * uiNewMenuWithMnemonic(name) beside uiNewMenu. Each pair is one function of the back end with a
 * flag, which sets the text through setLabelText (control.h: it knows GtkButton and what derives
 * from it, GtkCheckButton among them, GtkMenuItem and GtkLabel), libui's own passing false. A
 * Quit menu item asks to quit through askToQuit (toolkit.h), as Ctrl+Q does. */
#define UI_PANEL_EXTENSIONS 1

uiButton* uiNewButtonWithMnemonic(const char* text);
void uiButtonSetTextWithMnemonic(uiButton* b, const char* text);
/* A label's mnemonic focuses the control it is tied to (uiLabelSetFor). */
uiLabel* uiNewLabelWithMnemonic(const char* text);
void uiLabelSetTextWithMnemonic(uiLabel* l, const char* text);
/* As uiTabAppend / uiTabInsertAt, the page's name read with its mnemonic: Alt and the marked
 * character shows the page. */
void uiTabAppendWithMnemonic(uiTab* t, const char* name, uiControl* c);
void uiTabInsertAtWithMnemonic(uiTab* t, const char* name, int before, uiControl* c);
/* As uiNewCheckbox / uiCheckboxSetText: Alt and the marked character toggles the checkbox. */
uiCheckbox* uiNewCheckboxWithMnemonic(const char* text);
void uiCheckboxSetTextWithMnemonic(uiCheckbox* c, const char* text);
/* As uiNewMenu / uiMenuAppendItem / uiMenuAppendCheckItem, the name read with its mnemonic: Alt
 * and a menu's marked character opens it ("_File": Alt+F), an item's chooses it in its open menu.
 * The accessible name is the name without the markers. */
uiMenu* uiNewMenuWithMnemonic(const char* name);
uiMenuItem* uiMenuAppendItemWithMnemonic(uiMenu* m, const char* name);
uiMenuItem* uiMenuAppendCheckItemWithMnemonic(uiMenu* m, const char* name);

/* Accessible names. A screen reader (through AT-SPI) names a control after its accessible name;
 * buttons, labels, tab pages, groups and windows have theirs from their texts, the other
 * controls (entries, comboboxes, colour and font buttons, areas, boxes) from a label tied to
 * them or a name set here.
 *   - uiControlSetAccessibleName sets c's name for good: a tied label no longer changes it.
 *     uiControlSetAccessibleDescription sets what is read after the name (an area's text, say).
 *     For an editable combobox both the combobox and its entry get them; for a scrolling area,
 *     a multiline entry or a table, the drawing area, text view or tree view and the frame of its
 *     scroll bars.
 *   - uiLabelSetFor ties label l to control c (NULL unties it): l is reported as c's label (the
 *     label-for / labelled-by relations), names c while no name was set by hand (following l's
 *     text as it changes), and a mnemonic in l's text (see uiNewLabelWithMnemonic) focuses c.
 *     A label names one control at a time; tying it again moves it. Refused for a window, and
 *     for the label itself. */
void uiControlSetAccessibleName(uiControl* c, const char* name);
void uiControlSetAccessibleDescription(uiControl* c, const char* description);
void uiLabelSetFor(uiLabel* l, uiControl* c);

/* Whether an area takes keys: a Tab stop whose KeyEvent is called and that shows a focus ring
 * while it has the focus. The default is whether its handler has a KeyEvent. An area that takes
 * no keys is skipped by Tab, and a press does not focus it. */
void uiAreaSetTakesKeys(uiArea* a, int takesKeys);

/* The least room an area that does not scroll asks of its container, in points (0 or less: no
 * least room that way), so that what it draws is not squeezed away in a box that is short of
 * room (a scrolling page). May be called from its Draw handler with what it measured there: the
 * same size again changes nothing. Refused for a scrolling area (uiAreaSetSize sizes that). */
void uiAreaSetMinimumSize(uiArea* a, int width, int height);

/* A vertical box inside scroll bars: it takes what room its container gives it, and its content
 * scrolls where it needs more (a tab page taller than its window, say), so that the box never
 * makes its window bigger than the window's own size. Otherwise a uiBox like any other (every
 * uiBox function works on it). Its handle (uiControlHandle) is the GtkScrolledWindow around the
 * GtkBox; its accessible name (uiControlSetAccessibleName) is that frame's, which the keyboard
 * focuses when nothing inside it takes the focus. */
uiBox* uiNewScrollingVerticalBox(void);

/* Marks w as a dialog (non-zero) or not: Escape, when no control inside the window takes it,
 * asks to close the window as the user's close does (the OnClosing callback decides). Marked
 * before the window is first shown, the window manager is told it is a dialog too. Message boxes
 * (uiMsgBox) close on Escape always. Ctrl+W asks to close every window the same way. */
void uiWindowSetDialog(uiWindow* w, int dialog);

/* With enabled non-zero, Ctrl+Q in any of the program's windows (where the focused control does
 * not take it) asks to quit, as libui's Quit menu item does: the uiOnShouldQuit callback decides,
 * and uiQuit follows when it allows it. Off by default; uiUninit turns it off. */
void uiSetQuitShortcut(int enabled);

/* With fits non-zero, t's columns widen to fit the cells of each row the model tells of
 * (inserted or changed) and, at once, of every row it has; they never narrow, and the user may
 * still resize them. Off by default: a column is then as wide as its title or its first row,
 * and the table asks for no row it does not show. On, it asks for every row once as it is told
 * of it, so it is for tables of a few thousand rows, not of millions. */
void uiTableSetColumnsFitRows(uiTable* t, int fits);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* PLATFORM_UI_UI_H */
