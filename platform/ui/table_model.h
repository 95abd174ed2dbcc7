// The table model as the tables see it. Internal to libpanel-platform-ui.
//
//   GtkTreeView* view = ...;
//   gtk_tree_view_set_model(view, treeModel(model));   // a flat list of the handler's rows
//   attachView(model);                                  // the model now has a table
//   uiTableValue* v = cellValue(model, row, column);    // the handler's value; uiFreeTableValue
//
// A uiTableModel is a GtkTreeModel (a GObject implementing GtkTreeModelIface): a list of rows
// without children, whose iterators hold the row's index. It asks the handler for a value only
// when a view asks for that cell. The row count it reports is the handler's NumRows as it was
// when the first table was made over it, then moved by the program's notifications, so that GTK
// sees every row change as the signal that announces it. Everything here runs on the toolkit's
// thread.
#pragma once

#include <gtk/gtk.h>
#include <panel-platform/ui/ui.h>

namespace platform::ui::internal {

// m as a GtkTreeModel (m itself).
[[nodiscard]] GtkTreeModel* treeModel(uiTableModel* m);

// Whether m is a model made by uiNewTableModel; reports `function`'s misuse when not.
[[nodiscard]] bool isModel(uiTableModel* m, const char* function);

// Counts a table made over m (the first one reads the row count from the handler) and one that
// goes. A model with tables may not be freed.
void attachView(uiTableModel* m);
void detachView(uiTableModel* m);

// The handler's column count, and column's type (column in range).
[[nodiscard]] int numColumns(uiTableModel* m);
[[nodiscard]] uiTableValueType columnType(uiTableModel* m, int column);

// The number of rows the tables show.
[[nodiscard]] int numRows(uiTableModel* m);

// The row an iterator of m stands for, or -1 (reported as `function`'s misuse) for an iterator
// of another model or past the rows.
[[nodiscard]] int rowOf(uiTableModel* m, const GtkTreeIter* iter, const char* function);

// The row a path of m's views names ("12"), or -1 for none.
[[nodiscard]] int rowOfPath(uiTableModel* m, const char* path);

// The handler's new value for (row, column), which the caller frees; null where the handler gave
// none. A value of a type other than the column's is reported and freed, and null comes back.
[[nodiscard]] uiTableValue* cellValue(uiTableModel* m, int row, int column);

// Whether (row, column) may be edited: `editable` is uiTableModelColumnNeverEditable,
// uiTableModelColumnAlwaysEditable, or an int model column whose value says so for the row.
[[nodiscard]] bool cellEditable(uiTableModel* m, int row, int editable);

// The user's change of (row, column), handed to the handler's SetCellValue.
void setCellValue(uiTableModel* m, int row, int column, const uiTableValue* value);

}  // namespace platform::ui::internal
