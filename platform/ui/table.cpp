// Tables: a GtkTreeView over the model's GtkTreeModel (table_model.h), inside a
// GtkScrolledWindow (the control's widget).
//
//   - Every column is of fixed sizing and the view is in fixed-height mode: GTK measures one row
//     for the height of all, and asks for the cells of the rows it draws, never for the others.
//     A column starts as wide as its title or its first row, whichever is wider; the user may
//     resize it.
//   - Each renderer's properties come from a cell-data function that asks the model for
//     the row's values: text, image, checkbox state, progress, button text; whether the cell is
//     editable (or clickable); the text's colour; and, for every renderer, the row's background.
//   - The user's changes go to the handler's SetCellValue: an edited text as a string, a toggled
//     checkbox as the int of its new state (the opposite of what CellValue says now), a clicked
//     button as NULL. The row is then redrawn in every table over the model (GTK's row-changed),
//     so it shows whatever the handler now says.
//   - A progress of -1 is drawn as activity: while such a cell is on the screen, a timer moves
//     every such cell's pulse on and redraws the table, ten times a second.
//   - Buttons are drawn by a renderer of our own (a GtkCellRendererText drawn inside a button's
//     background and frame, styled as GTK styles a button in the view); a click or the Enter key
//     on it activates it.
#include <glib-object.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/image.h>
#include <panel-platform/ui/table_model.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <vector>

namespace ui = platform::ui::internal;

// ---- The button renderer --------------------------------------------------------------------

// A GtkCellRendererText, activatable, drawn as a button. Clicks go to onClicked (with the row's
// path) while clickable is set.
struct PlatformUiCellRendererButton {
  GtkCellRendererText parent;
  gboolean clickable;
  void (*onClicked)(const gchar* path, gpointer data);
  gpointer onClickedData;
};
struct PlatformUiCellRendererButtonClass {
  GtkCellRendererTextClass parent_class;
};

G_DEFINE_TYPE(PlatformUiCellRendererButton, platform_ui_cell_renderer_button,
              GTK_TYPE_CELL_RENDERER_TEXT)

namespace {

// The least height a table asks for (pixels): its header and about three rows.
constexpr int kMinimumHeight = 100;
// The most height a table asks for where it would like more (pixels): about a dozen rows.
constexpr int kNaturalHeightBound = 400;

PlatformUiCellRendererButton* asButton(GtkCellRenderer* cell) {
  return reinterpret_cast<PlatformUiCellRendererButton*>(cell);
}

// A style context for a button inside widget (the tree view): the view's path with a "button"
// node appended, so the theme's rules for buttons apply. The caller unrefs it.
GtkStyleContext* buttonStyle(GtkWidget* widget, GtkStateFlags state) {
  GtkStyleContext* base = gtk_widget_get_style_context(widget);
  GtkWidgetPath* path = gtk_widget_path_copy(gtk_style_context_get_path(base));
  gtk_widget_path_append_type(path, GTK_TYPE_BUTTON);
  gtk_widget_path_iter_set_object_name(path, -1, "button");
  GtkStyleContext* context = gtk_style_context_new();
  gtk_style_context_set_path(context, path);
  gtk_style_context_set_parent(context, base);
  gtk_style_context_set_state(context, state);
  gtk_widget_path_unref(path);
  return context;
}

// The button's padding and border around its text.
GtkBorder buttonFrame(GtkWidget* widget, GtkStateFlags state) {
  GtkStyleContext* context = buttonStyle(widget, state);
  GtkBorder padding{};
  GtkBorder border{};
  gtk_style_context_get_padding(context, state, &padding);
  gtk_style_context_get_border(context, state, &border);
  g_object_unref(context);
  return GtkBorder{static_cast<gint16>(padding.left + border.left),
                   static_cast<gint16>(padding.right + border.right),
                   static_cast<gint16>(padding.top + border.top),
                   static_cast<gint16>(padding.bottom + border.bottom)};
}

// The frame in the normal state, kept on the view until its style changes. Sizing asks for it
// for every row it measures, and a style context made for each ask made columns fitted to
// 2,000 rows with a button column take 770 ms instead of 60.
struct KeptFrame {
  GtkBorder frame;
  bool valid;
};

GtkBorder normalFrame(GtkWidget* widget) {
  const GQuark key = g_quark_from_static_string("platform-ui-button-frame");
  auto* kept = static_cast<KeptFrame*>(g_object_get_qdata(G_OBJECT(widget), key));
  if (kept == nullptr) {
    kept = g_new0(KeptFrame, 1);
    g_object_set_qdata_full(G_OBJECT(widget), key, kept, g_free);
    g_signal_connect(widget, "style-updated", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       static_cast<KeptFrame*>(data)->valid = false;
                     }),
                     kept);
  }
  if (!kept->valid) {
    kept->frame = buttonFrame(widget, GTK_STATE_FLAG_NORMAL);
    kept->valid = true;
  }
  return kept->frame;
}

