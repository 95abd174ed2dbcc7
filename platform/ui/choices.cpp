// The choice controls: checkboxes, radio buttons and (non-editable) comboboxes.
//
// Callbacks report the user's changes only. Code that sets a check or a selection through ui.h
// blocks the GTK signal the callback listens to while it does (or, for radio buttons, whose
// signal comes from every button of the group, marks the change as its own).
//
// Radio buttons: GTK keeps one button of a group active at all times, so "none selected" is a
// hidden button of the group, the group's first, that is active while no item is. It is in no
// container (the control holds it by a reference of its own): a screen reader never meets it,
// and GTK's keyboard handling of the group, which skips buttons that are not shown, never lands
// on it.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

namespace ui = platform::ui::internal;

namespace {

const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

// ---- Checkbox ---------------------------------------------------------------------------------

struct uiCheckbox {
  ui::Control control;
  gulong toggledHandler;
  void (*onToggled)(uiCheckbox*, void*);
  void* onToggledData;
};

namespace {

void checkboxToggled(GtkToggleButton*, gpointer data) {
  auto* c = static_cast<uiCheckbox*>(data);
  if (c->onToggled != nullptr) c->onToggled(c, c->onToggledData);
}

}  // namespace

extern "C" {

static uiCheckbox* newCheckbox(const char* function, const char* text, bool mnemonic) {
  if (!ui::mayCreate(function)) return nullptr;
  // The label is the button's child, and GTK names the button after it for screen readers.
  auto* c = ui::newControl<uiCheckbox>(ui::kCheckboxSignature, gtk_check_button_new());
  if (c == nullptr) return nullptr;
  ui::setLabelText(c->control.widget, text, mnemonic);
  c->toggledHandler =
      g_signal_connect(c->control.widget, "toggled", G_CALLBACK(checkboxToggled), c);
  return c;
}

char* uiCheckboxText(uiCheckbox* c) {
  c = ui::as<uiCheckbox>(c, "uiCheckboxText", ui::kCheckboxSignature);
  if (c == nullptr) return nullptr;
  return ui::copyText(gtk_button_get_label(GTK_BUTTON(c->control.widget)));
}

void uiCheckboxSetText(uiCheckbox* c, const char* text) {
  c = ui::as<uiCheckbox>(c, "uiCheckboxSetText", ui::kCheckboxSignature);
  if (c != nullptr) ui::setLabelText(c->control.widget, text, false);
}

uiCheckbox* uiNewCheckbox(const char* text) {
  return newCheckbox("uiNewCheckbox", text, false);
}

uiCheckbox* uiNewCheckboxWithMnemonic(const char* text) {
  return newCheckbox("uiNewCheckboxWithMnemonic", text, true);
}

void uiCheckboxSetTextWithMnemonic(uiCheckbox* c, const char* text) {
  c = ui::as<uiCheckbox>(c, "uiCheckboxSetTextWithMnemonic", ui::kCheckboxSignature);
  if (c != nullptr) ui::setLabelText(c->control.widget, text, true);
}

void uiCheckboxOnToggled(uiCheckbox* c, void (*f)(uiCheckbox* sender, void* data), void* data) {
  c = ui::as<uiCheckbox>(c, "uiCheckboxOnToggled", ui::kCheckboxSignature);
  if (c == nullptr) return;
  c->onToggled = f;
  c->onToggledData = data;
}

int uiCheckboxChecked(uiCheckbox* c) {
  c = ui::as<uiCheckbox>(c, "uiCheckboxChecked", ui::kCheckboxSignature);
  if (c == nullptr) return 0;
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->control.widget)) ? 1 : 0;
}

void uiCheckboxSetChecked(uiCheckbox* c, int checked) {
  c = ui::as<uiCheckbox>(c, "uiCheckboxSetChecked", ui::kCheckboxSignature);
  if (c == nullptr) return;
  g_signal_handler_block(c->control.widget, c->toggledHandler);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c->control.widget), checked != 0);
  g_signal_handler_unblock(c->control.widget, c->toggledHandler);
}

}  // extern "C"

// ---- Radio buttons ----------------------------------------------------------------------------

struct uiRadioButtons {
  ui::Control control;  // a vertical GtkBox of the items' buttons
  GtkWidget* none;      // the hidden button active while no item is (owned: one reference)
  GPtrArray* buttons;   // the items' GtkRadioButton*, in order (the box holds them)
  bool changing;        // set while ui.h's functions change the selection
  void (*onSelected)(uiRadioButtons*, void*);
  void* onSelectedData;
};

