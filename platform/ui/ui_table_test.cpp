// Tables over a real GTK in a real X server (each case beside its own Xvfb, without a window
// manager): what the model's handler is asked and when, the rows the view keeps as the model
// tells of insertions and deletions, the user's edits, toggles and clicks by real X input, and
// what each cell renderer is told to show (read back from its properties).
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;
using namespace std::chrono_literals;

// ---- The model: rows of every kind of cell, and a record of what the table asked ----------

enum Column : int {
  kText,        // string
  kEditable,    // int: the text and the checkbox may be changed in this row
  kChecked,     // int
  kBackground,  // colour, NULL for the default
  kForeground,  // colour, NULL for the default
  kButton,      // string
  kClickable,   // int
  kProgress,    // int
  kImage,       // image
  kColumns,
};

constexpr std::array<uiTableValueType, kColumns> kTypes = {
    uiTableValueTypeString, uiTableValueTypeInt,   uiTableValueTypeInt,
    uiTableValueTypeColor,  uiTableValueTypeColor, uiTableValueTypeString,
    uiTableValueTypeInt,    uiTableValueTypeInt,   uiTableValueTypeImage,
};

using Rgba = std::array<double, 4>;

struct Row {
  std::string text;
  int editable = 0;
  int checked = 0;
  std::optional<Rgba> background;
  std::optional<Rgba> foreground;
  std::string button;
  int clickable = 0;
  int progress = 0;
};

// Row i as a new model makes it: every other row editable and clickable, every third checked,
// some with colours and some without.
Row makeRow(int i) {
  Row r;
  r.text = "row " + std::to_string(i);
  r.editable = i % 2 == 0 ? 1 : 0;
  r.checked = i % 3 == 0 ? 1 : 0;
  if (i % 4 == 1) r.background = Rgba{0.1 * (i % 10), 0.5, 0.25, 1.0};
  if (i % 5 == 2) r.foreground = Rgba{0.75, 0.125, 0.05 * (i % 20), 1.0};
  r.button = "press " + std::to_string(i);
  r.clickable = i % 2 == 0 ? 1 : 0;
  r.progress = (i * 7) % 101;
  return r;
}

// What SetCellValue was handed.
struct Change {
  int row;
  int column;
  bool null;
  uiTableValueType type;
  std::string text;
  int number;
};

struct TestModel {
  uiTableModelHandler handler;  // first: the handler pointer the table passes back is this
  std::vector<Row> rows;
  uiImage* image = nullptr;
  std::map<int, int> asked;  // row -> CellValue calls since the last clear
  std::vector<Change> changes;
  uiTableModel* model = nullptr;

  explicit TestModel(int n) : handler{numColumns, columnType, numRows, cellValue, setCellValue} {
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) rows.push_back(makeRow(i));
    image = uiNewImage(16, 16);
    for (int size : {16, 32}) {
      std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size * size * 4));
      for (std::size_t p = 0; p < pixels.size(); p += 4) {
        // Premultiplied: half-transparent red is (128, 0, 0, 128).
        pixels[p] = 128;
        pixels[p + 1] = 0;
        pixels[p + 2] = static_cast<std::uint8_t>(size);  // tells the two apart
        pixels[p + 3] = 128;
      }
      uiImageAppend(image, pixels.data(), size, size, size * 4);
    }
    model = uiNewTableModel(&handler);
  }
  ~TestModel() {
    uiFreeTableModel(model);
    uiFreeImage(image);
  }
  TestModel(const TestModel&) = delete;
  TestModel& operator=(const TestModel&) = delete;

  static TestModel* of(uiTableModelHandler* mh) { return reinterpret_cast<TestModel*>(mh); }

  static int numColumns(uiTableModelHandler*, uiTableModel*) { return kColumns; }
  static uiTableValueType columnType(uiTableModelHandler*, uiTableModel*, int column) {
    return kTypes.at(static_cast<std::size_t>(column));
  }
  static int numRows(uiTableModelHandler* mh, uiTableModel*) {
    return static_cast<int>(of(mh)->rows.size());
  }
  static uiTableValue* color(const std::optional<Rgba>& c) {
    return c ? uiNewTableValueColor((*c)[0], (*c)[1], (*c)[2], (*c)[3]) : nullptr;
  }
  static uiTableValue* cellValue(uiTableModelHandler* mh, uiTableModel*, int row, int column) {
    TestModel* self = of(mh);
    ++self->asked[row];
    const Row& r = self->rows.at(static_cast<std::size_t>(row));
    switch (column) {
      case kText:
        return uiNewTableValueString(r.text.c_str());
      case kEditable:
        return uiNewTableValueInt(r.editable);
      case kChecked:
        return uiNewTableValueInt(r.checked);
      case kBackground:
        return color(r.background);
      case kForeground:
        return color(r.foreground);
      case kButton:
        return uiNewTableValueString(r.button.c_str());
      case kClickable:
        return uiNewTableValueInt(r.clickable);
      case kProgress:
        return uiNewTableValueInt(r.progress);
      case kImage:
        return uiNewTableValueImage(self->image);
      default:
        ADD_FAILURE() << "asked for column " << column;
        return nullptr;
    }
  }
  // Records the change and makes it, as a program would.
  static void setCellValue(uiTableModelHandler* mh, uiTableModel*, int row, int column,
                           const uiTableValue* v) {
    TestModel* self = of(mh);
    Change c{row, column, v == nullptr, uiTableValueTypeString, "", 0};
    if (v != nullptr) {
      c.type = uiTableValueGetType(v);
      if (c.type == uiTableValueTypeString) c.text = uiTableValueString(v);
      if (c.type == uiTableValueTypeInt) c.number = uiTableValueInt(v);
    }
    self->changes.push_back(c);
    Row& r = self->rows.at(static_cast<std::size_t>(row));
    if (column == kText && v != nullptr) r.text = uiTableValueString(v);
    if (column == kChecked && v != nullptr) r.checked = uiTableValueInt(v);
  }

  // The rows asked since the last clear, first and last; {-1, -1} for none.
  std::pair<int, int> askedSpan() const {
    if (asked.empty()) return {-1, -1};
    return {asked.begin()->first, asked.rbegin()->first};
  }
};

