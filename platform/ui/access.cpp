// Accessible names, descriptions and labels tied to their controls: this layer's extensions of
// libui (ui.h), over ATK, which GTK's accessibility bridge hands to screen readers (AT-SPI).
//
//   - A control's accessible name and description go on the accessible of the widget a label
//     names (its focus widget: an editable combobox's entry, a scrolling area's drawing area) and,
//     where that is not the control's outer widget, on the outer widget's too, so that both nodes
//     a screen reader meets read alike.
//   - uiLabelSetFor makes the label the control's GTK mnemonic label
//   (gtk_label_set_mnemonic_widget):
//     GTK then reports the label-for / labelled-by relations itself, and a mnemonic in the label
//     focuses the control. The outer widget gets the labelled-by relation by hand. The control's
//     name follows the label's text for as long as the two are tied, unless a name was set with
//     uiControlSetAccessibleName, which wins.
#include <atk/atk.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

#include <cstring>
#include <initializer_list>

namespace ui = platform::ui::internal;

namespace {

// Marks a widget whose name was set with uiControlSetAccessibleName: a tied label's text no longer
// names it.
constexpr const char* kNamedKey = "panel-ui-accessible-name-set";
// On a label: the Outer it names beside its mnemonic widget.
constexpr const char* kOuterKey = "panel-ui-label-outer";

const char* orEmpty(const char* text) {
  return text != nullptr ? text : "";
}

void setName(GtkWidget* w, const char* name) {
  AtkObject* a = gtk_widget_get_accessible(w);
  if (a == nullptr) return;
  const char* now = atk_object_get_name(a);
  if (now != nullptr && std::strcmp(now, name) == 0) return;
  atk_object_set_name(a, name);
}

void setDescription(GtkWidget* w, const char* description) {
  AtkObject* a = gtk_widget_get_accessible(w);
  if (a == nullptr) return;
  const char* now = atk_object_get_description(a);
  if (now != nullptr && std::strcmp(now, description) == 0) return;
  atk_object_set_description(a, description);
}

bool namedByHand(GtkWidget* w) {
  return g_object_get_data(G_OBJECT(w), kNamedKey) != nullptr;
}

// The outer widget a label names beside its mnemonic widget: kept on the label, and cleared by
// GObject when the widget goes first (a weak pointer).
struct Outer {
  GtkWidget* widget;
};

void dropOuter(gpointer p) {
  auto* o = static_cast<Outer*>(p);
  if (o->widget != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(o->widget), reinterpret_cast<gpointer*>(&o->widget));
  }
  g_free(o);
}

GtkWidget* outerOf(GtkLabel* label) {
  auto* o = static_cast<Outer*>(g_object_get_data(G_OBJECT(label), kOuterKey));
  return o != nullptr ? o->widget : nullptr;
}

void setOuter(GtkLabel* label, GtkWidget* outer) {
  auto* o = g_new(Outer, 1);
  o->widget = outer;
  g_object_add_weak_pointer(G_OBJECT(outer), reinterpret_cast<gpointer*>(&o->widget));
  g_object_set_data_full(G_OBJECT(label), kOuterKey, o, dropOuter);
  atk_object_add_relationship(gtk_widget_get_accessible(outer), ATK_RELATION_LABELLED_BY,
                              gtk_widget_get_accessible(GTK_WIDGET(label)));
}

void forgetOuter(GtkLabel* label) {
  GtkWidget* outer = outerOf(label);
  if (outer != nullptr) {
    atk_object_remove_relationship(gtk_widget_get_accessible(outer), ATK_RELATION_LABELLED_BY,
                                   gtk_widget_get_accessible(GTK_WIDGET(label)));
  }
  g_object_set_data(G_OBJECT(label), kOuterKey, nullptr);  // dropOuter
}

// Names what `label` is tied to after the label's text, where no name was set by hand.
void nameFromLabel(GtkLabel* label) {
  const char* text = gtk_label_get_text(label);  // without the mnemonic's marker
  GtkWidget* target = gtk_label_get_mnemonic_widget(label);
  if (target != nullptr && !namedByHand(target)) setName(target, orEmpty(text));
  GtkWidget* outer = outerOf(label);
  if (outer != nullptr && !namedByHand(outer)) setName(outer, orEmpty(text));
}