namespace {

void radioToggled(GtkToggleButton* button, gpointer data) {
  auto* r = static_cast<uiRadioButtons*>(data);
  // Every change toggles two buttons: the one left and the one selected. Report the second.
  if (!gtk_toggle_button_get_active(button) || r->changing) return;
  if (r->onSelected != nullptr) r->onSelected(r, r->onSelectedData);
}

// A tied label's mnemonic (uiLabelSetFor) focuses the selected item, or the first while none is:
// the column itself takes no focus, and GTK's default would warn that it "isn't suitable for
// mnemonic activation".
gboolean radioMnemonic(GtkWidget* box, gboolean, gpointer data) {
  auto* r = static_cast<uiRadioButtons*>(data);
  GtkWidget* target = nullptr;
  for (guint i = 0; r->buttons != nullptr && i < r->buttons->len; ++i) {
    auto* b = GTK_WIDGET(g_ptr_array_index(r->buttons, i));
    if (target == nullptr) target = b;
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b))) {
      target = b;
      break;
    }
  }
  if (target != nullptr) {
    gtk_widget_grab_focus(target);
  } else {
    gtk_widget_error_bell(box);
  }
  return TRUE;
}

}  // namespace

extern "C" {

uiRadioButtons* uiNewRadioButtons(void) {
  if (!ui::mayCreate("uiNewRadioButtons")) return nullptr;
  auto* r = ui::newControl<uiRadioButtons>(ui::kRadioButtonsSignature,
                                           gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  if (r == nullptr) return nullptr;
  // A group of related widgets that a label names, for screen readers (a form's label does).
  atk_object_set_role(gtk_widget_get_accessible(r->control.widget), ATK_ROLE_GROUPING);
  r->none = GTK_WIDGET(g_object_ref_sink(gtk_radio_button_new(nullptr)));
  r->buttons = g_ptr_array_new();
  g_signal_connect(r->control.widget, "mnemonic-activate", G_CALLBACK(radioMnemonic), r);
  r->control.destroyContents = [](ui::Control* k) {
    auto* self = reinterpret_cast<uiRadioButtons*>(k);
    for (guint i = 0; i < self->buttons->len; ++i)
      g_signal_handlers_disconnect_by_data(g_ptr_array_index(self->buttons, i), self);
    g_ptr_array_free(self->buttons, TRUE);
    self->buttons = nullptr;
    gtk_widget_destroy(self->none);
    g_object_unref(self->none);
    self->none = nullptr;
  };
  return r;
}

void uiRadioButtonsAppend(uiRadioButtons* r, const char* text) {
  r = ui::as<uiRadioButtons>(r, "uiRadioButtonsAppend", ui::kRadioButtonsSignature);
  if (r == nullptr) return;
  // Joins the group as an inactive button: the group's active one stays so. The label names the
  // button for screen readers.
  GtkWidget* button =
      gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(r->none), orEmpty(text));
  g_signal_connect(button, "toggled", G_CALLBACK(radioToggled), r);
  gtk_box_pack_start(GTK_BOX(r->control.widget), button, FALSE, FALSE, 0);
  gtk_widget_show(button);
  g_ptr_array_add(r->buttons, button);
}

int uiRadioButtonsSelected(uiRadioButtons* r) {
  r = ui::as<uiRadioButtons>(r, "uiRadioButtonsSelected", ui::kRadioButtonsSignature);
  if (r == nullptr) return -1;
  for (guint i = 0; i < r->buttons->len; ++i) {
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(g_ptr_array_index(r->buttons, i))))
      return static_cast<int>(i);
  }
  return -1;
}

void uiRadioButtonsSetSelected(uiRadioButtons* r, int n) {
  constexpr const char* kFunction = "uiRadioButtonsSetSelected";
  r = ui::as<uiRadioButtons>(r, kFunction, ui::kRadioButtonsSignature);
  if (r == nullptr) return;
  if (n < -1 || n >= static_cast<int>(r->buttons->len)) {
    ui::misuse(kFunction, "item out of range");
    return;
  }
  GtkWidget* button = n == -1 ? r->none : GTK_WIDGET(g_ptr_array_index(r->buttons, n));
  r->changing = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), TRUE);
  r->changing = false;
}

void uiRadioButtonsOnSelected(uiRadioButtons* r, void (*f)(uiRadioButtons* sender, void* data),
                              void* data) {
  r = ui::as<uiRadioButtons>(r, "uiRadioButtonsOnSelected", ui::kRadioButtonsSignature);
  if (r == nullptr) return;
  r->onSelected = f;
  r->onSelectedData = data;
}

}  // extern "C"