void buttonPreferredWidth(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_CELL_RENDERER_CLASS(platform_ui_cell_renderer_button_parent_class)
      ->get_preferred_width(cell, widget, minimum, natural);
  const GtkBorder frame = normalFrame(widget);
  if (minimum != nullptr) *minimum += frame.left + frame.right;
  if (natural != nullptr) *natural += frame.left + frame.right;
}

void buttonPreferredHeight(GtkCellRenderer* cell, GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_CELL_RENDERER_CLASS(platform_ui_cell_renderer_button_parent_class)
      ->get_preferred_height(cell, widget, minimum, natural);
  const GtkBorder frame = normalFrame(widget);
  if (minimum != nullptr) *minimum += frame.top + frame.bottom;
  if (natural != nullptr) *natural += frame.top + frame.bottom;
}

// What a tree view asks a row's renderers for its height (the text renderer answers this one
// itself, without the frame).
void buttonPreferredHeightForWidth(GtkCellRenderer* cell, GtkWidget* widget, gint width,
                                   gint* minimum, gint* natural) {
  const GtkBorder frame = normalFrame(widget);
  GTK_CELL_RENDERER_CLASS(platform_ui_cell_renderer_button_parent_class)
      ->get_preferred_height_for_width(cell, widget, std::max(0, width - frame.left - frame.right),
                                       minimum, natural);
  if (minimum != nullptr) *minimum += frame.top + frame.bottom;
  if (natural != nullptr) *natural += frame.top + frame.bottom;
}

void buttonRender(GtkCellRenderer* cell, cairo_t* cr, GtkWidget* widget,
                  const GdkRectangle* background, const GdkRectangle* area,
                  GtkCellRendererState flags) {
  // The button's own states only: a selected row does not make a pressed-looking button.
  const GtkStateFlags state =
      static_cast<GtkStateFlags>(gtk_cell_renderer_get_state(cell, widget, flags) &
                                 (GTK_STATE_FLAG_INSENSITIVE | GTK_STATE_FLAG_PRELIGHT |
                                  GTK_STATE_FLAG_DIR_LTR | GTK_STATE_FLAG_DIR_RTL));
  gint xpad = 0;
  gint ypad = 0;
  gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
  const GdkRectangle box{area->x + xpad, area->y + ypad, std::max(0, area->width - 2 * xpad),
                         std::max(0, area->height - 2 * ypad)};
  GtkStyleContext* context = buttonStyle(widget, state);
  gtk_render_background(context, cr, box.x, box.y, box.width, box.height);
  gtk_render_frame(context, cr, box.x, box.y, box.width, box.height);
  g_object_unref(context);
  const GtkBorder frame = buttonFrame(widget, state);
  const GdkRectangle inner{area->x + frame.left, area->y + frame.top,
                           std::max(0, area->width - frame.left - frame.right),
                           std::max(0, area->height - frame.top - frame.bottom)};
  GTK_CELL_RENDERER_CLASS(platform_ui_cell_renderer_button_parent_class)
      ->render(cell, cr, widget, background, &inner, flags);
}

gboolean buttonActivate(GtkCellRenderer* cell, GdkEvent*, GtkWidget*, const gchar* path,
                        const GdkRectangle*, const GdkRectangle*, GtkCellRendererState) {
  PlatformUiCellRendererButton* b = asButton(cell);
  if (!b->clickable || b->onClicked == nullptr) return FALSE;
  b->onClicked(path, b->onClickedData);
  return TRUE;
}

}  // namespace

static void platform_ui_cell_renderer_button_init(PlatformUiCellRendererButton* b) {
  g_object_set(b, "mode", GTK_CELL_RENDERER_MODE_ACTIVATABLE, "xalign", 0.5f, nullptr);
  b->clickable = TRUE;
}