// ---- A table in a window, on the screen -----------------------------------------------------

GtkTreeView* treeOf(uiTable* t) {
  return GTK_TREE_VIEW(gtk_bin_get_child(GTK_BIN(widgetOf(t))));
}

struct Shown {
  uiWindow* window = nullptr;
  uiTable* table = nullptr;
  GtkTreeView* tree = nullptr;
  int draws = 0;  // of the tree view, counted after GTK drew it

  ~Shown() {
    if (window != nullptr) uiControlDestroy(uiControl(window));
  }
};

// Appends one column of each kind, over the model's columns.
void appendEveryColumn(uiTable* t) {
  uiTableTextColumnOptionalParams colour{kForeground};
  uiTableAppendTextColumn(t, "Text", kText, kEditable, &colour);
  uiTableAppendCheckboxColumn(t, "Check", kChecked, kEditable);
  uiTableAppendButtonColumn(t, "Button", kButton, kClickable);
  uiTableAppendProgressBarColumn(t, "Progress", kProgress);
  uiTableAppendImageColumn(t, "Image", kImage);
  uiTableAppendImageTextColumn(t, "Image and text", kImage, kText, uiTableModelColumnNeverEditable,
                               nullptr);
  uiTableAppendCheckboxTextColumn(t, "Check and text", kChecked, uiTableModelColumnNeverEditable,
                                  kText, uiTableModelColumnNeverEditable, &colour);
}

// Runs what the loop has ready until nothing is (GTK's idle work included), for at most 10 s: a
// view that measured every row would take that long over 100,000, and what it asked then shows.
void settle() {
  (void)runUntil([] { return gtk_events_pending() == FALSE; });
}

// Makes a window of the table over m and shows it; true once GTK drew the table and nothing is
// left to run.
[[nodiscard]] bool show(Shown& s, TestModel& m, int width = 700, int height = 300) {
  uiTableParams params{m.model, kBackground};
  s.table = uiNewTable(&params);
  if (s.table == nullptr) return false;
  appendEveryColumn(s.table);
  s.window = uiNewWindow("Table", width, height, 0);
  uiWindowSetChild(s.window, uiControl(s.table));
  s.tree = treeOf(s.table);
  g_signal_connect_after(s.tree, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) {
                           ++*static_cast<int*>(d);
                           return FALSE;
                         }),
                         &s.draws);
  uiControlShow(uiControl(s.window));
  if (!runUntil([&] { return s.draws > 0; })) return false;
  settle();
  return true;
}

// Runs the loop until GTK drew the table again after `before` draws and had nothing left to do.
[[nodiscard]] bool drawnAgain(Shown& s, int before) {
  if (!runUntil([&] { return s.draws > before; })) return false;
  settle();
  return true;
}

std::pair<int, int> visibleRange(GtkTreeView* tv) {
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  if (!gtk_tree_view_get_visible_range(tv, &start, &end)) return {-1, -1};
  const std::pair<int, int> range{gtk_tree_path_get_indices(start)[0],
                                  gtk_tree_path_get_indices(end)[0]};
  gtk_tree_path_free(start);
  gtk_tree_path_free(end);
  return range;
}

// Where the middle of (row, column) is, in the tree view's own coordinates.
std::pair<int, int> cellMiddle(GtkTreeView* tv, int row, int column) {
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  GdkRectangle area{};
  gtk_tree_view_get_cell_area(tv, path, gtk_tree_view_get_column(tv, column), &area);
  gtk_tree_path_free(path);
  int x = 0;
  int y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(tv, area.x + area.width / 2,
                                                    area.y + area.height / 2, &x, &y);
  return {x, y};
}

[[nodiscard]] bool clickCell(GtkTreeView* tv, int row, int column) {
  const auto [x, y] = cellMiddle(tv, row, column);
  return Xdotool().focus(GTK_WIDGET(tv)).moveTo(GTK_WIDGET(tv), x, y).click(1).run();
}

int cursorRow(GtkTreeView* tv) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(tv, &path, nullptr);
  const int row = path != nullptr ? gtk_tree_path_get_indices(path)[0] : -1;
  if (path != nullptr) gtk_tree_path_free(path);
  return row;
}