// ---- Combobox ---------------------------------------------------------------------------------

struct uiCombobox {
  ui::Control control;  // a GtkComboBoxText without an entry
  gulong changedHandler;
  void (*onSelected)(uiCombobox*, void*);
  void* onSelectedData;
};

namespace {

void comboboxChanged(GtkComboBox*, gpointer data) {
  auto* c = static_cast<uiCombobox*>(data);
  if (c->onSelected != nullptr) c->onSelected(c, c->onSelectedData);
}

GtkComboBox* box(uiCombobox* c) {
  return GTK_COMBO_BOX(c->control.widget);
}

int itemCount(uiCombobox* c) {
  return gtk_tree_model_iter_n_children(gtk_combo_box_get_model(box(c)), nullptr);
}

// Runs what GTK reports as a selection change without the user's callback: removing the selected
// row, for one, makes GTK say the selection changed.
template <typename F>
void quietly(uiCombobox* c, F&& change) {
  g_signal_handler_block(c->control.widget, c->changedHandler);
  change();
  g_signal_handler_unblock(c->control.widget, c->changedHandler);
}

}  // namespace

extern "C" {

uiCombobox* uiNewCombobox(void) {
  if (!ui::mayCreate("uiNewCombobox")) return nullptr;
  auto* c = ui::newControl<uiCombobox>(ui::kChoiceComboboxSignature, gtk_combo_box_text_new());
  if (c == nullptr) return nullptr;
  c->changedHandler =
      g_signal_connect(c->control.widget, "changed", G_CALLBACK(comboboxChanged), c);
  return c;
}

void uiComboboxAppend(uiCombobox* c, const char* text) {
  c = ui::as<uiCombobox>(c, "uiComboboxAppend", ui::kChoiceComboboxSignature);
  if (c != nullptr)
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(c->control.widget), orEmpty(text));
}

void uiComboboxInsertAt(uiCombobox* c, int index, const char* text) {
  constexpr const char* kFunction = "uiComboboxInsertAt";
  c = ui::as<uiCombobox>(c, kFunction, ui::kChoiceComboboxSignature);
  if (c == nullptr) return;
  if (index < 0 || index > itemCount(c)) {
    ui::misuse(kFunction, "index out of range");
    return;
  }
  // The active row is held by a row reference, so it follows the rows it moves with.
  quietly(c, [&] {
    gtk_combo_box_text_insert_text(GTK_COMBO_BOX_TEXT(c->control.widget), index, orEmpty(text));
  });
}

void uiComboboxDelete(uiCombobox* c, int index) {
  constexpr const char* kFunction = "uiComboboxDelete";
  c = ui::as<uiCombobox>(c, kFunction, ui::kChoiceComboboxSignature);
  if (c == nullptr) return;
  if (index < 0 || index >= itemCount(c)) {
    ui::misuse(kFunction, "index out of range");
    return;
  }
  quietly(c, [&] { gtk_combo_box_text_remove(GTK_COMBO_BOX_TEXT(c->control.widget), index); });
}

void uiComboboxClear(uiCombobox* c) {
  c = ui::as<uiCombobox>(c, "uiComboboxClear", ui::kChoiceComboboxSignature);
  if (c == nullptr) return;
  quietly(c, [&] { gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(c->control.widget)); });
}

int uiComboboxNumItems(uiCombobox* c) {
  c = ui::as<uiCombobox>(c, "uiComboboxNumItems", ui::kChoiceComboboxSignature);
  return c != nullptr ? itemCount(c) : 0;
}

int uiComboboxSelected(uiCombobox* c) {
  c = ui::as<uiCombobox>(c, "uiComboboxSelected", ui::kChoiceComboboxSignature);
  return c != nullptr ? gtk_combo_box_get_active(box(c)) : -1;
}

void uiComboboxSetSelected(uiCombobox* c, int n) {
  constexpr const char* kFunction = "uiComboboxSetSelected";
  c = ui::as<uiCombobox>(c, kFunction, ui::kChoiceComboboxSignature);
  if (c == nullptr) return;
  if (n < -1 || n >= itemCount(c)) {
    ui::misuse(kFunction, "item out of range");
    return;
  }
  quietly(c, [&] { gtk_combo_box_set_active(box(c), n); });
}

void uiComboboxOnSelected(uiCombobox* c, void (*f)(uiCombobox* sender, void* data), void* data) {
  c = ui::as<uiCombobox>(c, "uiComboboxOnSelected", ui::kChoiceComboboxSignature);
  if (c == nullptr) return;
  c->onSelected = f;
  c->onSelectedData = data;
}

}  // extern "C"
