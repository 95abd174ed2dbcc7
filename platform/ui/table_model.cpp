// Table values and the table model.
//
// A uiTableValue is a small tagged record. A uiTableModel is a GObject implementing
// GtkTreeModelIface over the program's handler: a flat list whose iterators carry the row's index
// (and the model's stamp). Nothing is stored per row: a value is asked of the handler when a view
// asks for that cell, so a view pays for the rows it shows only. The row count, column count and
// column types are read from the handler when the first table is made over the model; the row
// count then moves with each uiTableModelRowInserted / uiTableModelRowDeleted, just before the
// matching GTK signal, so that every view's rows stay in step with what it was told (a program
// that changes several rows, then tells of each, is seen one step at a time).
#include <gdk/gdk.h>
#include <glib-object.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/table_model.h>
#include <panel-platform/ui/toolkit.h>
#include <panel-platform/ui/ui.h>

#include <new>
#include <vector>

namespace ui = platform::ui::internal;

// ---- Values ---------------------------------------------------------------------------------

struct uiTableValue {
  // Says which of the members below holds the value; the others stay zero from newValue.
  uiTableValueType type;
  char* text;  // String: owned (g_strdup)
  // Borrowed: uiFreeTableValue leaves it alone, so the program must keep the image alive as long
  // as values and cells point at it.
  uiImage* image;
  int number;
  double rgba[4];
};