static void platform_ui_cell_renderer_button_class_init(PlatformUiCellRendererButtonClass* klass) {
  GtkCellRendererClass* cell = GTK_CELL_RENDERER_CLASS(klass);
  cell->get_preferred_width = buttonPreferredWidth;
  cell->get_preferred_height = buttonPreferredHeight;
  cell->get_preferred_height_for_width = buttonPreferredHeightForWidth;
  cell->render = buttonRender;
  cell->activate = buttonActivate;
}

// ---- The table ------------------------------------------------------------------------------

struct uiTable {
  ui::Control control;  // widget: the GtkScrolledWindow
  GtkWidget* tree;      // the GtkTreeView inside it
  uiTableModel* model;
  int backgroundColumn;  // a colour model column, or -1
  // Activity of progress cells at -1 (see the top of this file).
  guint pulseTimer;
  gint pulse;
  bool activityShown;
  // uiTableSetColumnsFitRows: the model's row-inserted and row-changed handlers, or 0.
  gulong fitInserted;
  gulong fitChanged;
};

namespace {

enum class CellKind { Text, Image, Checkbox, Progress, Button };

// What one renderer of a column shows; owned by its column's cell-data function.
struct Cell {
  uiTable* table;
  CellKind kind;
  int column;    // the model column of the value
  int editable;  // text, checkbox: editable; button: clickable (see ui.h)
  int color;     // text: the colour model column, or -1
};

constexpr gint kPulseMilliseconds = 100;

void setBackground(uiTable* t, GtkCellRenderer* r, int row) {
  if (t->backgroundColumn < 0) return;
  uiTableValue* v = ui::cellValue(t->model, row, t->backgroundColumn);
  if (v == nullptr) {
    g_object_set(r, "cell-background-set", FALSE, nullptr);
    return;
  }
  GdkRGBA rgba{};
  uiTableValueColor(v, &rgba.red, &rgba.green, &rgba.blue, &rgba.alpha);
  uiFreeTableValue(v);
  g_object_set(r, "cell-background-rgba", &rgba, nullptr);
}

void setForeground(uiTable* t, GtkCellRenderer* r, int row, int column) {
  if (column < 0) return;
  uiTableValue* v = ui::cellValue(t->model, row, column);
  if (v == nullptr) {
    g_object_set(r, "foreground-set", FALSE, nullptr);
    return;
  }
  GdkRGBA rgba{};
  uiTableValueColor(v, &rgba.red, &rgba.green, &rgba.blue, &rgba.alpha);
  uiFreeTableValue(v);
  g_object_set(r, "foreground-rgba", &rgba, nullptr);
}

// The model's int for (row, column), or 0 where it gave none.
int intValue(uiTableModel* m, int row, int column) {
  uiTableValue* v = ui::cellValue(m, row, column);
  const int i = v != nullptr ? uiTableValueInt(v) : 0;
  uiFreeTableValue(v);
  return i;
}

gboolean pulseTick(gpointer data) {
  auto* t = static_cast<uiTable*>(data);
  if (!t->activityShown) {
    t->pulseTimer = 0;
    return G_SOURCE_REMOVE;
  }
  t->activityShown = false;  // set again by the next draw of an activity cell
  t->pulse = t->pulse == G_MAXINT - 1 ? 1 : t->pulse + 1;
  gtk_widget_queue_draw(t->tree);
  return G_SOURCE_CONTINUE;
}

void showCell(GtkTreeViewColumn*, GtkCellRenderer* r, GtkTreeModel*, GtkTreeIter* iter,
              gpointer data) {
  auto* p = static_cast<Cell*>(data);
  uiTable* t = p->table;
  const int row = ui::rowOf(t->model, iter, "uiTable");
  if (row < 0) return;
  switch (p->kind) {
    case CellKind::Text: {
      uiTableValue* v = ui::cellValue(t->model, row, p->column);
      g_object_set(r, "text", v != nullptr ? uiTableValueString(v) : "", "editable",
                   ui::cellEditable(t->model, row, p->editable) ? TRUE : FALSE, nullptr);
      uiFreeTableValue(v);
      setForeground(t, r, row, p->color);
      break;
    }
    case CellKind::Image: {
      uiTableValue* v = ui::cellValue(t->model, row, p->column);
      cairo_surface_t* s = v != nullptr ? ui::imageSurface(uiTableValueImage(v),
                                                           gtk_widget_get_scale_factor(t->tree))
                                        : nullptr;
      g_object_set(r, "surface", s, nullptr);
      uiFreeTableValue(v);
      break;
    }
    case CellKind::Checkbox:
      g_object_set(r, "active", intValue(t->model, row, p->column) != 0 ? TRUE : FALSE,
                   "activatable", ui::cellEditable(t->model, row, p->editable) ? TRUE : FALSE,
                   nullptr);
      break;
    case CellKind::Progress: {
      const int value = intValue(t->model, row, p->column);
      if (value < 0) {
        g_object_set(r, "value", 0, "pulse", t->pulse, nullptr);
        t->activityShown = true;
        if (t->pulseTimer == 0) t->pulseTimer = g_timeout_add(kPulseMilliseconds, pulseTick, t);
      } else {
        g_object_set(r, "pulse", -1, "value", std::min(value, 100), nullptr);
      }
      break;
    }
    case CellKind::Button: {
      uiTableValue* v = ui::cellValue(t->model, row, p->column);
      const bool clickable = ui::cellEditable(t->model, row, p->editable);
      g_object_set(r, "text", v != nullptr ? uiTableValueString(v) : "", "sensitive",
                   clickable ? TRUE : FALSE, nullptr);
      uiFreeTableValue(v);
      asButton(r)->clickable = clickable ? TRUE : FALSE;
      break;
    }
  }
  setBackground(t, r, row);
}

// Hands the user's change of p's cell in the row at `path` to the handler, then redraws the row
// in every table over the model. The handler may change the model (or destroy this table): the
// model is held for the call, and nothing of the table is touched after it.
void change(Cell* p, const gchar* path, const uiTableValue* value) {
  uiTableModel* m = p->table->model;
  const int row = ui::rowOfPath(m, path);
  if (row < 0) return;
  g_object_ref(m);
  ui::setCellValue(m, row, p->column, value);
  if (row < ui::numRows(m)) {
    GtkTreeIter iter{};
    GtkTreePath* changed = gtk_tree_path_new_from_indices(row, -1);
    if (gtk_tree_model_get_iter(ui::treeModel(m), &iter, changed))
      gtk_tree_model_row_changed(ui::treeModel(m), changed, &iter);
    gtk_tree_path_free(changed);
  }
  g_object_unref(m);
}

void textEdited(GtkCellRendererText*, gchar* path, gchar* text, gpointer data) {
  uiTableValue* v = uiNewTableValueString(text != nullptr ? text : "");
  if (v == nullptr) return;
  change(static_cast<Cell*>(data), path, v);
  uiFreeTableValue(v);
}

void checkboxToggled(GtkCellRendererToggle*, gchar* path, gpointer data) {
  auto* p = static_cast<Cell*>(data);
  const int row = ui::rowOfPath(p->table->model, path);
  if (row < 0) return;
  uiTableValue* v = uiNewTableValueInt(intValue(p->table->model, row, p->column) != 0 ? 0 : 1);
  if (v == nullptr) return;
  change(p, path, v);
  uiFreeTableValue(v);
}

void buttonClicked(const gchar* path, gpointer data) {
  change(static_cast<Cell*>(data), path, nullptr);
}

// ---- Appending columns ----------------------------------------------------------------------

// Whether column is a model column of `type`; reported as `function`'s misuse when not.
bool isColumn(uiTable* t, int column, uiTableValueType type, const char* function,
              const char* what) {
  if (column < 0 || column >= ui::numColumns(t->model)) {
    char* text = g_strdup_printf("the %s model column %d is out of range", what, column);
    ui::misuse(function, text);
    g_free(text);
    return false;
  }
  if (ui::columnType(t->model, column) != type) {
    char* text = g_strdup_printf("the %s model column %d is of another type", what, column);
    ui::misuse(function, text);
    g_free(text);
    return false;
  }
  return true;
}

bool isEditableColumn(uiTable* t, int column, const char* function, const char* what) {
  return column == uiTableModelColumnNeverEditable || column == uiTableModelColumnAlwaysEditable ||
         isColumn(t, column, uiTableValueTypeInt, function, what);
}

int colorColumnOf(const uiTableTextColumnOptionalParams* params) {
  return params != nullptr ? params->ColorModelColumn : -1;
}

bool isColorColumn(uiTable* t, int column, const char* function) {
  return column == -1 || isColumn(t, column, uiTableValueTypeColor, function, "colour");
}

// The cells of one column (a renderer each), in the order packed.
struct CellSpec {
  CellKind kind;
  int column;
  int editable;
  int color;
};

void appendColumn(uiTable* t, const char* name, std::initializer_list<CellSpec> specs) {
  GtkTreeViewColumn* c = gtk_tree_view_column_new();
  gtk_tree_view_column_set_title(c, name != nullptr ? name : "");
  gtk_tree_view_column_set_sizing(c, GTK_TREE_VIEW_COLUMN_FIXED);
  gtk_tree_view_column_set_resizable(c, TRUE);
  for (const CellSpec& spec : specs) {
    auto* p = new (std::nothrow) Cell{t, spec.kind, spec.column, spec.editable, spec.color};
    if (p == nullptr) {
      ui::misuse("uiTable", "out of memory; the column is left out");
      g_object_unref(g_object_ref_sink(c));
      return;
    }
    GtkCellRenderer* r = nullptr;
    switch (spec.kind) {
      case CellKind::Text:
        r = gtk_cell_renderer_text_new();
        g_signal_connect(r, "edited", G_CALLBACK(textEdited), p);
        break;
      case CellKind::Image:
        r = gtk_cell_renderer_pixbuf_new();
        break;
      case CellKind::Checkbox:
        r = gtk_cell_renderer_toggle_new();
        g_signal_connect(r, "toggled", G_CALLBACK(checkboxToggled), p);
        break;
      case CellKind::Progress:
        r = gtk_cell_renderer_progress_new();
        break;
      case CellKind::Button:
        r = GTK_CELL_RENDERER(g_object_new(platform_ui_cell_renderer_button_get_type(), nullptr));
        asButton(r)->onClicked = buttonClicked;
        asButton(r)->onClickedData = p;
        break;
    }
    // Texts and progress bars take the width left; images, checkboxes keep theirs.
    const bool expand = spec.kind != CellKind::Image && spec.kind != CellKind::Checkbox;
    gtk_tree_view_column_pack_start(c, r, expand ? TRUE : FALSE);
    gtk_tree_view_column_set_cell_data_func(c, r, showCell, p,
                                            [](gpointer d) { delete static_cast<Cell*>(d); });
  }
  gtk_tree_view_append_column(GTK_TREE_VIEW(t->tree), c);
}

uiTable* table(uiTable* t, const char* function) {
  return ui::as<uiTable>(t, function, ui::kTableSignature);
}

// What each of t's columns needs of a row beyond its cells, and at the least: the view's gap
// between columns, and the column's title.
struct FitFloor {
  gint separator = 0;
  std::vector<gint> titles;
};

FitFloor fitFloor(uiTable* t) {
  FitFloor f;
  gtk_widget_style_get(t->tree, "horizontal-separator", &f.separator, nullptr);
  GtkTreeView* tv = GTK_TREE_VIEW(t->tree);
  const guint n = gtk_tree_view_get_n_columns(tv);
  for (guint i = 0; i < n; ++i) {
    gint width = 0;
    // Never below its title: before the view is on the screen, the column has no width yet.
    if (GtkWidget* title =
            gtk_tree_view_column_get_button(gtk_tree_view_get_column(tv, static_cast<gint>(i)))) {
      gtk_widget_get_preferred_width(title, nullptr, &width);
    }
    f.titles.push_back(width);
  }
  return f;
}

// Widens each of t's columns to what the row at `iter` needs of it.
void fitRow(uiTable* t, const FitFloor& floor, GtkTreeModel* model, GtkTreeIter* iter) {
  GtkTreeView* tv = GTK_TREE_VIEW(t->tree);
  const guint n =
      std::min(gtk_tree_view_get_n_columns(tv), static_cast<guint>(floor.titles.size()));
  for (guint i = 0; i < n; ++i) {
    GtkTreeViewColumn* c = gtk_tree_view_get_column(tv, static_cast<gint>(i));
    gtk_tree_view_column_cell_set_cell_data(c, model, iter, FALSE, FALSE);
    gint width = 0;
    gtk_tree_view_column_cell_get_size(c, nullptr, nullptr, nullptr, &width, nullptr);
    width = std::max(width + floor.separator, floor.titles[i]);
    const gint now =
        std::max(gtk_tree_view_column_get_fixed_width(c), gtk_tree_view_column_get_width(c));
    if (width > now) gtk_tree_view_column_set_fixed_width(c, width);
  }
}

void fitInserted(GtkTreeModel* model, GtkTreePath*, GtkTreeIter* iter, gpointer t) {
  auto* self = static_cast<uiTable*>(t);
  fitRow(self, fitFloor(self), model, iter);
}

void fitChanged(GtkTreeModel* model, GtkTreePath*, GtkTreeIter* iter, gpointer t) {
  auto* self = static_cast<uiTable*>(t);
  fitRow(self, fitFloor(self), model, iter);
}

void stopFitting(uiTable* t) {
  GtkTreeModel* model = ui::treeModel(t->model);
  for (gulong* id : {&t->fitInserted, &t->fitChanged}) {
    if (*id != 0) g_signal_handler_disconnect(model, *id);
    *id = 0;
  }
}

}  // namespace

