// The simple controls: buttons, labels, entries (plain, password, search), editable comboboxes,
// separators and colour buttons.
//
// OnChanged reports the user's changes only. An entry's and a combobox's callback listen to the
// entry's "changed" signal, which is blocked while uiEntrySetText / uiEditableComboboxSetText
// set the text; choosing an item of a combobox's list puts it into the entry, and so reports it.
// A colour button reports "color-set", the user's choice in its dialog, which
// gtk_color_chooser_set_rgba does not emit.
//
// Buttons and labels take their texts through setLabelText (control.h): libui's functions show an
// underscore as it is, the ...WithMnemonic extensions read it as a mnemonic's marker.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

#include <cmath>

namespace ui = platform::ui::internal;

namespace {

// gtk_entry_set_text refuses a null string and would leave the old text in place; with this, null
// clears the entry.
const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

// ---- Button -----------------------------------------------------------------------------------

struct uiButton {
  ui::Control control;
  // Null until uiButtonOnClicked sets it, as newControl value-initialises the record; a click
  // before that does nothing.
  void (*onClicked)(uiButton*, void*);
  void* onClickedData;
};

namespace {

// The data is the record given at connection. destroyMethod disconnects this handler by that same
// pointer before the record is freed.
void buttonClicked(GtkButton*, gpointer data) {
  auto* b = static_cast<uiButton*>(data);
  // Last: the callback may destroy the button (or the window around it).
  if (b->onClicked != nullptr) b->onClicked(b, b->onClickedData);
}

// Shared by both constructors; function carries the public name, so that a misuse is reported
// under the name the caller used. The button starts without a label and gets it from setLabelText,
// which is where mnemonic takes effect.
uiButton* newButton(const char* function, const char* text, bool mnemonic) {
  if (!ui::mayCreate(function)) return nullptr;
  auto* b = ui::newControl<uiButton>(ui::kButtonSignature, gtk_button_new());
  if (b == nullptr) return nullptr;
  ui::setLabelText(b->control.widget, text, mnemonic);
  // The data must be the record's own address. It equals that of its Control, which is what
  // destroyMethod disconnects by; a handler connected with other data would outlast that step.
  g_signal_connect(b->control.widget, "clicked", G_CALLBACK(buttonClicked), b);
  return b;
}

}  // namespace

extern "C" {

uiButton* uiNewButton(const char* text) {
  return newButton("uiNewButton", text, false);
}

uiButton* uiNewButtonWithMnemonic(const char* text) {
  return newButton("uiNewButtonWithMnemonic", text, true);
}

// GTK owns the string its getter returns and may free it when the label changes, hence the copy.
// Null comes back only for a refused b; a button without text gives an empty string.
char* uiButtonText(uiButton* b) {
  b = ui::as<uiButton>(b, "uiButtonText", ui::kButtonSignature);
  if (b == nullptr) return nullptr;
  return ui::copyText(gtk_button_get_label(GTK_BUTTON(b->control.widget)));
}

void uiButtonSetText(uiButton* b, const char* text) {
  b = ui::as<uiButton>(b, "uiButtonSetText", ui::kButtonSignature);
  if (b != nullptr) ui::setLabelText(b->control.widget, text, false);
}

void uiButtonSetTextWithMnemonic(uiButton* b, const char* text) {
  b = ui::as<uiButton>(b, "uiButtonSetTextWithMnemonic", ui::kButtonSignature);
  if (b != nullptr) ui::setLabelText(b->control.widget, text, true);
}

// Holds one callback at a time: a second call replaces the first, and a null f turns reporting
// off. data is handed back as it is and is not freed with the button.
void uiButtonOnClicked(uiButton* b, void (*f)(uiButton* sender, void* data), void* data) {
  b = ui::as<uiButton>(b, "uiButtonOnClicked", ui::kButtonSignature);
  if (b == nullptr) return;
  b->onClicked = f;
  b->onClickedData = data;
}

}  // extern "C"

// ---- Label ------------------------------------------------------------------------------------

struct uiLabel {
  ui::Control control;
};

namespace {

// The widget is finished before the record exists. If newControl then runs out of memory it
// destroys the label itself, so there is nothing to clean up here.
uiLabel* newLabel(const char* function, const char* text, bool mnemonic) {
  if (!ui::mayCreate(function)) return nullptr;
  GtkWidget* label = gtk_label_new(nullptr);
  ui::setLabelText(label, text, mnemonic);
  // Text starts at the label's leading edge, as a form's labels do.
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return ui::newControl<uiLabel>(ui::kLabelSignature, label);
}

}  // namespace

extern "C" {

uiLabel* uiNewLabel(const char* text) {
  return newLabel("uiNewLabel", text, false);
}

uiLabel* uiNewLabelWithMnemonic(const char* text) {
  return newLabel("uiNewLabelWithMnemonic", text, true);
}

char* uiLabelText(uiLabel* l) {
  l = ui::as<uiLabel>(l, "uiLabelText", ui::kLabelSignature);
  if (l == nullptr) return nullptr;
  // The text as given: for a label with a mnemonic, its marker included.
  return ui::copyText(gtk_label_get_label(GTK_LABEL(l->control.widget)));
}

void uiLabelSetText(uiLabel* l, const char* text) {
  l = ui::as<uiLabel>(l, "uiLabelSetText", ui::kLabelSignature);
  if (l != nullptr) ui::setLabelText(l->control.widget, text, false);
}

void uiLabelSetTextWithMnemonic(uiLabel* l, const char* text) {
  l = ui::as<uiLabel>(l, "uiLabelSetTextWithMnemonic", ui::kLabelSignature);
  if (l != nullptr) ui::setLabelText(l->control.widget, text, true);
}

}  // extern "C"

// ---- Entry ------------------------------------------------------------------------------------

struct uiEntry {
  ui::Control control;
  // Kept so that uiEntrySetText can block exactly this handler while it sets the text.
  gulong changedHandler;
  void (*onChanged)(uiEntry*, void*);
  void* onChangedData;
};

namespace {

void entryChanged(GtkEditable*, gpointer data) {
  auto* e = static_cast<uiEntry*>(data);
  if (e->onChanged != nullptr) e->onChanged(e, e->onChangedData);
}

// Takes the widget's constructor rather than a widget, so that nothing is made before mayCreate
// has agreed. Plain, password and search entries share one signature, and GtkSearchEntry derives
// from GtkEntry, so every uiEntry function works on all three.
uiEntry* newEntry(const char* function, GtkWidget* (*make)(), bool password) {
  if (!ui::mayCreate(function)) return nullptr;
  auto* e = ui::newControl<uiEntry>(ui::kEntrySignature, make());
  if (e == nullptr) return nullptr;
  if (password) {
    // Hides the characters on screen only: uiEntryText still returns the real text. The input
    // purpose below is a hint to input methods and on-screen keyboards.
    gtk_entry_set_visibility(GTK_ENTRY(e->control.widget), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(e->control.widget), GTK_INPUT_PURPOSE_PASSWORD);
  }
  e->changedHandler = g_signal_connect(e->control.widget, "changed", G_CALLBACK(entryChanged), e);
  return e;
}

}  // namespace

extern "C" {

uiEntry* uiNewEntry(void) {
  return newEntry("uiNewEntry", gtk_entry_new, false);
}
uiEntry* uiNewPasswordEntry(void) {
  return newEntry("uiNewPasswordEntry", gtk_entry_new, true);
}
uiEntry* uiNewSearchEntry(void) {
  return newEntry("uiNewSearchEntry", gtk_search_entry_new, false);
}

char* uiEntryText(uiEntry* e) {
  e = ui::as<uiEntry>(e, "uiEntryText", ui::kEntrySignature);
  if (e == nullptr) return nullptr;
  return ui::copyText(gtk_entry_get_text(GTK_ENTRY(e->control.widget)));
}

// Sets the text without a report to onChanged. It can therefore be called from inside the
// callback, to correct what was typed, without the callback being entered again.
void uiEntrySetText(uiEntry* e, const char* text) {
  e = ui::as<uiEntry>(e, "uiEntrySetText", ui::kEntrySignature);
  if (e == nullptr) return;
  // GLib counts blocks, so each one needs its unblock. A return added between the two would leave
  // the entry silent to the user's later typing.
  g_signal_handler_block(e->control.widget, e->changedHandler);
  gtk_entry_set_text(GTK_ENTRY(e->control.widget), orEmpty(text));
  g_signal_handler_unblock(e->control.widget, e->changedHandler);
}

void uiEntryOnChanged(uiEntry* e, void (*f)(uiEntry* sender, void* data), void* data) {
  e = ui::as<uiEntry>(e, "uiEntryOnChanged", ui::kEntrySignature);
  if (e == nullptr) return;
  e->onChanged = f;
  e->onChangedData = data;
}

int uiEntryReadOnly(uiEntry* e) {
  e = ui::as<uiEntry>(e, "uiEntryReadOnly", ui::kEntrySignature);
  if (e == nullptr) return 0;
  // GTK stores the opposite sense, editable, hence the swapped values.
  return gtk_editable_get_editable(GTK_EDITABLE(e->control.widget)) ? 0 : 1;
}

// Any non-zero readonly counts as true: after a call with 5, uiEntryReadOnly gives 1. It limits
// the user's typing only; uiEntrySetText still changes the text.
void uiEntrySetReadOnly(uiEntry* e, int readonly) {
  e = ui::as<uiEntry>(e, "uiEntrySetReadOnly", ui::kEntrySignature);
  if (e != nullptr) gtk_editable_set_editable(GTK_EDITABLE(e->control.widget), readonly == 0);
}

}  // extern "C"

// ---- Editable combobox ------------------------------------------------------------------------

struct uiEditableCombobox {
  ui::Control control;
  GtkWidget* entry;  // the combobox's own GtkEntry
  // Belongs to the inner entry, not to control.widget: blocking or disconnecting it has to name
  // entry as the instance.
  gulong changedHandler;
  void (*onChanged)(uiEditableCombobox*, void*);
  void* onChangedData;
};

namespace {

void comboboxChanged(GtkEditable*, gpointer data) {
  auto* c = static_cast<uiEditableCombobox*>(data);
  if (c->onChanged != nullptr) c->onChanged(c, c->onChangedData);
}

}  // namespace

extern "C" {

// Builds the combobox, then finds the entry GTK put inside it and listens there, because the entry
// sees both typing and choices from the list.
uiEditableCombobox* uiNewEditableCombobox(void) {
  if (!ui::mayCreate("uiNewEditableCombobox")) return nullptr;
  auto* c = ui::newControl<uiEditableCombobox>(ui::kComboboxSignature,
                                               gtk_combo_box_text_new_with_entry());
  if (c == nullptr) return nullptr;
  // The entry is the single child of the combobox, which is a GtkBin. The pointer is borrowed and
  // stays good as long as the combobox keeps its child.
  c->entry = gtk_bin_get_child(GTK_BIN(c->control.widget));
  // Makes focusWidget return the entry, so a label's mnemonic leads to the text field and not to
  // the outer combobox.
  c->control.inner = c->entry;
  c->changedHandler = g_signal_connect(c->entry, "changed", G_CALLBACK(comboboxChanged), c);
  // destroyMethod disconnects handlers on the outer widget only, while this one sits on the entry.
  // Without this step a "changed" signal sent later by the entry could reach a freed record. It
  // runs first in the destruction, when the entry still exists.
  c->control.destroyContents = [](ui::Control* k) {
    auto* self = reinterpret_cast<uiEditableCombobox*>(k);
    g_signal_handler_disconnect(self->entry, self->changedHandler);
  };
  return c;
}

// Adds to the list only. The entry's text stays as it was, so onChanged is not called.
void uiEditableComboboxAppend(uiEditableCombobox* c, const char* text) {
  c = ui::as<uiEditableCombobox>(c, "uiEditableComboboxAppend", ui::kComboboxSignature);
  if (c != nullptr)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c->control.widget), orEmpty(text));
}