namespace {

// The braces zero every member, so text is null in any value that is not a string and
// uiFreeTableValue can pass it to g_free regardless of type.
uiTableValue* newValue(const char* function, uiTableValueType type) {
  auto* v = new (std::nothrow) uiTableValue{};
  if (v == nullptr) {
    ui::misuse(function, "out of memory");
    return nullptr;
  }
  v->type = type;
  return v;
}

// Gate of the typed getters: each reads its member only after this returns true, and otherwise
// gives back null or zero.
bool isValue(const uiTableValue* v, const char* function, uiTableValueType type) {
  if (v == nullptr) {
    ui::misuse(function, "NULL table value");
    return false;
  }
  if (v->type != type) {
    ui::misuse(function, "table value of another type");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

void uiFreeTableValue(uiTableValue* v) {
  if (v == nullptr) return;
  g_free(v->text);
  delete v;
}

uiTableValueType uiTableValueGetType(const uiTableValue* v) {
  if (v == nullptr) {
    ui::misuse("uiTableValueGetType", "NULL table value");
    // A null value has no type to give, so this answer cannot be told from that of a real string
    // value except by the misuse report.
    return uiTableValueTypeString;
  }
  return v->type;
}

uiTableValue* uiNewTableValueString(const char* str) {
  if (str == nullptr) {
    ui::misuse("uiNewTableValueString", "NULL text");
    return nullptr;
  }
  uiTableValue* v = newValue("uiNewTableValueString", uiTableValueTypeString);
  if (v != nullptr) v->text = g_strdup(str);
  return v;
}

// The text still belongs to v and goes with it in uiFreeTableValue; a caller that needs it longer
// must copy it.
const char* uiTableValueString(const uiTableValue* v) {
  return isValue(v, "uiTableValueString", uiTableValueTypeString) ? v->text : nullptr;
}

uiTableValue* uiNewTableValueImage(uiImage* img) {
  if (img == nullptr) {
    ui::misuse("uiNewTableValueImage", "NULL image");
    return nullptr;
  }
  uiTableValue* v = newValue("uiNewTableValueImage", uiTableValueTypeImage);
  if (v != nullptr) v->image = img;
  return v;
}

uiImage* uiTableValueImage(const uiTableValue* v) {
  return isValue(v, "uiTableValueImage", uiTableValueTypeImage) ? v->image : nullptr;
}

uiTableValue* uiNewTableValueInt(int i) {
  uiTableValue* v = newValue("uiNewTableValueInt", uiTableValueTypeInt);
  if (v != nullptr) v->number = i;
  return v;
}

int uiTableValueInt(const uiTableValue* v) {
  return isValue(v, "uiTableValueInt", uiTableValueTypeInt) ? v->number : 0;
}

uiTableValue* uiNewTableValueColor(double r, double g, double b, double a) {
  uiTableValue* v = newValue("uiNewTableValueColor", uiTableValueTypeColor);
  if (v != nullptr) {
    v->rgba[0] = r;
    v->rgba[1] = g;
    v->rgba[2] = b;
    v->rgba[3] = a;
  }
  return v;
}

// Any output pointer may be null and is then skipped. After a misuse the others are set to 0, so
// the caller never reads an unset double.
void uiTableValueColor(const uiTableValue* v, double* r, double* g, double* b, double* a) {
  const bool ok = isValue(v, "uiTableValueColor", uiTableValueTypeColor);
  if (r != nullptr) *r = ok ? v->rgba[0] : 0;
  if (g != nullptr) *g = ok ? v->rgba[1] : 0;
  if (b != nullptr) *b = ok ? v->rgba[2] : 0;
  if (a != nullptr) *a = ok ? v->rgba[3] : 0;
}

}  // extern "C"

// ---- The model's GObject --------------------------------------------------------------------

struct uiTableModel {
  // Must stay the first member: GObject and GtkTreeModel pointers are cast straight to
  // uiTableModel and back.
  GObject parent;
  // Borrowed from the program and not freed in finalize, so it has to outlive the model.
  uiTableModelHandler* handler;
  gint stamp;
  int views;  // tables made over it and not destroyed
  // Read when the first view comes (see the top of this file).
  int rows;
  // A pointer, since g_object_new hands out zeroed memory without running C++ constructors; the
  // init function creates the vector and finalize deletes it.
  std::vector<uiTableValueType>* types;  // one per column; owned
};

// The G_DEFINE_TYPE macro pastes its names together from this one, so the public struct gets a
// second name in GObject's style.
typedef struct uiTableModel PlatformUiTableModel;
struct PlatformUiTableModelClass {
  GObjectClass parent_class;
};

namespace {

void treeModelInit(GtkTreeModelIface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(PlatformUiTableModel, platform_ui_table_model, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GTK_TYPE_TREE_MODEL, treeModelInit))

static void platform_ui_table_model_init(PlatformUiTableModel* m) {
  // Written into every iterator setIter makes and compared in rowOf, to tell this model's
  // iterators from another's.
  m->stamp = static_cast<gint>(g_random_int());
  m->types = new std::vector<uiTableValueType>;
}

static void platformUiTableModelFinalize(GObject* object) {
  delete reinterpret_cast<uiTableModel*>(object)->types;
  // Chaining up is required: GObject releases its own part of the instance there.
  G_OBJECT_CLASS(platform_ui_table_model_parent_class)->finalize(object);
}

static void platform_ui_table_model_class_init(PlatformUiTableModelClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = platformUiTableModelFinalize;
}

namespace {

uiTableModel* self(GtkTreeModel* tm) {
  return reinterpret_cast<uiTableModel*>(tm);
}

// The row of a valid iterator (GTK hands the model its own iterators only).
int row(const GtkTreeIter* iter) {
  // The pointer field holds the index itself, not an address.
  return GPOINTER_TO_INT(iter->user_data);
}

// Sole place where a row becomes an iterator, so the range check covers every caller. With 3 rows,
// r = 2 succeeds, while 3 or -1 clears the stamp and returns FALSE, which is how a walk over the
// rows ends.
gboolean setIter(uiTableModel* m, GtkTreeIter* iter, int r) {
  if (r < 0 || r >= m->rows) {
    iter->stamp = 0;
    return FALSE;
  }
  iter->stamp = m->stamp;
  iter->user_data = GINT_TO_POINTER(r);
  iter->user_data2 = nullptr;
  iter->user_data3 = nullptr;
  return TRUE;
}

GType gtype(uiTableValueType type) {
  switch (type) {
    case uiTableValueTypeString:
      return G_TYPE_STRING;
    case uiTableValueTypeImage:
      // The cell carries the bare uiImage pointer, with no copy and no reference taken.
      return G_TYPE_POINTER;
    case uiTableValueTypeInt:
      return G_TYPE_INT;
    case uiTableValueTypeColor:
      return GDK_TYPE_RGBA;
    default:
      return G_TYPE_INVALID;
  }
}

GtkTreeModelFlags getFlags(GtkTreeModel*) {
  // GTK_TREE_MODEL_ITERS_PERSIST is left out, as an iterator is only an index: after an insertion
  // at 0, one holding 2 names the row that used to be 1.
  return GTK_TREE_MODEL_LIST_ONLY;
}

// Reads the cached types, so it is 0 until attachView has filled them.
gint getNColumns(GtkTreeModel* tm) {
  return ui::numColumns(self(tm));
}

GType getColumnType(GtkTreeModel* tm, gint column) {
  uiTableModel* m = self(tm);
  if (column < 0 || column >= ui::numColumns(m)) return G_TYPE_INVALID;
  return gtype(ui::columnType(m, column));
}

// Only paths of depth 1 name a row in a flat list: "2" is row 2, while "2:0" would be a child and
// is refused.
gboolean getIter(GtkTreeModel* tm, GtkTreeIter* iter, GtkTreePath* path) {
  if (gtk_tree_path_get_depth(path) != 1) {
    iter->stamp = 0;
    return FALSE;
  }
  return setIter(self(tm), iter, gtk_tree_path_get_indices(path)[0]);
}

// The new path belongs to the caller.
GtkTreePath* getPath(GtkTreeModel* tm, GtkTreeIter* iter) {
  const int r = ui::rowOf(self(tm), iter, "gtk_tree_model_get_path");
  return r < 0 ? nullptr : gtk_tree_path_new_from_indices(r, -1);
}

// GTK passes an uninitialised GValue and the caller unsets it afterwards, so every way out must
// have initialised it, even with a placeholder type for a bad column. That is why the value is
// given its type before the row is checked.
void getValue(GtkTreeModel* tm, GtkTreeIter* iter, gint column, GValue* value) {
  uiTableModel* m = self(tm);
  const GType type = getColumnType(tm, column);
  if (type == G_TYPE_INVALID) {
    ui::misuse("gtk_tree_model_get_value", "column out of range");
    g_value_init(value, G_TYPE_POINTER);
    return;
  }
  g_value_init(value, type);
  const int r = ui::rowOf(m, iter, "gtk_tree_model_get_value");
  if (r < 0) return;
  uiTableValue* v = ui::cellValue(m, r, column);
  if (v == nullptr) return;  // the type's zero: no text, no image, 0, the default colour
  // cellValue has already compared the type with the column's, so the setter chosen here matches
  // the type the GValue was initialised with.
  switch (v->type) {
    case uiTableValueTypeString:
      // Copies the text, which lets v be freed below; the colour is copied likewise, but an image
      // goes over as a pointer only.
      g_value_set_string(value, v->text);
      break;
    case uiTableValueTypeImage:
      g_value_set_pointer(value, v->image);
      break;
    case uiTableValueTypeInt:
      g_value_set_int(value, v->number);
      break;
    case uiTableValueTypeColor: {
      const GdkRGBA rgba{v->rgba[0], v->rgba[1], v->rgba[2], v->rgba[3]};
      g_value_set_boxed(value, &rgba);
      break;
    }
  }
  uiFreeTableValue(v);
}

gboolean iterNext(GtkTreeModel* tm, GtkTreeIter* iter) {
  uiTableModel* m = self(tm);
  const int r = ui::rowOf(m, iter, "gtk_tree_model_iter_next");
  // A bad iterator must map to -1: adding 1 to rowOf's -1 would give 0 and restart the walk at the
  // first row.
  return setIter(m, iter, r < 0 ? -1 : r + 1);
}

gboolean iterPrevious(GtkTreeModel* tm, GtkTreeIter* iter) {
  uiTableModel* m = self(tm);
  const int r = ui::rowOf(m, iter, "gtk_tree_model_iter_previous");
  return setIter(m, iter, r - 1);  // -1 and -2 are past the rows alike
}

// A null parent asks for the top level, whose first row is 0; in an empty model setIter turns that
// into FALSE.
gboolean iterChildren(GtkTreeModel* tm, GtkTreeIter* iter, GtkTreeIter* parent) {
  if (parent != nullptr) {
    iter->stamp = 0;
    return FALSE;
  }
  return setIter(self(tm), iter, 0);
}

gboolean iterHasChild(GtkTreeModel*, GtkTreeIter*) {
  return FALSE;
}

// A null iterator stands for the root, the only node with children here.
gint iterNChildren(GtkTreeModel* tm, GtkTreeIter* iter) {
  return iter == nullptr ? self(tm)->rows : 0;
}

gboolean iterNthChild(GtkTreeModel* tm, GtkTreeIter* iter, GtkTreeIter* parent, gint n) {
  if (parent != nullptr) {
    iter->stamp = 0;
    return FALSE;
  }
  return setIter(self(tm), iter, n);
}

gboolean iterParent(GtkTreeModel*, GtkTreeIter* iter, GtkTreeIter*) {
  iter->stamp = 0;
  return FALSE;
}

void treeModelInit(GtkTreeModelIface* iface) {
  iface->get_flags = getFlags;
  iface->get_n_columns = getNColumns;
  iface->get_column_type = getColumnType;
  iface->get_iter = getIter;
  iface->get_path = getPath;
  iface->get_value = getValue;
  iface->iter_next = iterNext;
  iface->iter_previous = iterPrevious;
  iface->iter_children = iterChildren;
  iface->iter_has_child = iterHasChild;
  iface->iter_n_children = iterNChildren;
  iface->iter_nth_child = iterNthChild;
  iface->iter_parent = iterParent;
}

// Whether m is a model and the caller is on the toolkit's thread; reported when not.
bool usable(uiTableModel* m, const char* function) {
  // The type check comes first, so a null or foreign pointer is reported as such whichever thread
  // calls.
  if (!ui::isModel(m, function)) return false;
  if (!ui::onToolkitThread()) {
    ui::misuse(function, "called from a thread other than the one that called uiInit");
    return false;
  }
  return true;
}

}  // namespace

// ---- For the tables -------------------------------------------------------------------------

namespace platform::ui::internal {

// A checked cast that takes no reference.
GtkTreeModel* treeModel(uiTableModel* m) {
  return GTK_TREE_MODEL(m);
}

bool isModel(uiTableModel* m, const char* function) {
  if (m == nullptr) {
    misuse(function, "NULL table model");
    return false;
  }
  if (!G_TYPE_CHECK_INSTANCE_TYPE(m, platform_ui_table_model_get_type())) {
    misuse(function, "not a table model (or one already freed)");
    return false;
  }
  return true;
}

void attachView(uiTableModel* m) {
  // Only the step from 0 to 1 views reads the handler. Once every table is gone the next one reads
  // again, so changes made in between are picked up.
  if (m->views++ > 0) return;
  uiTableModelHandler* mh = m->handler;
  const int columns = mh->NumColumns(mh, m);
  // An earlier first view may have left its types here; without the clear the columns would pile
  // up.
  m->types->clear();
  for (int c = 0; c < columns; ++c) m->types->push_back(mh->ColumnType(mh, m, c));
  const int rows = mh->NumRows(mh, m);
  // A negative count from the handler is treated as an empty list.
  m->rows = rows > 0 ? rows : 0;
}

// The cached rows and types are left as they were: notifications stop using them at zero views,
// and the next attachView replaces them.
void detachView(uiTableModel* m) {
  if (m->views > 0) --m->views;
}

int numColumns(uiTableModel* m) {
  return static_cast<int>(m->types->size());
}

// The index is not checked, so callers must have it in range, as getColumnType does first.
uiTableValueType columnType(uiTableModel* m, int column) {
  return (*m->types)[static_cast<std::size_t>(column)];
}

int numRows(uiTableModel* m) {
  return m->rows;
}

// The range test matters even for a matching stamp: an iterator at row 4 keeps its stamp after a
// deletion leaves 4 rows, yet names none of them.
int rowOf(uiTableModel* m, const GtkTreeIter* iter, const char* function) {
  if (iter == nullptr || iter->stamp != m->stamp || row(iter) < 0 || row(iter) >= m->rows) {
    misuse(function, "an iterator of another model, or past the rows");
    return -1;
  }
  return row(iter);
}

// "12" gives 12 if there are at least 13 rows. A null or malformed string, a nested path such as
// "1:0" and a row past the end all give -1.
int rowOfPath(uiTableModel* m, const char* path) {
  GtkTreePath* p = path != nullptr ? gtk_tree_path_new_from_string(path) : nullptr;
  if (p == nullptr) return -1;
  const int r = gtk_tree_path_get_depth(p) == 1 ? gtk_tree_path_get_indices(p)[0] : -1;
  gtk_tree_path_free(p);
  return r >= 0 && r < m->rows ? r : -1;
}

// Takes over the value the handler returns, so each path either frees it or passes it to the
// caller. Null is an accepted answer for a colour column alone; elsewhere it is reported, and
// callers still have to cope with it.
uiTableValue* cellValue(uiTableModel* m, int row, int column) {
  uiTableModelHandler* mh = m->handler;
  uiTableValue* v = mh->CellValue(mh, m, row, column);
  if (v != nullptr && v->type != columnType(m, column)) {
    misuse("uiTableModelHandler.CellValue", "a value of a type other than its column's");
    uiFreeTableValue(v);
    return nullptr;
  }
  if (v == nullptr && columnType(m, column) != uiTableValueTypeColor)
    misuse("uiTableModelHandler.CellValue", "NULL for a column that is not a colour column");
  return v;
}

// Past the two constants, editable is a column index and must be in range. Null counts as not
// editable, and so does a value that is not an int, since its number stayed 0.
bool cellEditable(uiTableModel* m, int row, int editable) {
  if (editable == uiTableModelColumnNeverEditable) return false;
  if (editable == uiTableModelColumnAlwaysEditable) return true;
  uiTableValue* v = cellValue(m, row, editable);
  const bool yes = v != nullptr && v->number != 0;
  uiFreeTableValue(v);
  return yes;
}

// Neither frees value nor signals GTK; a view hears of the change through uiTableModelRowChanged.
void setCellValue(uiTableModel* m, int row, int column, const uiTableValue* value) {
  uiTableModelHandler* mh = m->handler;
  mh->SetCellValue(mh, m, row, column, value);
}

}  // namespace platform::ui::internal

// ---- libui's functions ----------------------------------------------------------------------

extern "C" {

uiTableModel* uiNewTableModel(uiTableModelHandler* mh) {
  constexpr const char* kFunction = "uiNewTableModel";
  if (!ui::mayCreate(kFunction)) return nullptr;
  if (mh == nullptr || mh->NumColumns == nullptr || mh->ColumnType == nullptr ||
      mh->NumRows == nullptr || mh->CellValue == nullptr || mh->SetCellValue == nullptr) {
    ui::misuse(kFunction, "a handler with all five functions is needed");
    return nullptr;
  }
  // The zeroed instance starts with no views and no rows. The handler is only stored, and none of
  // its functions is called before attachView.
  auto* m = static_cast<uiTableModel*>(g_object_new(platform_ui_table_model_get_type(), nullptr));
  m->handler = mh;
  return m;
}

void uiFreeTableModel(uiTableModel* m) {
  constexpr const char* kFunction = "uiFreeTableModel";
  if (m == nullptr) return;
  if (!usable(m, kFunction)) return;
  if (m->views > 0) {
    ui::misuse(kFunction, "a table still uses the model: destroy the table first");
    return;
  }
  // Drops the reference from uiNewTableModel; finalize runs once nobody else holds one.
  g_object_unref(m);
}

// The program must have added the row to its data before calling, because views may ask for its
// cells during the signal.
void uiTableModelRowInserted(uiTableModel* m, int newIndex) {
  constexpr const char* kFunction = "uiTableModelRowInserted";
  if (!usable(m, kFunction)) return;
  // With 3 rows, 3 is allowed and appends. Without a view the count is unknown, so only a negative
  // index can be refused.
  if (newIndex < 0 || (m->views > 0 && newIndex > m->rows)) {
    ui::misuse(kFunction, "index out of range");
    return;
  }
  if (m->views == 0) return;  // the first table reads the count
  // Has to precede setIter, which would reject an appended row against the old count, and the
  // signal, during which GTK may query the model.
  ++m->rows;
  GtkTreeIter iter;
  setIter(m, &iter, newIndex);
  GtkTreePath* path = gtk_tree_path_new_from_indices(newIndex, -1);
  gtk_tree_model_row_inserted(GTK_TREE_MODEL(m), path, &iter);
  gtk_tree_path_free(path);
}

void uiTableModelRowChanged(uiTableModel* m, int index) {
  constexpr const char* kFunction = "uiTableModelRowChanged";
  if (!usable(m, kFunction)) return;
  // Unlike an insertion, the row must exist already, so an index equal to the count is refused.
  if (index < 0 || (m->views > 0 && index >= m->rows)) {
    ui::misuse(kFunction, "index out of range");
    return;
  }
  if (m->views == 0) return;
  GtkTreeIter iter;
  setIter(m, &iter, index);
  GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
  gtk_tree_model_row_changed(GTK_TREE_MODEL(m), path, &iter);
  gtk_tree_path_free(path);
}

// GTK expects this signal after the row has gone, so the program removes it from its data first
// and the count drops before the signal. Only a path is sent, as no iterator can stand for a
// removed row: deleting row 2 of 3 leaves 2 rows, and path "2" names none.
void uiTableModelRowDeleted(uiTableModel* m, int oldIndex) {
  constexpr const char* kFunction = "uiTableModelRowDeleted";
  if (!usable(m, kFunction)) return;
  if (oldIndex < 0 || (m->views > 0 && oldIndex >= m->rows)) {
    ui::misuse(kFunction, "index out of range");
    return;
  }
  if (m->views == 0) return;
  --m->rows;
  GtkTreePath* path = gtk_tree_path_new_from_indices(oldIndex, -1);
  gtk_tree_model_row_deleted(GTK_TREE_MODEL(m), path);
  gtk_tree_path_free(path);
}

}  // extern "C"
