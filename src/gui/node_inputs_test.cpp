// The node operations of checkboxes, spin boxes, multi-line texts, tables of rows and menus, on
// the real toolkit beside a private X server: what they make is read back from GTK, driven by
// real input (xdotool), and the records are checked against it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"
#include "test_support.h"

namespace panel::gui {
namespace {

using platform::testing::stderrLinesOf;
using namespace platform::ui::testing;

class NodeInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool ready = [] {
      (void)stderrLinesOf([] { init(); });
      return true;
    }();
    (void)ready;
    ASSERT_EQ(StartToolkit(), "");
    Config.Exit = [](Node*) {};
  }
};

// The tree view inside a table node's scroll bars.
GtkTreeView* viewOf(const GuiTable* t) {
  return GTK_TREE_VIEW(findWidget(widgetOf(t->UiTable), GTK_TYPE_TREE_VIEW));
}

// The text a table's view shows in (row, column), read through its GTK model.
std::string cellText(const GuiTable* t, int row, int column) {
  GtkTreeModel* model = gtk_tree_view_get_model(viewOf(t));
  GtkTreeIter iter;
  if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row)) return "(no row)";
  GValue value = G_VALUE_INIT;
  gtk_tree_model_get_value(model, &iter, column, &value);
  std::string out = G_VALUE_HOLDS_STRING(&value) && g_value_get_string(&value) != nullptr
                        ? g_value_get_string(&value)
                        : "(not text)";
  g_value_unset(&value);
  return out;
}

// The pixels `text` takes in the view's font.
int textWidth(GtkTreeView* view, const std::string& text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(view), text.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  return width;
}

// What the GTK model of a table tells its views, counted by kind.
struct ModelSignals {
  int inserted = 0;
  int changed = 0;
  int deleted = 0;
  std::vector<int> changedRows;

  explicit ModelSignals(GtkTreeModel* m) {
    g_signal_connect(m, "row-inserted",
                     G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer d) {
                       ++static_cast<ModelSignals*>(d)->inserted;
                     }),
                     this);
    g_signal_connect(m, "row-changed",
                     G_CALLBACK(+[](GtkTreeModel*, GtkTreePath* p, GtkTreeIter*, gpointer d) {
                       auto* s = static_cast<ModelSignals*>(d);
                       ++s->changed;
                       s->changedRows.push_back(gtk_tree_path_get_indices(p)[0]);
                     }),
                     this);
    g_signal_connect(m, "row-deleted", G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, gpointer d) {
                       ++static_cast<ModelSignals*>(d)->deleted;
                     }),
                     this);
  }
};