// The renderers of a column, after GTK set them up for `row` as it does to draw it.
std::vector<GtkCellRenderer*> renderersFor(GtkTreeView* tv, int column, int row) {
  GtkTreeViewColumn* c = gtk_tree_view_get_column(tv, column);
  GtkTreeModel* model = gtk_tree_view_get_model(tv);
  GtkTreeIter iter{};
  GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
  const bool found = gtk_tree_model_get_iter(model, &iter, path) != FALSE;
  gtk_tree_path_free(path);
  EXPECT_TRUE(found) << "row " << row;
  if (!found) return {};
  gtk_tree_view_column_cell_set_cell_data(c, model, &iter, FALSE, FALSE);
  std::vector<GtkCellRenderer*> out;
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(c));
  for (GList* l = cells; l != nullptr; l = l->next) out.push_back(GTK_CELL_RENDERER(l->data));
  g_list_free(cells);
  return out;
}

std::string stringProperty(gpointer object, const char* name) {
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string s = value != nullptr ? value : "";
  g_free(value);
  return s;
}

bool boolProperty(gpointer object, const char* name) {
  gboolean value = FALSE;
  g_object_get(object, name, &value, nullptr);
  return value != FALSE;
}

int intProperty(gpointer object, const char* name) {
  gint value = 0;
  g_object_get(object, name, &value, nullptr);
  return value;
}

// A colour property, or nothing where its "-set" property says it is not set.
std::optional<Rgba> colorProperty(gpointer object, const char* name, const char* setName) {
  if (!boolProperty(object, setName)) return std::nullopt;
  GdkRGBA* rgba = nullptr;
  g_object_get(object, name, &rgba, nullptr);
  if (rgba == nullptr) return std::nullopt;
  const Rgba out{rgba->red, rgba->green, rgba->blue, rgba->alpha};
  gdk_rgba_free(rgba);
  return out;
}

// The row count the view itself keeps: the last row it has an area for.
int viewRows(GtkTreeView* tv) {
  int n = 0;
  for (;;) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(n, -1);
    GdkRectangle area{};
    gtk_tree_view_get_background_area(tv, path, nullptr, &area);
    gtk_tree_path_free(path);
    if (area.height == 0) return n;
    ++n;
  }
}

// ---- The fixture ------------------------------------------------------------------------------

class Table : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logged_.takeAll();
  }
  void TearDown() override {
    for (const GLibMessages::Message& m : logged_.takeAll())
      ADD_FAILURE() << m.domain << ": " << m.text;
  }
  std::vector<std::string> takeMisuses() { return logged_.takeMisuses(); }

 private:
  GLibMessages logged_;
};

// ---- What the handler is asked ----------------------------------------------------------------

// Rows asked lie within the rows on the screen, give or take this many (GTK draws rows that are
// partly visible).
constexpr int kMargin = 3;

// What the handler was asked since the last clear: the rows within [low, high] (give or take
// kMargin), each a bounded number of times, and at most one row besides. That one is GTK's
// measure of a row for the height of all (fixed-height mode measures the row at the root of its
// tree of rows, row 32767 of 100,000).
void expectOnlyShownRowsAsked(const TestModel& m, int low, int high) {
  ASSERT_FALSE(m.asked.empty());
  std::vector<int> outside;
  for (const auto& [row, calls] : m.asked) {
    if (row < low - kMargin || row > high + kMargin) outside.push_back(row);
    // Every part asks for its values and the row's background once each time GTK sets the row
    // up, and GTK sets a row up a few times for one draw.
    EXPECT_LE(calls, 30 * kColumns) << "row " << row;
  }
  EXPECT_LE(outside.size(), 1u) << "rows shown " << low << ".." << high << ", asked "
                                << m.askedSpan().first << ".." << m.askedSpan().second << ", "
                                << outside.size() << " of them outside, the first "
                                << outside.front();
}