extern "C" {

uiTable* uiNewTable(uiTableParams* params) {
  constexpr const char* kFunction = "uiNewTable";
  if (!ui::mayCreate(kFunction)) return nullptr;
  if (params == nullptr) {
    ui::misuse(kFunction, "NULL parameters");
    return nullptr;
  }
  uiTableModel* m = params->Model;
  if (!ui::isModel(m, kFunction)) return nullptr;
  ui::attachView(m);
  const int background = params->RowBackgroundColorModelColumn;
  if (background != -1 && (background < 0 || background >= ui::numColumns(m) ||
                           ui::columnType(m, background) != uiTableValueTypeColor)) {
    ui::detachView(m);
    ui::misuse(kFunction, "the row background model column is out of range or not a colour");
    return nullptr;
  }
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  auto* t = ui::newControl<uiTable>(ui::kTableSignature, scrolled);
  if (t == nullptr) {
    ui::detachView(m);
    return nullptr;
  }
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  // Room for the header and a few rows at the least: below that GTK hands the vertical scroll
  // bar less height than it needs (a critical from GtkScrollbar) and the rows cannot be seen.
  gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), kMinimumHeight);
  // As tall as its rows where its box has the room, up to a bound past which it scrolls: a
  // table of three rows in a box that does not stretch it shows all three. In fixed-height mode
  // the view's height is its row count times one row's: no row is asked for.
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), kNaturalHeightBound);
  t->model = m;
  t->backgroundColumn = background;
  t->tree = gtk_tree_view_new();
  // Before any column and the model: GTK then never measures more than one row.
  gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(t->tree), TRUE);
  gtk_tree_view_set_model(GTK_TREE_VIEW(t->tree), ui::treeModel(m));
  gtk_container_add(GTK_CONTAINER(scrolled), t->tree);
  gtk_widget_show(t->tree);
  // The view takes the focus, a tied label's mnemonic and the accessible name (access.cpp).
  t->control.inner = t->tree;
  t->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiTable*>(c);
    if (self->pulseTimer != 0) g_source_remove(self->pulseTimer);
    self->pulseTimer = 0;
    stopFitting(self);
    // The view lets go of the model now, so the program may free it once this returns.
    gtk_tree_view_set_model(GTK_TREE_VIEW(self->tree), nullptr);
    ui::detachView(self->model);
  };
  return t;
}