// Checkboxes, spin boxes and multi-line texts: made in their container, named by the label
// before them (or their Name), read and set from code without OnChanged, and changed by real
// input with it.
TEST_F(NodeInputsTest, ValuesComeFromTheUserAndFromCodeAlike) {
  Node* w = Root()->Window("Inputs");
  Node* check = w->AddCheckbox("_Wrap lines", Mnemonic::Yes);
  w->NewLabel("Retries:");
  Node* spin = w->AddSpinbox("retries", 3, 9);
  Node* notes = w->AddMultilineText("notes");
  Node* log = w->AddMultilineText("log", Node::Wrap::No, Node::Editable::No);
  int checkChanges = 0, spinChanges = 0, notesChanges = 0;
  check->OnChanged = [&] { ++checkChanges; };
  spin->OnChanged = [&] { ++spinChanges; };
  notes->OnChanged = [&] { ++notesChanges; };

  EXPECT_TRUE(GTK_IS_CHECK_BUTTON(widgetOf(check->uiControl)));
  EXPECT_TRUE(GTK_IS_SPIN_BUTTON(widgetOf(spin->uiControl)));
  GtkWidget* notesView = findWidget(widgetOf(notes->uiControl), GTK_TYPE_TEXT_VIEW);
  GtkWidget* logView = findWidget(widgetOf(log->uiControl), GTK_TYPE_TEXT_VIEW);
  ASSERT_NE(notesView, nullptr);
  ASSERT_NE(logView, nullptr);
  EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(notesView)), GTK_WRAP_WORD_CHAR);
  EXPECT_EQ(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(logView)), GTK_WRAP_NONE);
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(logView)));
  EXPECT_EQ(accessibleName(widgetOf(spin->uiControl)), "Retries:");
  EXPECT_EQ(accessibleName(notesView), "notes");
  EXPECT_EQ(accessibleName(widgetOf(check->uiControl)), "Wrap lines");

  // From code: no OnChanged.
  EXPECT_FALSE(check->Checked());
  EXPECT_EQ(spin->Value(), 3);
  EXPECT_EQ(check->SetChecked(true), std::error_code());
  EXPECT_EQ(spin->SetValue(100), std::error_code());
  EXPECT_EQ(notes->SetText("first\n"), std::error_code());
  EXPECT_EQ(notes->AppendText("second"), std::error_code());
  EXPECT_EQ(check->SetText("_Fold lines"), std::error_code());
  EXPECT_TRUE(check->Checked());
  EXPECT_EQ(spin->Value(), 9) << "clamped to the range";
  EXPECT_EQ(notes->GetText(), "first\nsecond");
  EXPECT_EQ(check->GetText(), "_Fold lines");
  EXPECT_EQ(accessibleName(widgetOf(check->uiControl)), "Fold lines");
  EXPECT_EQ(checkChanges + spinChanges + notesChanges, 0);

  // From the user.
  GtkWidget* top = widgetOf(w->uiWindow);
  ASSERT_TRUE(waitShown(top));
  ASSERT_TRUE(Xdotool().focus(top).run());
  ASSERT_TRUE(click(widgetOf(check->uiControl)));
  EXPECT_TRUE(runUntil([&] { return checkChanges == 1; }));
  EXPECT_FALSE(check->Checked());
  ASSERT_TRUE(Xdotool().then({"key", "alt+f"}).run());
  EXPECT_TRUE(runUntil([&] { return checkChanges == 2; })) << "the mnemonic toggles it";
  EXPECT_TRUE(check->Checked());
  ASSERT_TRUE(spin->SetValue(4) == std::error_code());
  GtkWidget* spinEntry = widgetOf(spin->uiControl);
  ASSERT_TRUE(click(spinEntry));
  ASSERT_TRUE(Xdotool().then({"key", "Down", "Down"}).run());
  EXPECT_TRUE(runUntil([&] { return spin->Value() == 3 && spinChanges >= 1; })) << spin->Value();
  ASSERT_TRUE(typeInto(notesView, "!", 5));
  EXPECT_TRUE(runUntil([&] { return notesChanges == 1; }));
  EXPECT_NE(notes->GetText().find('!'), std::string::npos) << notes->GetText();

  // What each kind does not have, and nodes whose window is closed.
  Node* button = w->AddButton("OK");
  const std::vector<std::string> lines = stderrLinesOf([&] {
    EXPECT_EQ(button->SetChecked(true), Errc::NoValue);
    EXPECT_EQ(check->SetValue(1), Errc::NoValue);
    EXPECT_EQ(spin->AppendText("x"), Errc::NoText);
    EXPECT_EQ(spin->SetText("x"), Errc::NoText);
  });
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(button->Value(), 0);
  EXPECT_FALSE(spin->Checked());
  gtk_window_close(GTK_WINDOW(top));
  ASSERT_TRUE(runUntil([&] { return w->uiWindow == nullptr; }));
  (void)stderrLinesOf([&] {
    EXPECT_EQ(check->SetChecked(false), Errc::NoControl);
    EXPECT_EQ(spin->SetValue(5), Errc::NoControl);
    EXPECT_EQ(notes->AppendText("late"), Errc::NoControl);
  });
  EXPECT_FALSE(check->Checked());
  EXPECT_EQ(notes->GetText(), "");
}

