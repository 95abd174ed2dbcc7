// Forms: a GtkGrid of two columns, a GtkLabel in the first and the control's widget in the
// second, one row per child.
//
//   - A label keeps to its column's end edge (the right, in left-to-right text); a control fills
//     the second column's width, and a stretchy one also takes a share of the height left.
//     Appending saves the expansion and alignment the control's widget had, and deleting the row
//     gives them back, so a control taken out is as it was before.
//   - Each label is the mnemonic label of the widget a screen reader presents for its control:
//     the control's widget, or for one inside scroll bars (a multiline entry, a scrolling area)
//     the widget scrolled. GTK's accessibility then relates the two, the label "label for" the
//     widget and the widget "labelled by" the label (the second added here for a GtkBox, which
//     GTK leaves out).
//   - Deleting a row takes its control out without destroying it and moves the rows below up;
//     destroying the form destroys the controls.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/toolkit.h>
#include <panel-platform/ui/ui.h>

namespace ui = platform::ui::internal;

namespace {

struct Row {
  uiControl* child;
  GtkWidget* label;  // held by the grid
  // What the child's widget had before it came into the form.
  gboolean hexpand;
  gboolean hexpandSet;
  gboolean vexpand;
  gboolean vexpandSet;
  GtkAlign halign;
  GtkAlign valign;
};

GtkWidget* widgetOf(uiControl* c) {
  return reinterpret_cast<ui::Control*>(c)->widget;
}

// The widget a screen reader presents for a control whose widget is w.
GtkWidget* labelledWidget(GtkWidget* w) {
  if (!GTK_IS_SCROLLED_WINDOW(w)) return w;
  GtkWidget* inside = gtk_bin_get_child(GTK_BIN(w));
  if (inside != nullptr && GTK_IS_VIEWPORT(inside)) inside = gtk_bin_get_child(GTK_BIN(inside));
  return inside != nullptr ? inside : w;
}

// Ties label to the widget it labels (tied) or unties them. GTK relates a widget to its mnemonic
// label for screen readers, except where the widget is a GtkBox (a column of radio buttons): that
// one gets the relation from here.
void tie(GtkWidget* label, GtkWidget* labelled, bool tied) {
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), tied ? labelled : nullptr);
  if (!GTK_IS_BOX(labelled)) return;
  AtkObject* from = gtk_widget_get_accessible(labelled);
  AtkObject* to = gtk_widget_get_accessible(label);
  if (tied) {
    atk_object_add_relationship(from, ATK_RELATION_LABELLED_BY, to);
  } else {
    atk_object_remove_relationship(from, ATK_RELATION_LABELLED_BY, to);
  }
}

}  // namespace

struct uiForm {
  ui::Control control;
  GArray* rows;  // Row, in order: row i is the grid's row i
};

namespace {

Row& rowAt(uiForm* f, guint i) {
  return g_array_index(f->rows, Row, i);
}

}  // namespace

extern "C" {

uiForm* uiNewForm(void) {
  if (!ui::mayCreate("uiNewForm")) return nullptr;
  auto* f = ui::newControl<uiForm>(ui::kFormSignature, gtk_grid_new());
  if (f == nullptr) return nullptr;
  f->rows = g_array_new(FALSE, TRUE, sizeof(Row));
  f->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiForm*>(c);
    GArray* rows = self->rows;
    self->rows = nullptr;
    for (guint i = 0; i < rows->len; ++i) {
      Row& row = g_array_index(rows, Row, i);
      tie(row.label, labelledWidget(widgetOf(row.child)), false);
      ui::destroyChild(row.child);
    }
    g_array_free(rows, TRUE);
  };
  return f;
}

void uiFormAppend(uiForm* f, const char* label, uiControl* c, int stretchy) {
  constexpr const char* kFunction = "uiFormAppend";
  f = ui::as<uiForm>(f, kFunction, ui::kFormSignature);
  if (f == nullptr || !ui::mayHold(uiControl(f), c, kFunction)) return;
  GtkWidget* w = widgetOf(c);
  Row row{c,
          gtk_label_new(label != nullptr ? label : ""),
          gtk_widget_get_hexpand(w),
          gtk_widget_get_hexpand_set(w),
          gtk_widget_get_vexpand(w),
          gtk_widget_get_vexpand_set(w),
          gtk_widget_get_halign(w),
          gtk_widget_get_valign(w)};
  gtk_widget_set_hexpand(w, TRUE);
  gtk_widget_set_halign(w, GTK_ALIGN_FILL);
  gtk_widget_set_vexpand(w, stretchy != 0);
  gtk_widget_set_valign(w, GTK_ALIGN_FILL);
  gtk_widget_set_halign(row.label, GTK_ALIGN_END);
  gtk_label_set_xalign(GTK_LABEL(row.label), 1.0f);
  // Beside the first line of a control that grows, in the middle of one that does not.
  gtk_widget_set_valign(row.label, stretchy != 0 ? GTK_ALIGN_START : GTK_ALIGN_CENTER);
  const int top = static_cast<int>(f->rows->len);
  gtk_grid_attach(GTK_GRID(f->control.widget), row.label, 0, top, 1, 1);
  gtk_grid_attach(GTK_GRID(f->control.widget), w, 1, top, 1, 1);
  tie(row.label, labelledWidget(w), true);
  gtk_widget_show(row.label);
  g_array_append_val(f->rows, row);
  ui::setParent(c, uiControl(f));
}

int uiFormNumChildren(uiForm* f) {
  f = ui::as<uiForm>(f, "uiFormNumChildren", ui::kFormSignature);
  return f != nullptr ? static_cast<int>(f->rows->len) : 0;
}

void uiFormDelete(uiForm* f, int index) {
  constexpr const char* kFunction = "uiFormDelete";
  f = ui::as<uiForm>(f, kFunction, ui::kFormSignature);
  if (f == nullptr) return;
  if (index < 0 || static_cast<guint>(index) >= f->rows->len) {
    ui::misuse(kFunction, "index out of range");
    return;
  }
  const Row row = rowAt(f, static_cast<guint>(index));
  g_array_remove_index(f->rows, static_cast<guint>(index));
  GtkWidget* w = widgetOf(row.child);
  tie(row.label, labelledWidget(w), false);
  gtk_container_remove(GTK_CONTAINER(f->control.widget), w);
  // Takes the label (the grid held its only reference) and moves the rows below up.
  gtk_grid_remove_row(GTK_GRID(f->control.widget), index);
  gtk_widget_set_hexpand(w, row.hexpand);
  gtk_widget_set_hexpand_set(w, row.hexpandSet);
  gtk_widget_set_vexpand(w, row.vexpand);
  gtk_widget_set_vexpand_set(w, row.vexpandSet);
  gtk_widget_set_halign(w, row.halign);
  gtk_widget_set_valign(w, row.valign);
  ui::setParent(row.child, nullptr);
}

int uiFormPadded(uiForm* f) {
  f = ui::as<uiForm>(f, "uiFormPadded", ui::kFormSignature);
  return f != nullptr && gtk_grid_get_row_spacing(GTK_GRID(f->control.widget)) > 0 ? 1 : 0;
}

void uiFormSetPadded(uiForm* f, int padded) {
  f = ui::as<uiForm>(f, "uiFormSetPadded", ui::kFormSignature);
  if (f == nullptr) return;
  const guint spacing = padded != 0 ? guint{ui::kPadding} : 0u;
  gtk_grid_set_row_spacing(GTK_GRID(f->control.widget), spacing);
  gtk_grid_set_column_spacing(GTK_GRID(f->control.widget), spacing);
}

}  // extern "C"
