// What the task windows' tests share: the windows' tables read back from GTK as they show them,
// a real click on a cell of a table, the texts of a window's labels, and the check that every
// control of a window is named for a screen reader and every mnemonic is its own.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>

#include <set>
#include <string>
#include <vector>

#include "gui/structs.h"

namespace panel::testing {

using Rows = std::vector<std::vector<std::string>>;

// The GtkTreeView of a table node.
inline GtkTreeView* treeViewOf(const gui::GuiTable* t) {
  GtkWidget* w = platform::ui::testing::widgetOf(t->N->uiControl);
  return GTK_TREE_VIEW(platform::ui::testing::findWidget(w, GTK_TYPE_TREE_VIEW));
}

// What the view shows: per row, each column's text as its renderer draws it (a button column
// gives its label).
inline Rows shownRows(const gui::GuiTable* t) {
  GtkTreeView* view = treeViewOf(t);
  Rows rows;
  if (view == nullptr) return rows;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  GtkTreeIter it;
  for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
       ok = gtk_tree_model_iter_next(model, &it)) {
    std::vector<std::string> row;
    for (int c = 0; c < static_cast<int>(gtk_tree_view_get_n_columns(view)); ++c) {
      GtkTreeViewColumn* col = gtk_tree_view_get_column(view, c);
      gtk_tree_view_column_cell_set_cell_data(col, model, &it, FALSE, FALSE);
      GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(col));
      std::string text;
      if (cells != nullptr) {
        gchar* shown = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(cells->data), "text") != nullptr) {
          g_object_get(cells->data, "text", &shown, nullptr);
        }
        if (shown != nullptr) text = shown;
        g_free(shown);
      }
      g_list_free(cells);
      row.push_back(text);
    }
    rows.push_back(row);
  }
  return rows;
}

// A real click on the middle of the cell of `row` in `column` (from 0) of the table's view.
[[nodiscard]] inline bool clickCell(const gui::GuiTable* t, int row, int column) {
  GtkTreeView* view = treeViewOf(t);
  if (view == nullptr || !platform::ui::testing::waitShown(GTK_WIDGET(view))) return false;
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  // Into view first, and drawn there.
  gtk_tree_view_scroll_to_cell(view, path, nullptr, FALSE, 0, 0);
  platform::ui::testing::runFor(std::chrono::milliseconds(50));
  GdkRectangle cell;
  gtk_tree_view_get_cell_area(view, path, gtk_tree_view_get_column(view, column), &cell);
  gtk_tree_path_free(path);
  int x = 0;
  int y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(view, cell.x + cell.width / 2,
                                                    cell.y + cell.height / 2, &x, &y);
  // The window takes the X focus first (a cell is activated in a focused view); the pointer goes
  // away first, since a move to where it already is waits for a motion that never comes.
  return platform::ui::testing::Xdotool()
      .focus(GTK_WIDGET(view))
      .then({"mousemove", "0", "0"})
      .moveTo(GTK_WIDGET(view), x, y)
      .click(1)
      .run();
}

// Every widget under w (w included), depth first in GTK's order.
inline void widgetsUnder(GtkWidget* w, std::vector<GtkWidget*>& out) {
  out.push_back(w);
  if (GTK_IS_CONTAINER(w)) {
    for (GtkWidget* c : platform::ui::testing::childrenOf(w)) widgetsUnder(c, out);
  }
}

// Every control a user reaches in the window (buttons, entries, tables' views, check boxes, spin
// buttons, text views) has a name a screen reader reads; no two mnemonics (of buttons and of
// labels) in the window are alike. Failures name the widget.
// `controlsExpected`: the window has controls at all (not only labels).
inline void expectNamedAndMnemonicsApart(GtkWidget* window, bool controlsExpected = true) {
  std::vector<GtkWidget*> all;
  widgetsUnder(window, all);
  std::multiset<guint> mnemonics;
  std::size_t controls = 0;
  for (GtkWidget* w : all) {
    if (GTK_IS_BUTTON(w) || GTK_IS_ENTRY(w) || GTK_IS_TREE_VIEW(w) || GTK_IS_TEXT_VIEW(w)) {
      ++controls;
      EXPECT_NE(platform::ui::testing::accessibleName(w), "")
          << G_OBJECT_TYPE_NAME(w) << " without a name";
    }
    if (GTK_IS_LABEL(w)) {
      const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(w));
      if (key != GDK_KEY_VoidSymbol) {
        EXPECT_EQ(mnemonics.count(key), 0u)
            << "mnemonic " << gdk_keyval_name(key) << " twice, again on \""
            << gtk_label_get_label(GTK_LABEL(w)) << "\"";
        mnemonics.insert(key);
      }
    }
  }
  if (controlsExpected) {
    EXPECT_GT(controls, 0u);
  }
}

// Whether every button in the window has a mnemonic.
inline void expectEveryButtonHasAMnemonic(GtkWidget* window) {
  std::vector<GtkWidget*> all;
  widgetsUnder(window, all);
  for (GtkWidget* w : all) {
    if (!GTK_IS_BUTTON(w) || GTK_IS_COMBO_BOX(gtk_widget_get_parent(w))) continue;
    GtkWidget* label = platform::ui::testing::findWidget(w, GTK_TYPE_LABEL);
    ASSERT_NE(label, nullptr) << G_OBJECT_TYPE_NAME(w);
    EXPECT_NE(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), guint{GDK_KEY_VoidSymbol})
        << "no mnemonic on \"" << gtk_label_get_label(GTK_LABEL(label)) << "\"";
  }
}

}  // namespace panel::testing