// A table shows the rows its GuiTable keeps, asks only for what it shows, and is told only of
// what changed; its buttons report their rows.
TEST_F(NodeInputsTest, TablesShowTheCallersRowsAndHearOnlyOfChanges) {
  Node* w = Root()->Window("Hosts");
  w->NewLabel("_Known hosts:", Mnemonic::Yes);
  GuiTable* t = w->AddTable("hosts", {"Host", "Key"}, "Connect");
  ASSERT_NE(t->UiTable, nullptr);
  EXPECT_EQ(t->N->Name, "hosts");
  GtkTreeView* view = viewOf(t);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(accessibleName(GTK_WIDGET(view)), "Known hosts:");
  ASSERT_EQ(gtk_tree_view_get_n_columns(view), 3u);
  EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(view, 2)), "Connect");
  ModelSignals signals(gtk_tree_view_get_model(view));

  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 10000; ++i) rows.push_back({"host" + std::to_string(i), "ssh-ed25519"});
  // Past 2,000 rows the columns keep their widths: a long cell far down is not measured.
  const std::string wide(80, 'W');
  rows[5000][1] = wide;
  GtkTreeViewColumn* keyColumn = gtk_tree_view_get_column(view, 1);
  t->Replace(rows);
  EXPECT_LT(gtk_tree_view_column_get_fixed_width(keyColumn), textWidth(view, wide));
  EXPECT_EQ(signals.inserted, 10000);
  EXPECT_EQ(signals.changed, 0);
  rows[5000][1] = "ssh-ed25519";
  t->Replace(rows);
  EXPECT_EQ(cellText(t, 9999, 0), "host9999");
  EXPECT_EQ(cellText(t, 3, 2), "Connect");

  // One row differs: one change, whatever the table's length.
  rows[42][1] = "ecdsa-sha2-nistp256";
  t->Replace(rows);
  EXPECT_EQ(signals.changedRows, (std::vector<int>{5000, 42}));
  EXPECT_EQ(cellText(t, 42, 1), "ecdsa-sha2-nistp256");
  // Shorter: the rows past the end go.
  rows.resize(3);
  t->Replace(rows);
  EXPECT_EQ(signals.deleted, 9997);
  // Few rows again: the columns fit every cell.
  rows[2][1] = wide;
  t->Replace(rows);
  EXPECT_GE(gtk_tree_view_column_get_fixed_width(keyColumn), textWidth(view, wide));
  rows[2][1] = "ssh-ed25519";
  t->Replace(rows);
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr), 3);
  // Told row by row, and a row that the table does not show refused in one line.
  t->Rows.insert(t->Rows.begin() + 1, {"new", "ssh-rsa"});
  t->Inserted(1);
  EXPECT_EQ(cellText(t, 1, 0), "new");
  EXPECT_EQ(cellText(t, 3, 0), "host2");
  t->Rows.erase(t->Rows.begin());
  t->Deleted(0);
  EXPECT_EQ(cellText(t, 0, 0), "new");
  const std::vector<std::string> refused = stderrLinesOf([&] {
    t->Changed(3);
    t->Inserted(9);
    t->Deleted(3);
  });
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0], "gui: GuiTable::Changed: row 3 is out of the 3 rows the table shows (" +
                            t->N->id + " \"hosts\")");
  // A row pushed without a word shows nothing until the table is told; a short row shows empty
  // cells.
  t->Rows.push_back({"short"});
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr), 3);
  t->Inserted(3);
  EXPECT_EQ(cellText(t, 3, 0), "short");
  EXPECT_EQ(cellText(t, 3, 1), "");

  // A real click on row 1's button.
  std::vector<int> clicked;
  t->OnButton = [&](int row) { clicked.push_back(row); };
  GtkWidget* top = widgetOf(w->uiWindow);
  ASSERT_TRUE(waitShown(top));
  ASSERT_TRUE(waitShown(GTK_WIDGET(view)));
  // Where row 1's button is, once the view has laid its rows out and scrolled it into sight (the
  // columns are as wide as the widest cell they were told of).
  {
    GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
    gtk_tree_view_scroll_to_cell(view, path, gtk_tree_view_get_column(view, 2), FALSE, 0, 0);
    gtk_tree_path_free(path);
  }
  int x = 0, y = 0;
  ASSERT_TRUE(runUntil([&] {
    GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(view, path, gtk_tree_view_get_column(view, 2), &cell);
    gtk_tree_path_free(path);
    gtk_tree_view_convert_bin_window_to_widget_coords(view, cell.x + cell.width / 2,
                                                      cell.y + cell.height / 2, &x, &y);
    return cell.height > 0 && cell.width > 0 && x > 0 &&
           x < gtk_widget_get_allocated_width(GTK_WIDGET(view));
  }));
  ASSERT_TRUE(Xdotool()
                  .focus(top)
                  .then({"mousemove", "0", "0"})
                  .moveTo(GTK_WIDGET(view), x, y)
                  .click(1)
                  .run());
  EXPECT_TRUE(runUntil([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<int>{1});

  // Once its window is closed the calls change Rows and tell nothing.
  gtk_window_close(GTK_WINDOW(top));
  ASSERT_TRUE(runUntil([&] { return w->uiWindow == nullptr; }));
  EXPECT_EQ(t->UiTable, nullptr);
  EXPECT_EQ(t->N->uiControl, nullptr);
  t->Replace({{"after"}});
  EXPECT_EQ(t->Rows.size(), 1u);
}

// The menus made before a window with a menubar show in it; choosing an item calls its node;
// a menu made once a window shows them is refused in one line, and its node has no handle.
TEST_F(NodeInputsTest, MenusComeBeforeTheirWindowAndCallTheirItems) {
  Node* file = Root()->AddMenu("_File", Mnemonic::Yes);
  Node* open = file->AddMenuItem("_Open...", Mnemonic::Yes);
  Node* plain = file->AddMenuItem("Save_as");
  file->AddMenuSeparator();
  Node* quit = file->AddMenuQuitItem();
  Node* help = Root()->AddMenu("Help");
  Node* about = help->AddMenuAboutItem();
  std::vector<Node*> chosen;
  for (Node* item : {open, plain, about}) item->custom = [&](Node* n) { chosen.push_back(n); };
  EXPECT_EQ(open->GetText(), "_Open...");
  EXPECT_EQ(quit->GetText(), "_Quit");
  EXPECT_EQ(file->SetText("x"), Errc::NotSupported);

  Node* w = Root()->Window("With menus", Node::Menubar::Yes);
  GtkWidget* top = widgetOf(w->uiWindow);
  GtkWidget* bar = findWidget(top, GTK_TYPE_MENU_BAR);
  ASSERT_NE(bar, nullptr);
  const std::vector<GtkWidget*> titles = childrenOf(bar);
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(accessibleName(titles[0]), "File");
  EXPECT_EQ(accessibleName(titles[1]), "Help");
  GtkWidget* fileMenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[0]));
  const std::vector<GtkWidget*> items = childrenOf(fileMenu);
  ASSERT_EQ(items.size(), 5u);  // Open, Save_as, a separator, libui's separator, Quit
  EXPECT_EQ(accessibleName(items[1]), "Save_as") << "no mnemonic asked for";
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));

  // Alt+F opens File and O chooses Open..., by real keys.
  ASSERT_TRUE(waitShown(top));
  ASSERT_TRUE(Xdotool().focus(top).then({"key", "alt+f"}).run());
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(fileMenu) != FALSE; }));
  ASSERT_TRUE(Xdotool().then({"key", "o"}).run());
  EXPECT_TRUE(runUntil([&] { return chosen.size() == 1; }));
  EXPECT_EQ(chosen, std::vector<Node*>{open});
  gtk_menu_item_activate(
      GTK_MENU_ITEM(childrenOf(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[1])))[0]));
  EXPECT_EQ(chosen.back(), about);

  // Too late, and in the wrong place.
  Node* late = nullptr;
  Node* stray = nullptr;
  std::vector<std::string> lines;
  for (std::string& line : stderrLinesOf([&] {
         late = Root()->AddMenu("Late");
         stray = w->AddMenuItem("Stray");
       })) {
    if (line.rfind("gui: ", 0) == 0) lines.push_back(std::move(line));
  }
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "gui: AddMenu: the toolkit made no menu (menus are fixed once a window "
            "shows them) (" +
                late->id + " \"Late\")");
  EXPECT_EQ(lines[1], "gui: AddMenuItem: not in a menu (" + stray->id + " \"Stray\")");
  EXPECT_EQ(late->GetText(), "");
}

}  // namespace
}  // namespace panel::gui