void labelTextChanged(GObject* label, GParamSpec*, gpointer) {
  nameFromLabel(GTK_LABEL(label));
}

// Unties `label` from what it names: the name it gave goes (where none was set by hand), and so
// do the relations, which GTK keeps on the accessibles once a screen reader has asked for them.
void untie(GtkLabel* label) {
  g_signal_handlers_disconnect_by_func(label, reinterpret_cast<gpointer>(labelTextChanged),
                                       nullptr);
  AtkObject* labelAccessible = gtk_widget_get_accessible(GTK_WIDGET(label));
  GtkWidget* outer = outerOf(label);
  if (outer != nullptr && !namedByHand(outer)) setName(outer, "");
  forgetOuter(label);
  GtkWidget* target = gtk_label_get_mnemonic_widget(label);
  if (target == nullptr) return;
  if (!namedByHand(target)) setName(target, "");
  AtkObject* targetAccessible = gtk_widget_get_accessible(target);
  atk_object_remove_relationship(targetAccessible, ATK_RELATION_LABELLED_BY, labelAccessible);
  atk_object_remove_relationship(labelAccessible, ATK_RELATION_LABEL_FOR, targetAccessible);
  gtk_label_set_mnemonic_widget(label, nullptr);
}

}  // namespace

extern "C" {

void uiControlSetAccessibleName(uiControl* c, const char* name) {
  ui::Control* k = ui::control(c, "uiControlSetAccessibleName");
  if (k == nullptr) return;
  for (GtkWidget* w : {k->widget, k->inner}) {
    if (w == nullptr) continue;
    g_object_set_data(G_OBJECT(w), kNamedKey, GINT_TO_POINTER(1));
    setName(w, orEmpty(name));
  }
}

void uiControlSetAccessibleDescription(uiControl* c, const char* description) {
  ui::Control* k = ui::control(c, "uiControlSetAccessibleDescription");
  if (k == nullptr) return;
  for (GtkWidget* w : {k->widget, k->inner}) {
    if (w != nullptr) setDescription(w, orEmpty(description));
  }
}

void uiLabelSetFor(uiLabel* l, uiControl* c) {
  constexpr const char* kFunction = "uiLabelSetFor";
  ui::Control* label = ui::control(uiControl(l), kFunction, ui::kLabelSignature);
  if (label == nullptr) return;
  ui::Control* k = nullptr;
  if (c != nullptr) {
    k = ui::control(c, kFunction);
    if (k == nullptr) return;
    if (c->TypeSignature == ui::kWindowSignature || c == uiControl(l)) {
      ui::misuse(kFunction, "a label names a control other than a window or itself");
      return;
    }
  }
  GtkLabel* gl = GTK_LABEL(label->widget);
  untie(gl);
  if (k == nullptr) return;
  gtk_label_set_mnemonic_widget(gl, ui::focusWidget(*k));
  if (k->inner != nullptr) {
    // The outer widget is a node of its own for a screen reader (an editable combobox's "combo
    // box" around its "text"); GTK relates the label to the mnemonic widget only.
    setOuter(gl, k->widget);
  }
  g_signal_connect(gl, "notify::label", G_CALLBACK(labelTextChanged), nullptr);
  nameFromLabel(gl);
}

}  // extern "C"

namespace platform::ui::internal {

void setLabelText(GtkWidget* widget, const char* text, bool mnemonic) {
  const char* t = orEmpty(text);
  if (GTK_IS_BUTTON(widget)) {
    gtk_button_set_use_underline(GTK_BUTTON(widget), mnemonic ? TRUE : FALSE);
    gtk_button_set_label(GTK_BUTTON(widget), t);
  } else if (GTK_IS_MENU_ITEM(widget)) {
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(widget), mnemonic ? TRUE : FALSE);
    gtk_menu_item_set_label(GTK_MENU_ITEM(widget), t);
  } else if (GTK_IS_LABEL(widget)) {
    if (mnemonic) {
      gtk_label_set_text_with_mnemonic(GTK_LABEL(widget), t);
    } else {
      gtk_label_set_use_underline(GTK_LABEL(widget), FALSE);
      gtk_label_set_text(GTK_LABEL(widget), t);
    }
  }
}

}  // namespace platform::ui::internal
