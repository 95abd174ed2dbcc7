// The GTK back end's control record and the helpers every kind of control shares. Internal to
// libpanel-platform-ui: not installed, and no user of ui.h sees it.
//
//   struct uiButton {
//     platform::ui::internal::Control control;   // first: a uiButton* is a uiControl*
//     void (*onClicked)(uiButton*, void*);
//     void* onClickedData;
//   };
//   uiButton* uiNewButton(const char* text) {
//     if (!mayCreate("uiNewButton")) return nullptr;
//     return newControl<uiButton>(kButtonSignature, gtk_button_new_with_label(text));
//   }
//
// A Control owns one reference to its widget (the floating reference is sunk at creation), so
// the widget lives until uiControlDestroy, whatever GTK containers do with it meanwhile.
// Everything here runs on the toolkit's thread (see ui.h).
#pragma once

#include <gtk/gtk.h>
#include <panel-platform/ui/ui.h>

#include <cstdint>
#include <new>
#include <type_traits>

namespace platform::ui::internal {

// uiControl::Signature of every control made here, and OSSignature for the GTK back end.
inline constexpr std::uint32_t kControlSignature = 0x7569436Fu;  // "uiCo"
inline constexpr std::uint32_t kGtkSignature = 0x75694774u;      // "uiGt"

// uiControl::TypeSignature, one per kind.
inline constexpr std::uint32_t kWindowSignature = 0x57696E64u;       // "Wind"
inline constexpr std::uint32_t kButtonSignature = 0x42746F6Eu;       // "Bton"
inline constexpr std::uint32_t kBoxSignature = 0x426F784Cu;          // "BoxL"
inline constexpr std::uint32_t kLabelSignature = 0x4C61626Cu;        // "Labl"
inline constexpr std::uint32_t kTabSignature = 0x54616273u;          // "Tabs"
inline constexpr std::uint32_t kGroupSignature = 0x47727062u;        // "Grpb"
inline constexpr std::uint32_t kEntrySignature = 0x456E7472u;        // "Entr"
inline constexpr std::uint32_t kComboboxSignature = 0x45436D62u;     // "ECmb"
inline constexpr std::uint32_t kSeparatorSignature = 0x53657061u;    // "Sepa"
inline constexpr std::uint32_t kColorButtonSignature = 0x436C7242u;  // "ClrB"
inline constexpr std::uint32_t kFontButtonSignature = 0x466F6E42u;   // "FonB"
inline constexpr std::uint32_t kGridSignature = 0x47726964u;         // "Grid"
inline constexpr std::uint32_t kAreaSignature = 0x41726561u;         // "Area"
inline constexpr std::uint32_t kTableSignature = 0x5461626Cu;        // "Tabl"

// The choices, values, dates and times, multiline entries and forms.
inline constexpr std::uint32_t kCheckboxSignature = 0x43686B62u;        // "Chkb"
inline constexpr std::uint32_t kRadioButtonsSignature = 0x5264696Fu;    // "Rdio"
inline constexpr std::uint32_t kChoiceComboboxSignature = 0x436F6D62u;  // "Comb"
inline constexpr std::uint32_t kSpinboxSignature = 0x5370696Eu;         // "Spin"
inline constexpr std::uint32_t kSliderSignature = 0x536C6964u;          // "Slid"
inline constexpr std::uint32_t kProgressBarSignature = 0x50426172u;     // "PBar"
inline constexpr std::uint32_t kDateTimePickerSignature = 0x44545069u;  // "DTPi"
inline constexpr std::uint32_t kMultilineEntrySignature = 0x4D6C6E45u;  // "MlnE"
inline constexpr std::uint32_t kFormSignature = 0x466F726Du;            // "Form"

// The shared part of every control. Standard layout, uiControl first, so that a pointer to a
// kind's record, to its Control and to its uiControl are one address.
struct Control {
  uiControl c;
  // The widget the parent holds: the control's outermost widget (a scrolled window around a
  // scrolling area, say). Owned: one reference, dropped by uiControlDestroy.
  GtkWidget* widget;
  uiControl* parent;
  // The widget inside `widget` that takes the keyboard focus and that a label names, where it is
  // not `widget` itself: the entry of an editable combobox, the drawing area of a scrolling area,
  // the text view of a multiline entry, the tree view of a table. Not owned (the outer widget
  // holds it). Null for the other kinds.
  GtkWidget* inner;
  // Called by uiControlDestroy before the widget goes: a container destroys its children here, a
  // kind frees what it allocated. May be null.
  void (*destroyContents)(Control*);
  // Frees the kind's record (set by newControl).
  void (*release)(Control*);
};

// True once uiInit succeeded (and until uiUninit).
[[nodiscard]] bool started();

// Reports a programmer's error as a GLib critical message in the domain "libui":
// "<function>: <what>". libui aborts here; this back end reports and carries on.
void misuse(const char* function, const char* what);

// The Control of c when c is a control made here (its signatures match), else null, after
// reporting `function`'s misuse. With `type` non-zero, c must also be of that kind.
[[nodiscard]] Control* control(uiControl* c, const char* function, std::uint32_t type = 0);

// The kind's record of c, or null (reported) when c is null or of another kind.
template <typename T>
[[nodiscard]] T* as(void* c, const char* function, std::uint32_t type) {
  return reinterpret_cast<T*>(control(static_cast<uiControl*>(c), function, type));
}

// Fills the shared part of a new control: the signatures, the default methods (GTK's widget
// functions on `widget`), no parent. Takes over `widget`'s floating reference.
void initControl(Control& control, std::uint32_t type, GtkWidget* widget);

// Whether a control may be made now: uiInit has succeeded, on the toolkit's thread. Reports
// `function`'s misuse when not. Every constructor asks first, before it makes a widget.
[[nodiscard]] bool mayCreate(const char* function);

// A new control of kind T (a standard-layout record whose first member is `Control control`),
// value-initialised, with `widget` as its widget, shown unless it is a window (libui shows every
// other control when it is made). Null when memory runs out (the widget is released then).
template <typename T>
[[nodiscard]] T* newControl(std::uint32_t type, GtkWidget* widget) {
  static_assert(std::is_standard_layout_v<T>);
  T* t = new (std::nothrow) T{};
  if (t == nullptr) {
    g_object_ref_sink(widget);
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    return nullptr;
  }
  initControl(t->control, type, widget);
  t->control.release = [](Control* c) { delete reinterpret_cast<T*>(c); };
  if (type != kWindowSignature) gtk_widget_show(widget);
  return t;
}

// Whether child may be put into parent: a control made here, not a window, without a parent
// yet. Reports `function`'s misuse when not.
[[nodiscard]] bool canAdopt(uiControl* child, const char* function);

// Sets or clears (parent null) child's parent, as uiControlSetParent does.
void setParent(uiControl* child, uiControl* parent);

// Destroys a child of a container that is being destroyed: clears its parent first, then
// uiControlDestroy.
void destroyChild(uiControl* child);

// A copy of text that uiFreeText frees (g_strdup).
[[nodiscard]] char* copyText(const char* text);

// Sets the text of a labelled widget (a GtkButton or one derived from it, such as a check button;
// a GtkMenuItem; a GtkLabel) and whether an underscore in it marks a mnemonic. libui's own
// setters pass mnemonic false, so that an underscore shows as it is; the ...WithMnemonic
// extensions (ui.h) pass true. Other widgets are left alone. A null text is "".
void setLabelText(GtkWidget* widget, const char* text, bool mnemonic);

// The widget a label names and the keyboard focuses for control k: its `inner` widget, or its
// `widget`.
[[nodiscard]] inline GtkWidget* focusWidget(const Control& k) {
  return k.inner != nullptr ? k.inner : k.widget;
}

}  // namespace platform::ui::internal