void uiTableAppendTextColumn(uiTable* t, const char* name, int textModelColumn,
                             int textEditableModelColumn,
                             uiTableTextColumnOptionalParams* textParams) {
  constexpr const char* kFunction = "uiTableAppendTextColumn";
  t = table(t, kFunction);
  if (t == nullptr) return;
  const int color = colorColumnOf(textParams);
  if (!isColumn(t, textModelColumn, uiTableValueTypeString, kFunction, "text") ||
      !isEditableColumn(t, textEditableModelColumn, kFunction, "editable") ||
      !isColorColumn(t, color, kFunction))
    return;
  appendColumn(t, name, {{CellKind::Text, textModelColumn, textEditableModelColumn, color}});
}

void uiTableAppendImageColumn(uiTable* t, const char* name, int imageModelColumn) {
  constexpr const char* kFunction = "uiTableAppendImageColumn";
  t = table(t, kFunction);
  if (t == nullptr || !isColumn(t, imageModelColumn, uiTableValueTypeImage, kFunction, "image"))
    return;
  appendColumn(t, name, {{CellKind::Image, imageModelColumn, -1, -1}});
}

void uiTableAppendImageTextColumn(uiTable* t, const char* name, int imageModelColumn,
                                  int textModelColumn, int textEditableModelColumn,
                                  uiTableTextColumnOptionalParams* textParams) {
  constexpr const char* kFunction = "uiTableAppendImageTextColumn";
  t = table(t, kFunction);
  if (t == nullptr) return;
  const int color = colorColumnOf(textParams);
  if (!isColumn(t, imageModelColumn, uiTableValueTypeImage, kFunction, "image") ||
      !isColumn(t, textModelColumn, uiTableValueTypeString, kFunction, "text") ||
      !isEditableColumn(t, textEditableModelColumn, kFunction, "editable") ||
      !isColorColumn(t, color, kFunction))
    return;
  appendColumn(t, name,
               {{CellKind::Image, imageModelColumn, -1, -1},
                {CellKind::Text, textModelColumn, textEditableModelColumn, color}});
}