// Reads the entry, not the list's selection, so the result may be text that was never appended.
char* uiEditableComboboxText(uiEditableCombobox* c) {
  c = ui::as<uiEditableCombobox>(c, "uiEditableComboboxText", ui::kComboboxSignature);
  if (c == nullptr) return nullptr;
  return ui::copyText(gtk_entry_get_text(GTK_ENTRY(c->entry)));
}

// The text need not match an appended item. As with uiEntrySetText, the block and unblock have to
// stay paired, here on the inner entry.
void uiEditableComboboxSetText(uiEditableCombobox* c, const char* text) {
  c = ui::as<uiEditableCombobox>(c, "uiEditableComboboxSetText", ui::kComboboxSignature);
  if (c == nullptr) return;
  g_signal_handler_block(c->entry, c->changedHandler);
  gtk_entry_set_text(GTK_ENTRY(c->entry), orEmpty(text));
  g_signal_handler_unblock(c->entry, c->changedHandler);
}

void uiEditableComboboxOnChanged(uiEditableCombobox* c,
                                 void (*f)(uiEditableCombobox* sender, void* data), void* data) {
  c = ui::as<uiEditableCombobox>(c, "uiEditableComboboxOnChanged", ui::kComboboxSignature);
  if (c == nullptr) return;
  c->onChanged = f;
  c->onChangedData = data;
}

}  // extern "C"

