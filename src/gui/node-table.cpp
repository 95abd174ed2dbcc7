// Tables of rows the caller keeps (AddTable): a model handler that reads GuiTable::Rows, and the
// calls that tell the view what changed.
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"

namespace panel::gui {

namespace internal {

// The model handler of a GuiTable. The model hands the handler back to each callback, so the
// handler comes first and the source is found from it.
//
// `shown` is the row count the view was told of: the view must never be told a count that its
// insertions and deletions do not add up to, so NumRows answers it, not Rows.size(), and a row
// the view asks for that Rows does not hold (changed without telling the view yet) is empty.
struct TableSource {
  ::uiTableModelHandler handler;
  GuiTable* table = nullptr;
  int shown = 0;
  bool fitting = false;  // the columns fit the rows told of (uiTableSetColumnsFitRows)
};
static_assert(std::is_standard_layout_v<TableSource>);

}  // namespace internal

using internal::asControl;
using internal::Kind;
using internal::stateOf;
using internal::TableSource;
using internal::toolkitText;

namespace {

TableSource* sourceOf(::uiTableModelHandler* h) {
  return reinterpret_cast<TableSource*>(h);
}

int textColumns(const GuiTable& t) {
  return static_cast<int>(t.Columns.size());
}

int numColumns(::uiTableModelHandler* h, ::uiTableModel*) {
  const GuiTable& t = *sourceOf(h)->table;
  return textColumns(t) + (t.Button.empty() ? 0 : 1);
}

uiTableValueType columnType(::uiTableModelHandler*, ::uiTableModel*, int) {
  return uiTableValueTypeString;
}

int numRows(::uiTableModelHandler* h, ::uiTableModel*) {
  return sourceOf(h)->shown;
}

::uiTableValue* cellValue(::uiTableModelHandler* h, ::uiTableModel*, int row, int column) {
  const GuiTable& t = *sourceOf(h)->table;
  if (column >= textColumns(t)) return uiNewTableValueString(toolkitText(t.Button).c_str());
  std::string text;
  if (row >= 0 && static_cast<std::size_t>(row) < t.Rows.size()) {
    const std::vector<std::string>& cells = t.Rows[static_cast<std::size_t>(row)];
    if (column >= 0 && static_cast<std::size_t>(column) < cells.size())
      text = toolkitText(cells[static_cast<std::size_t>(column)]);
  }
  return uiNewTableValueString(text.c_str());
}

// Only the button column is ever changed by the user: a click.
void setCellValue(::uiTableModelHandler* h, ::uiTableModel*, int row, int column,
                  const ::uiTableValue*) {
  GuiTable& t = *sourceOf(h)->table;
  if (column < textColumns(t)) return;
  internal::callStored("OnButton", t.OnButton, [row](auto& onButton) { onButton(row); });
}

// The source behind t while its model is there (the toolkit made it); null otherwise.
TableSource* liveSource(const GuiTable& t) {
  if (t.UiModel == nullptr || t.N == nullptr) return nullptr;
  return internal::stateIf(t.N).source;
}

// The columns fit the rows while the table has few enough to measure as they come (a row's
// measure costs about 23 us here: 2,000 rows about 50 ms); past that they keep the widths they
// have, and a table of 100,000 rows is filled in about 120 ms instead of 2.5 s.
constexpr int kFitRows = 2000;

// Fitting on or off for a table about to have `rows` rows.
void fitFor(const GuiTable& t, TableSource& s, std::size_t rows) {
  const bool fit = rows <= static_cast<std::size_t>(kFitRows);
  if (fit == s.fitting || t.UiTable == nullptr) return;
  s.fitting = fit;
  uiTableSetColumnsFitRows(t.UiTable, fit ? 1 : 0);
}

// A call about a row the view was never told of (or made out of order): ignored, and said in
// one line, as a fault of the program's.
void refuse(const GuiTable& t, std::string_view op, std::size_t row, int shown) {
  internal::fail(op, t.N,
                 "row " + std::to_string(row) + " is out of the " + std::to_string(shown) +
                     " rows the table shows");
}

}  // namespace

GuiTable* Node::AddTable(std::string_view name, std::vector<std::string> columns,
                         std::string_view button) {
  constexpr std::string_view op = "AddTable";
  auto [n, into] = internal::start(op, this, Kind::DataTable, name);
  auto* table = new GuiTable;
  table->N = n;
  table->Columns = std::move(columns);
  table->Button = std::string(button);
  auto* source =
      new TableSource{{numColumns, columnType, numRows, cellValue, setCellValue}, table, 0};
  internal::NodeState& st = stateOf(n);
  st.table = table;
  st.source = source;
  if (into == nullptr) return table;
  ::uiTableModel* model = ::uiNewTableModel(&source->handler);
  if (!internal::made(op, n, model)) return table;
  table->UiModel = model;
  ::uiTableParams params{model, -1};
  ::uiTable* t = ::uiNewTable(&params);
  if (!internal::made(op, n, t)) return table;
  for (int i = 0; i < textColumns(*table); ++i) {
    uiTableAppendTextColumn(t, toolkitText(table->Columns[static_cast<std::size_t>(i)]).c_str(), i,
                            uiTableModelColumnNeverEditable, nullptr);
  }
  if (!table->Button.empty()) {
    uiTableAppendButtonColumn(t, toolkitText(table->Button).c_str(), textColumns(*table),
                              uiTableModelColumnAlwaysEditable);
  }
  table->UiTable = t;
  // While the rows are few enough to measure, no cell is cut off by a column sized for the
  // first row alone.
  fitFor(*table, *source, 0);
  n->uiControl = asControl(t);
  internal::place(into, n, n->uiControl, true);
  internal::nameControl(into, n, n->uiControl);
  return table;
}

void GuiTable::Inserted(std::size_t row) {
  TableSource* s = liveSource(*this);
  if (s == nullptr) return;
  if (row > static_cast<std::size_t>(s->shown))
    return refuse(*this, "GuiTable::Inserted", row, s->shown);
  ++s->shown;
  fitFor(*this, *s, static_cast<std::size_t>(s->shown));
  uiTableModelRowInserted(UiModel, static_cast<int>(row));
}

void GuiTable::Changed(std::size_t row) {
  TableSource* s = liveSource(*this);
  if (s == nullptr) return;
  if (row >= static_cast<std::size_t>(s->shown))
    return refuse(*this, "GuiTable::Changed", row, s->shown);
  uiTableModelRowChanged(UiModel, static_cast<int>(row));
}

void GuiTable::Deleted(std::size_t row) {
  TableSource* s = liveSource(*this);
  if (s == nullptr) return;
  if (row >= static_cast<std::size_t>(s->shown))
    return refuse(*this, "GuiTable::Deleted", row, s->shown);
  --s->shown;
  uiTableModelRowDeleted(UiModel, static_cast<int>(row));
}

void GuiTable::Replace(std::vector<std::vector<std::string>> rows) {
  std::vector<std::vector<std::string>> before = std::exchange(Rows, std::move(rows));
  TableSource* s = liveSource(*this);
  if (s == nullptr) return;
  // What the view was told of is what it had: `before` may be shorter than that where rows were
  // pushed without a word, and such rows count as changed.
  const auto told = static_cast<std::size_t>(s->shown);
  const std::size_t now = Rows.size();
  // Fitting goes off before rows are added past the bound, and on again only once the rows past
  // it are gone, so that it never measures more rows than the bound.
  if (now > kFitRows) fitFor(*this, *s, now);
  // The rows past the new end go first, from the last, so that every index stays one the view
  // knows; then the rows both hold are compared, then the new ones are added.
  for (std::size_t i = told; i > now; --i) {
    --s->shown;
    uiTableModelRowDeleted(UiModel, static_cast<int>(i - 1));
  }
  if (now <= kFitRows) fitFor(*this, *s, now);
  for (std::size_t i = 0; i < std::min(told, now); ++i) {
    if (i >= before.size() || before[i] != Rows[i])
      uiTableModelRowChanged(UiModel, static_cast<int>(i));
  }
  for (std::size_t i = told; i < now; ++i) {
    ++s->shown;
    uiTableModelRowInserted(UiModel, static_cast<int>(i));
  }
}

}  // namespace panel::gui