void uiTableAppendCheckboxColumn(uiTable* t, const char* name, int checkboxModelColumn,
                                 int checkboxEditableModelColumn) {
  constexpr const char* kFunction = "uiTableAppendCheckboxColumn";
  t = table(t, kFunction);
  if (t == nullptr ||
      !isColumn(t, checkboxModelColumn, uiTableValueTypeInt, kFunction, "checkbox") ||
      !isEditableColumn(t, checkboxEditableModelColumn, kFunction, "editable"))
    return;
  appendColumn(t, name,
               {{CellKind::Checkbox, checkboxModelColumn, checkboxEditableModelColumn, -1}});
}

void uiTableAppendCheckboxTextColumn(uiTable* t, const char* name, int checkboxModelColumn,
                                     int checkboxEditableModelColumn, int textModelColumn,
                                     int textEditableModelColumn,
                                     uiTableTextColumnOptionalParams* textParams) {
  constexpr const char* kFunction = "uiTableAppendCheckboxTextColumn";
  t = table(t, kFunction);
  if (t == nullptr) return;
  const int color = colorColumnOf(textParams);
  if (!isColumn(t, checkboxModelColumn, uiTableValueTypeInt, kFunction, "checkbox") ||
      !isEditableColumn(t, checkboxEditableModelColumn, kFunction, "checkbox editable") ||
      !isColumn(t, textModelColumn, uiTableValueTypeString, kFunction, "text") ||
      !isEditableColumn(t, textEditableModelColumn, kFunction, "text editable") ||
      !isColorColumn(t, color, kFunction))
    return;
  appendColumn(t, name,
               {{CellKind::Checkbox, checkboxModelColumn, checkboxEditableModelColumn, -1},
                {CellKind::Text, textModelColumn, textEditableModelColumn, color}});
}