TEST_F(Table, OnlyTheRowsOnTheScreenAreAskedFor) {
  // Scrolling jumps, as it does for a user who turned animations off: with animations, every
  // frame of the move draws (and asks for) the rows it passes.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  constexpr int kRows = 100000;
  TestModel m(kRows);
  Shown s;
  ASSERT_TRUE(show(s, m));
  GtkTreeView* tv = s.tree;
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(tv), nullptr), kRows);
  EXPECT_EQ(viewRows(tv), kRows);

  // First show: the top rows only.
  std::pair<int, int> shown = visibleRange(tv);
  ASSERT_EQ(shown.first, 0);
  ASSERT_GT(shown.second, 2);
  ASSERT_LT(shown.second, 100);
  {
    SCOPED_TRACE("first show");
    expectOnlyShownRowsAsked(m, shown.first, shown.second);
  }

  // Page down twice, by the keyboard: the cursor goes to the page's last row, then the view
  // scrolls a page on.
  ASSERT_TRUE(focusOn(GTK_WIDGET(tv)));
  settle();
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE(press == 0 ? "first Page_Down" : "second Page_Down");
    m.asked.clear();
    const int cursor = cursorRow(tv);
    const int before = s.draws;
    ASSERT_TRUE(Xdotool().focus(GTK_WIDGET(tv)).then({"key", "Page_Down"}).run());
    ASSERT_TRUE(runUntil([&] {
      const auto [first, last] = visibleRange(tv);
      return cursorRow(tv) > cursor && first <= cursorRow(tv) && cursorRow(tv) <= last;
    }));
    ASSERT_TRUE(drawnAgain(s, before));
    const std::pair<int, int> now = visibleRange(tv);
    expectOnlyShownRowsAsked(m, std::min(shown.first, now.first),
                             std::max(shown.second, now.second));
    shown = now;
  }
  ASSERT_GT(shown.first, 0);

  // To the end: the last rows, and none of those in between.
  m.asked.clear();
  int before = s.draws;
  ASSERT_TRUE(Xdotool().focus(GTK_WIDGET(tv)).then({"key", "End"}).run());
  ASSERT_TRUE(runUntil([&] { return visibleRange(tv).second == kRows - 1; }));
  ASSERT_TRUE(drawnAgain(s, before));
  const std::pair<int, int> end = visibleRange(tv);
  {
    SCOPED_TRACE("after End");
    std::map<int, int> atEnd;
    std::map<int, int> elsewhere;
    for (const auto& [row, calls] : m.asked)
      (row >= end.first - kMargin ? atEnd : elsewhere)[row] = calls;
    EXPECT_FALSE(atEnd.empty());
    // The page left is redrawn (its cursor row unmarked) at most.
    for (const auto& [row, calls] : elsewhere)
      EXPECT_TRUE(row >= shown.first - kMargin && row <= shown.second + kMargin)
          << "row " << row << " of " << elsewhere.size() << " asked outside both pages";
  }

  // A row changed on the screen: that row, and no other.
  const int changed = (end.first + end.second) / 2;
  m.rows[changed].text = "changed";
  settle();
  m.asked.clear();
  before = s.draws;
  uiTableModelRowChanged(m.model, changed);
  ASSERT_TRUE(drawnAgain(s, before));
  ASSERT_EQ(m.asked.size(), 1u) << "first asked " << m.askedSpan().first << ", last "
                                << m.askedSpan().second;
  EXPECT_EQ(m.asked.begin()->first, changed);
  EXPECT_EQ(stringProperty(renderersFor(tv, 0, changed).at(0), "text"), "changed");

  // A row changed off the screen, and never shown: nothing is asked. (GTK's accessible object of
  // the view keeps the cells that had the focus, and asks for theirs when they change.)
  m.asked.clear();
  uiTableModelRowChanged(m.model, kRows / 2);
  settle();
  EXPECT_TRUE(m.asked.empty());
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Rows inserted and deleted ------------------------------------------------------------

TEST_F(Table, InsertionsAndDeletionsKeepEveryViewInStep) {
  TestModel m(40);
  Shown s;
  ASSERT_TRUE(show(s, m));
  // A second table over the same model, never shown: it follows as well.
  uiTableParams params{m.model, -1};
  uiTable* other = uiNewTable(&params);
  uiTableAppendTextColumn(other, "Text", kText, uiTableModelColumnNeverEditable, nullptr);
  GtkTreeView* views[] = {s.tree, treeOf(other)};

  struct Step {
    const char* name;
    bool insert;
    int at;  // -1: the end
  };
  const Step steps[] = {
      {"insert at the top", true, 0},          {"insert in the middle", true, 7},
      {"insert at the end", true, -1},         {"delete at the top", false, 0},
      {"delete in the middle", false, 5},      {"delete the last", false, -1},
      {"insert before the selected", true, 9}, {"delete before the selected", false, 3},
  };
  // The selected row moves with the rows before it: GTK keeps it by the signals' paths.
  GtkTreeSelection* selection = gtk_tree_view_get_selection(s.tree);
  int selected = 12;
  {
    GtkTreePath* p = gtk_tree_path_new_from_indices(selected, -1);
    gtk_tree_selection_select_path(selection, p);
    gtk_tree_path_free(p);
  }
  int serial = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const int n = static_cast<int>(m.rows.size());
    if (step.insert) {
      const int at = step.at < 0 ? n : step.at;
      Row r = makeRow(0);
      r.text = "new " + std::to_string(++serial);
      m.rows.insert(m.rows.begin() + at, r);
      uiTableModelRowInserted(m.model, at);
      if (at <= selected) ++selected;
    } else {
      const int at = step.at < 0 ? n - 1 : step.at;
      m.rows.erase(m.rows.begin() + at);
      uiTableModelRowDeleted(m.model, at);
      if (at < selected) --selected;
    }
    runPending();
    const int rows = static_cast<int>(m.rows.size());
    for (GtkTreeView* tv : views) {
      EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(tv), nullptr), rows);
      EXPECT_EQ(viewRows(tv), rows);
    }
    // What each row shows is its model row's, read through the view's column.
    for (int row : {0, 1, selected, rows - 2, rows - 1})
      EXPECT_EQ(stringProperty(renderersFor(s.tree, 0, row).at(0), "text"),
                m.rows[static_cast<std::size_t>(row)].text)
          << "row " << row;
    GtkTreeModel* model = nullptr;
    GList* paths = gtk_tree_selection_get_selected_rows(selection, &model);
    ASSERT_EQ(g_list_length(paths), 1u);
    EXPECT_EQ(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(paths->data))[0], selected);
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  }
  // The new rows are drawn.
  const int before = s.draws;
  m.asked.clear();
  m.rows.insert(m.rows.begin(), makeRow(99));
  uiTableModelRowInserted(m.model, 0);
  ASSERT_TRUE(drawnAgain(s, before));
  EXPECT_TRUE(m.asked.contains(0));
  EXPECT_TRUE(takeMisuses().empty());

  // Indices past the rows are refused, and change nothing.
  const int rows = static_cast<int>(m.rows.size());
  uiTableModelRowInserted(m.model, rows + 1);
  uiTableModelRowInserted(m.model, -1);
  uiTableModelRowDeleted(m.model, rows);
  uiTableModelRowChanged(m.model, rows);
  uiTableModelRowChanged(m.model, -1);
  EXPECT_EQ(takeMisuses().size(), 5u);
  EXPECT_EQ(viewRows(s.tree), rows);
  uiControlDestroy(uiControl(other));
}