// ---- Separator --------------------------------------------------------------------------------

struct uiSeparator {
  ui::Control control;
};

extern "C" {

// A separator has no state or signals of its own, so newControl's result is returned as it is,
// null included when memory runs out.
uiSeparator* uiNewHorizontalSeparator(void) {
  if (!ui::mayCreate("uiNewHorizontalSeparator")) return nullptr;
  return ui::newControl<uiSeparator>(ui::kSeparatorSignature,
                                     gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
}

uiSeparator* uiNewVerticalSeparator(void) {
  if (!ui::mayCreate("uiNewVerticalSeparator")) return nullptr;
  return ui::newControl<uiSeparator>(ui::kSeparatorSignature,
                                     gtk_separator_new(GTK_ORIENTATION_VERTICAL));
}

}  // extern "C"

// ---- Colour button ----------------------------------------------------------------------------

struct uiColorButton {
  ui::Control control;
  void (*onChanged)(uiColorButton*, void*);
  void* onChangedData;
};

namespace {

// No handler id is kept for this signal: setting the colour from code does not emit it, so there
// is nothing to block. The signal carries no colour; the callback reads it with
// uiColorButtonColor.
void colorSet(GtkColorButton*, gpointer data) {
  auto* b = static_cast<uiColorButton*>(data);
  if (b->onChanged != nullptr) b->onChanged(b, b->onChangedData);
}

// A channel in 0..1 (NaN as 0).
double channel(double v) {
  // Written as a negated comparison on purpose of NaN: every ordered comparison with NaN is false,
  // so !(v >= 0.0) holds for it and gives 0, where v < 0.0 would let it through. Of the others,
  // -0.2 gives 0, 0.5 stays and 1.7 gives 1 below.
  if (!(v >= 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

}  // namespace

extern "C" {

uiColorButton* uiNewColorButton(void) {
  if (!ui::mayCreate("uiNewColorButton")) return nullptr;
  auto* b = ui::newControl<uiColorButton>(ui::kColorButtonSignature, gtk_color_button_new());
  if (b == nullptr) return nullptr;
  // Lets the user choose an opacity as well, which uiColorButtonColor hands out through a.
  gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(b->control.widget), TRUE);
  g_signal_connect(b->control.widget, "color-set", G_CALLBACK(colorSet), b);
  return b;
}

// Each output pointer may be null when the caller does not need that channel. For a refused button
// the outputs are still written, as zeros from the initial rgba, so the caller's variables do not
// stay unset.
void uiColorButtonColor(uiColorButton* b, double* r, double* g, double* bl, double* a) {
  GdkRGBA rgba{0, 0, 0, 0};
  b = ui::as<uiColorButton>(b, "uiColorButtonColor", ui::kColorButtonSignature);
  if (b != nullptr) gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(b->control.widget), &rgba);
  if (r != nullptr) *r = rgba.red;
  if (g != nullptr) *g = rgba.green;
  if (bl != nullptr) *bl = rgba.blue;
  if (a != nullptr) *a = rgba.alpha;
}

// Each channel is clamped by itself: (1.7, -0.2, 0.5, NaN) becomes (1, 0, 0.5, 0), which is fully
// transparent. Values out of range are adjusted without a report.
void uiColorButtonSetColor(uiColorButton* b, double r, double g, double bl, double a) {
  b = ui::as<uiColorButton>(b, "uiColorButtonSetColor", ui::kColorButtonSignature);
  if (b == nullptr) return;
  const GdkRGBA rgba{channel(r), channel(g), channel(bl), channel(a)};
  gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(b->control.widget), &rgba);
}

// Replaces the earlier callback and its data together; a null f stops the reports.
void uiColorButtonOnChanged(uiColorButton* b, void (*f)(uiColorButton* sender, void* data),
                            void* data) {
  b = ui::as<uiColorButton>(b, "uiColorButtonOnChanged", ui::kColorButtonSignature);
  if (b == nullptr) return;
  b->onChanged = f;
  b->onChangedData = data;
}

}  // extern "C"