void uiTableAppendProgressBarColumn(uiTable* t, const char* name, int progressModelColumn) {
  constexpr const char* kFunction = "uiTableAppendProgressBarColumn";
  t = table(t, kFunction);
  if (t == nullptr || !isColumn(t, progressModelColumn, uiTableValueTypeInt, kFunction, "progress"))
    return;
  appendColumn(t, name, {{CellKind::Progress, progressModelColumn, -1, -1}});
}

void uiTableAppendButtonColumn(uiTable* t, const char* name, int buttonModelColumn,
                               int buttonClickableModelColumn) {
  constexpr const char* kFunction = "uiTableAppendButtonColumn";
  t = table(t, kFunction);
  if (t == nullptr ||
      !isColumn(t, buttonModelColumn, uiTableValueTypeString, kFunction, "button") ||
      !isEditableColumn(t, buttonClickableModelColumn, kFunction, "clickable"))
    return;
  appendColumn(t, name, {{CellKind::Button, buttonModelColumn, buttonClickableModelColumn, -1}});
}

void uiTableSetColumnsFitRows(uiTable* t, int fits) {
  uiTable* self = table(t, "uiTableSetColumnsFitRows");
  if (self == nullptr) return;
  if (fits == 0) {
    stopFitting(self);
    return;
  }
  if (self->fitInserted != 0) return;
  GtkTreeModel* model = ui::treeModel(self->model);
  // After the views' own handlers, so that the row is one the view knows of.
  self->fitInserted = g_signal_connect_after(model, "row-inserted", G_CALLBACK(fitInserted), self);
  self->fitChanged = g_signal_connect_after(model, "row-changed", G_CALLBACK(fitChanged), self);
  const FitFloor floor = fitFloor(self);
  GtkTreeIter iter;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
       more = gtk_tree_model_iter_next(model, &iter)) {
    fitRow(self, floor, model, &iter);
  }
}

}  // extern "C"