// ---- The user's changes, by real input ------------------------------------------------------

TEST_F(Table, EditingATextCellHandsTheNewTextToTheModel) {
  TestModel m(30);
  Shown s;
  ASSERT_TRUE(show(s, m));
  GtkTreeView* tv = s.tree;
  // Editable rows say so to their renderer; the others do not.
  EXPECT_TRUE(boolProperty(renderersFor(tv, 0, 4).at(0), "editable"));
  EXPECT_FALSE(boolProperty(renderersFor(tv, 0, 5).at(0), "editable"));

  const int row = 4;
  ASSERT_TRUE(clickCell(tv, row, 0));
  ASSERT_TRUE(runUntil([&] { return cursorRow(tv) == row; }));
  // Enter starts editing the cell under the cursor: GTK puts an entry over it.
  ASSERT_TRUE(Xdotool().focus(GTK_WIDGET(tv)).then({"key", "Return"}).run());
  GtkWidget* entry = nullptr;
  ASSERT_TRUE(runUntil([&] {
    entry = findWidget(GTK_WIDGET(tv), GTK_TYPE_ENTRY);
    return entry != nullptr && gtk_widget_has_focus(entry);
  }));
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(entry))), "row 4");
  // The old text is selected: typing replaces it. (The window keeps the X focus: setting it
  // again would take the focus from the entry for a moment, which ends the edit unsaved.)
  // xdotool's type takes every word after it as text: Return is a run of its own.
  ASSERT_TRUE(Xdotool().type("Edited 7", 30).run());
  ASSERT_TRUE(Xdotool().then({"key", "Return"}).run());
  ASSERT_TRUE(runUntil([&] { return !m.changes.empty(); }));
  ASSERT_EQ(m.changes.size(), 1u);
  const Change& c = m.changes[0];
  EXPECT_EQ(c.row, row);
  EXPECT_EQ(c.column, kText);
  EXPECT_FALSE(c.null);
  EXPECT_EQ(c.type, uiTableValueTypeString);
  EXPECT_EQ(c.text, "Edited 7");
  // The table shows what the model now says.
  EXPECT_EQ(stringProperty(renderersFor(tv, 0, row).at(0), "text"), "Edited 7");
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Table, ACheckboxClickTogglesThroughTheModel) {
  TestModel m(30);
  Shown s;
  ASSERT_TRUE(show(s, m));
  GtkTreeView* tv = s.tree;
  constexpr int kCheckColumn = 1;
  // Rows 0, 2 and 4 may be toggled, row 1 not; 0 is checked, 2 and 4 are not.
  EXPECT_TRUE(boolProperty(renderersFor(tv, kCheckColumn, 2).at(0), "activatable"));
  EXPECT_FALSE(boolProperty(renderersFor(tv, kCheckColumn, 1).at(0), "activatable"));
  EXPECT_TRUE(boolProperty(renderersFor(tv, kCheckColumn, 0).at(0), "active"));
  EXPECT_FALSE(boolProperty(renderersFor(tv, kCheckColumn, 2).at(0), "active"));
  // Row 1 first: it must be passed over, so the first change seen is row 0's.
  for (int row : {1, 0, 2}) ASSERT_TRUE(clickCell(tv, row, kCheckColumn)) << row;
  ASSERT_TRUE(runUntil([&] { return m.changes.size() >= 2; }));
  runPending();
  ASSERT_EQ(m.changes.size(), 2u);
  const struct {
    int row;
    int state;
  } expected[] = {{0, 0}, {2, 1}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.changes[i].row, expected[i].row);
    EXPECT_EQ(m.changes[i].column, kChecked);
    EXPECT_EQ(m.changes[i].type, uiTableValueTypeInt);
    EXPECT_FALSE(m.changes[i].null);
    EXPECT_EQ(m.changes[i].number, expected[i].state);
  }
  EXPECT_FALSE(boolProperty(renderersFor(tv, kCheckColumn, 0).at(0), "active"));
  EXPECT_TRUE(boolProperty(renderersFor(tv, kCheckColumn, 2).at(0), "active"));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Table, AButtonClickHandsNullToTheModel) {
  TestModel m(30);
  Shown s;
  ASSERT_TRUE(show(s, m, 700, 500));  // rows 0 to 8 in sight
  GtkTreeView* tv = s.tree;
  constexpr int kButtonColumn = 2;
  GtkCellRenderer* button = renderersFor(tv, kButtonColumn, 3).at(0);
  EXPECT_EQ(stringProperty(button, "text"), "press 3");
  EXPECT_FALSE(boolProperty(button, "sensitive"));  // row 3 is not clickable
  EXPECT_TRUE(boolProperty(renderersFor(tv, kButtonColumn, 6).at(0), "sensitive"));
  // The rows are tall enough for a button: its text and the frame around it, as the text
  // alone asks for less.
  {
    gint textHeight = 0;
    GtkCellRenderer* plain = gtk_cell_renderer_text_new();
    g_object_ref_sink(plain);
    g_object_set(plain, "text", "press 3", nullptr);
    gtk_cell_renderer_get_preferred_height(plain, GTK_WIDGET(tv), nullptr, &textHeight);
    g_object_unref(plain);
    GtkTreePath* path = gtk_tree_path_new_from_indices(3, -1);
    GdkRectangle cell{};
    gtk_tree_view_get_background_area(tv, path, gtk_tree_view_get_column(tv, kButtonColumn), &cell);
    gtk_tree_path_free(path);
    EXPECT_GE(cell.height, textHeight + 8) << "the button's frame is cut off";
  }
  // Row 3 first: not clickable, so the first change seen is row 6's.
  for (int row : {3, 6, 8}) ASSERT_TRUE(clickCell(tv, row, kButtonColumn)) << row;
  ASSERT_TRUE(runUntil([&] { return m.changes.size() >= 2; }));
  runPending();
  ASSERT_EQ(m.changes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(m.changes[i].row, i == 0 ? 6 : 8);
    EXPECT_EQ(m.changes[i].column, kButton);
    EXPECT_TRUE(m.changes[i].null);
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- What the renderers are told --------------------------------------------------------------

TEST_F(Table, RowBackgroundsAndTextColoursComeFromTheirColumns) {
  TestModel m(30);
  Shown s;
  ASSERT_TRUE(show(s, m));
  GtkTreeView* tv = s.tree;
  const int columns = static_cast<int>(gtk_tree_view_get_n_columns(tv));
  ASSERT_EQ(columns, 7);
  // Rows 1 and 5 have a background, 2 and 7 a text colour; the others none (NULL).
  for (int row : {0, 1, 2, 3, 5, 7}) {
    SCOPED_TRACE(row);
    const Row& r = m.rows[static_cast<std::size_t>(row)];
    for (int column = 0; column < columns; ++column) {
      for (GtkCellRenderer* cell : renderersFor(tv, column, row)) {
        EXPECT_EQ(colorProperty(cell, "cell-background-rgba", "cell-background-set"), r.background)
            << "column " << column << ", " << G_OBJECT_TYPE_NAME(cell);
      }
    }
    // The text column (0) and the checkbox-text column (6) colour their text.
    EXPECT_EQ(colorProperty(renderersFor(tv, 0, row).at(0), "foreground-rgba", "foreground-set"),
              r.foreground);
    EXPECT_EQ(colorProperty(renderersFor(tv, 6, row).at(1), "foreground-rgba", "foreground-set"),
              r.foreground);
    // The image-text column has no colour column: its text keeps the default.
    EXPECT_EQ(colorProperty(renderersFor(tv, 5, row).at(1), "foreground-rgba", "foreground-set"),
              std::nullopt);
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Table, ImagesProgressAndTextsReachTheirRenderers) {
  TestModel m(30);
  m.rows[4].progress = -1;   // activity
  m.rows[5].progress = 250;  // beyond 100
  Shown s;
  ASSERT_TRUE(show(s, m));
  GtkTreeView* tv = s.tree;
  // The image: its 16-pixel representation at scale 1, drawn at 16x16.
  for (int column : {4, 5}) {
    SCOPED_TRACE(column);
    GtkCellRenderer* pixbuf = renderersFor(tv, column, 2).at(0);
    ASSERT_TRUE(GTK_IS_CELL_RENDERER_PIXBUF(pixbuf));
    cairo_surface_t* surface = nullptr;
    g_object_get(pixbuf, "surface", &surface, nullptr);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(surface), 16);
    std::uint32_t pixel = 0;
    cairo_surface_flush(surface);
    std::memcpy(&pixel, cairo_image_surface_get_data(surface), sizeof pixel);
    EXPECT_EQ(pixel, 0x80800010u);  // premultiplied ARGB of (128, 0, 16, 128)
    cairo_surface_destroy(surface);
  }
  EXPECT_EQ(stringProperty(renderersFor(tv, 5, 2).at(1), "text"), "row 2");
  EXPECT_EQ(stringProperty(renderersFor(tv, 6, 2).at(1), "text"), "row 2");
  EXPECT_TRUE(boolProperty(renderersFor(tv, 6, 3).at(0), "active"));
  // Progress: the value, clamped to 100; -1 is activity, whose pulse moves on by itself.
  EXPECT_EQ(intProperty(renderersFor(tv, 3, 2).at(0), "value"), 14);
  EXPECT_EQ(intProperty(renderersFor(tv, 3, 2).at(0), "pulse"), -1);
  EXPECT_EQ(intProperty(renderersFor(tv, 3, 5).at(0), "value"), 100);
  const int pulse = intProperty(renderersFor(tv, 3, 4).at(0), "pulse");
  EXPECT_GE(pulse, 0);
  ASSERT_TRUE(runUntil([&] { return intProperty(renderersFor(tv, 3, 4).at(0), "pulse") > pulse; }));
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Values, and misuse -------------------------------------------------------------------

// The pixels `text` takes in the view's font.
int textWidth(GtkTreeView* tv, const std::string& text) {
  PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(tv), text.c_str());
  int width = 0;
  pango_layout_get_pixel_size(layout, &width, nullptr);
  g_object_unref(layout);
  return width;
}

// A table in a box that does not stretch it is as tall as its few rows; with its columns set to
// fit, a column is as wide as its widest row, told of or there before, and never narrower than
// its title; unset, a row told of later does not widen it.
TEST_F(Table, AShortTableShowsEveryRowAndFittedColumnsEveryCell) {
  TestModel m(3);
  m.rows[2].text = std::string(60, 'W');
  uiTableParams params{m.model, kBackground};
  Shown s;
  s.table = uiNewTable(&params);
  ASSERT_NE(s.table, nullptr);
  appendEveryColumn(s.table);
  uiBox* box = uiNewVerticalBox();
  uiBoxAppend(box, uiControl(s.table), 0);
  uiBoxAppend(box, uiControl(uiNewLabel("below the table")), 0);
  s.window = uiNewWindow("Short table", 1200, 600, 0);
  uiWindowSetChild(s.window, uiControl(box));
  s.tree = treeOf(s.table);
  uiControlShow(uiControl(s.window));
  ASSERT_TRUE(waitShown(GTK_WIDGET(s.tree)));
  settle();
  GtkTreeView* tv = s.tree;
  {
    // The last row whole in sight, not just its top.
    GdkRectangle visible{};
    gtk_tree_view_get_visible_rect(tv, &visible);
    GtkTreePath* last = gtk_tree_path_new_from_indices(2, -1);
    GdkRectangle row{};
    gtk_tree_view_get_background_area(tv, last, nullptr, &row);
    gtk_tree_path_free(last);
    int bottom = 0;
    gtk_tree_view_convert_bin_window_to_tree_coords(tv, 0, row.y + row.height, nullptr, &bottom);
    EXPECT_LE(bottom, visible.y + visible.height) << "the last row is cut off below";
  }
  GtkTreeViewColumn* text = gtk_tree_view_get_column(tv, 0);
  EXPECT_LT(gtk_tree_view_column_get_width(text), textWidth(tv, m.rows[2].text))
      << "a column sized for its first row";

  // What the column is set to is known at once; the view takes it at its next layout.
  const auto fixedWidth = [&](GtkTreeViewColumn* c) {
    return gtk_tree_view_column_get_fixed_width(c);
  };
  uiTableSetColumnsFitRows(s.table, 1);
  EXPECT_GE(fixedWidth(text), textWidth(tv, m.rows[2].text));
  EXPECT_TRUE(runUntil([&] {
    return gtk_tree_view_column_get_width(text) >= textWidth(tv, m.rows[2].text);
  })) << "the view kept the column's old width";
  GtkTreeViewColumn* check = gtk_tree_view_get_column(tv, 1);
  GtkWidget* title = gtk_tree_view_column_get_button(check);
  int titleWidth = 0;
  gtk_widget_get_preferred_width(title, nullptr, &titleWidth);
  EXPECT_GE(gtk_tree_view_column_get_width(check), titleWidth) << "narrower than its title";

  m.rows[1].text = std::string(90, 'W');
  uiTableModelRowChanged(m.model, 1);
  EXPECT_GE(fixedWidth(text), textWidth(tv, m.rows[1].text));
  m.rows.push_back(makeRow(3));
  m.rows[3].text = std::string(120, 'W');
  uiTableModelRowInserted(m.model, 3);
  EXPECT_GE(fixedWidth(text), textWidth(tv, m.rows[3].text));

  uiTableSetColumnsFitRows(s.table, 0);
  const int fitted = fixedWidth(text);
  m.rows[0].text = std::string(200, 'W');
  uiTableModelRowChanged(m.model, 0);
  EXPECT_EQ(fixedWidth(text), fitted);
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Table, ValuesKeepWhatTheyWereMadeWith) {
  uiTableValue* s = uiNewTableValueString("text ✓");
  uiTableValue* i = uiNewTableValueInt(-42);
  uiTableValue* c = uiNewTableValueColor(0.25, 0.5, 0.75, 1.0);
  uiImage* img = uiNewImage(8, 8);
  uiTableValue* im = uiNewTableValueImage(img);
  EXPECT_EQ(uiTableValueGetType(s), uiTableValueTypeString);
  EXPECT_STREQ(uiTableValueString(s), "text ✓");
  EXPECT_EQ(uiTableValueGetType(i), uiTableValueTypeInt);
  EXPECT_EQ(uiTableValueInt(i), -42);
  EXPECT_EQ(uiTableValueGetType(c), uiTableValueTypeColor);
  double r = 0, g = 0, b = 0, a = 0;
  uiTableValueColor(c, &r, &g, &b, &a);
  EXPECT_EQ((Rgba{r, g, b, a}), (Rgba{0.25, 0.5, 0.75, 1.0}));
  EXPECT_EQ(uiTableValueGetType(im), uiTableValueTypeImage);
  EXPECT_EQ(uiTableValueImage(im), img);
  EXPECT_TRUE(takeMisuses().empty());
  // Asking a value for another type is reported, and answers nothing.
  EXPECT_EQ(uiTableValueString(i), nullptr);
  EXPECT_EQ(uiTableValueInt(s), 0);
  EXPECT_EQ(uiTableValueImage(c), nullptr);
  uiTableValueColor(s, &r, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(takeMisuses().size(), 4u);
  for (uiTableValue* v : {s, i, c, im}) uiFreeTableValue(v);
  uiFreeTableValue(nullptr);
  uiFreeImage(img);
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Table, MisuseIsReportedAndIgnored) {
  TestModel m(5);
  uiTableParams params{m.model, -1};
  uiTable* t = uiNewTable(&params);
  ASSERT_NE(t, nullptr);
  GtkTreeView* tv = treeOf(t);
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;
  };
  uiTableParams badBackground{m.model, kText};
  uiTableTextColumnOptionalParams badColour{kText};
  const std::vector<Case> cases = {
      {"no parameters", [] { EXPECT_EQ(uiNewTable(nullptr), nullptr); }, "uiNewTable"},
      {"no model",
       [] {
         uiTableParams p{nullptr, -1};
         EXPECT_EQ(uiNewTable(&p), nullptr);
       },
       "uiNewTable"},
      {"a background column that is no colour",
       [&] { EXPECT_EQ(uiNewTable(&badBackground), nullptr); }, "uiNewTable"},
      {"a text column out of range",
       [&] { uiTableAppendTextColumn(t, "x", kColumns, -1, nullptr); }, "uiTableAppendTextColumn"},
      {"a text column of ints", [&] { uiTableAppendTextColumn(t, "x", kChecked, -1, nullptr); },
       "uiTableAppendTextColumn"},
      {"an editable column of strings",
       [&] { uiTableAppendTextColumn(t, "x", kText, kText, nullptr); }, "uiTableAppendTextColumn"},
      {"a colour column of strings",
       [&] { uiTableAppendTextColumn(t, "x", kText, -1, &badColour); }, "uiTableAppendTextColumn"},
      {"an image column of strings", [&] { uiTableAppendImageColumn(t, "x", kText); },
       "uiTableAppendImageColumn"},
      {"a checkbox column of colours",
       [&] { uiTableAppendCheckboxColumn(t, "x", kBackground, -1); },
       "uiTableAppendCheckboxColumn"},
      {"a progress column of strings", [&] { uiTableAppendProgressBarColumn(t, "x", kText); },
       "uiTableAppendProgressBarColumn"},
      {"a button column of ints", [&] { uiTableAppendButtonColumn(t, "x", kChecked, -2); },
       "uiTableAppendButtonColumn"},
      {"a column on something else",
       [&] { uiTableAppendTextColumn(reinterpret_cast<uiTable*>(m.model), "x", 0, -1, nullptr); },
       "uiTableAppendTextColumn"},
      {"a handler without functions",
       [] {
         uiTableModelHandler empty{};
         EXPECT_EQ(uiNewTableModel(&empty), nullptr);
       },
       "uiNewTableModel"},
      {"freeing a model a table uses", [&] { uiFreeTableModel(m.model); }, "uiFreeTableModel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    EXPECT_EQ(gtk_tree_view_get_n_columns(tv), 0u);
  }
  uiControlDestroy(uiControl(t));
  EXPECT_TRUE(takeMisuses().empty());
  // Once its table is gone, the model may be freed (by TestModel's destructor).
}

TEST_F(Table, AValueOfTheWrongTypeIsReportedAndShownEmpty) {
  struct Wrong {
    uiTableModelHandler handler;
    static int columns(uiTableModelHandler*, uiTableModel*) { return 1; }
    static uiTableValueType type(uiTableModelHandler*, uiTableModel*, int) {
      return uiTableValueTypeString;
    }
    static int rows(uiTableModelHandler*, uiTableModel*) { return 3; }
    static uiTableValue* value(uiTableModelHandler*, uiTableModel*, int row, int) {
      return row == 1 ? uiNewTableValueInt(5) : uiNewTableValueString("fine");
    }
    static void set(uiTableModelHandler*, uiTableModel*, int, int, const uiTableValue*) {}
  } wrong{{Wrong::columns, Wrong::type, Wrong::rows, Wrong::value, Wrong::set}};
  uiTableModel* model = uiNewTableModel(&wrong.handler);
  uiTableParams params{model, -1};
  uiTable* t = uiNewTable(&params);
  uiTableAppendTextColumn(t, "Text", 0, uiTableModelColumnNeverEditable, nullptr);
  EXPECT_EQ(stringProperty(renderersFor(treeOf(t), 0, 0).at(0), "text"), "fine");
  EXPECT_TRUE(takeMisuses().empty());
  EXPECT_EQ(stringProperty(renderersFor(treeOf(t), 0, 1).at(0), "text"), "");
  const std::vector<std::string> misuses = takeMisuses();
  ASSERT_EQ(misuses.size(), 1u);
  EXPECT_EQ(misuses[0].rfind("uiTableModelHandler.CellValue: ", 0), 0u) << misuses[0];
  uiControlDestroy(uiControl(t));
  uiFreeTableModel(model);
  EXPECT_TRUE(takeMisuses().empty());
}

}  // namespace
