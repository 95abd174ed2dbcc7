/*
 * Each page function adds a tab, fills it with controls and leaves callbacks behind that log what
 * the user does. Controls the node layer does not make are created through the ui library and
 * handed to attach(), which gives them a node, a place in the page's box and a label. The table
 * works the other way round: the toolkit asks columnType() and cellValue() for what it shows and
 * reports edits to setCellValue(), all over the one hostRows object. Typing in the draft goes to
 * editMade() in tour.cpp, which waits for a pause. menus() runs before there is a window, so its
 * items look the window up when they are used.
 */
#include "pages.h"

#include <glib.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/ui/ui.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui.h"
#include "gui/node.h"

namespace tour {
namespace {

namespace gui = panel::gui;
namespace sl = platform::structlog;
using gui::Mnemonic;

void logInfo(std::string_view what, sl::Fields fields) {
  sl::defaultLogger().log(sl::Level::Info, what, std::move(fields));
}

// A control the node operations do not make (they cover what the panel needs), put on `page`
// under a node of its own named `name`, which then holds its handle, so that closing the window
// lets go of it as it does of the others. `label`, a label node made just before, names it for a
// screen reader and its mnemonic focuses it. Null where the page has no box (no toolkit).
::uiControl* attach(gui::Node* page, gui::Node* label, std::string_view name, ::uiControl* c,
                    bool stretchy = false) {
  // The node is added before the checks, so the tree has an entry of this name even when no
  // control could be placed under it.
  gui::Node* n = page->AddNode(name);
  if (page->uiBox == nullptr || c == nullptr) {
    // The control has no box to own it here, so it is destroyed; a caller must not use `c` after a
    // null result.
    if (c != nullptr) uiControlDestroy(c);
    return nullptr;
  }
  n->uiControl = c;
  uiBoxAppend(page->uiBox, c, stretchy ? 1 : 0);
  if (label != nullptr && label->uiControl != nullptr) uiLabelSetFor(uiLabel(label->uiControl), c);
  return c;
}

// All three kinds of picker are written in the same full form, date and time. That takes 19
// characters for a four-digit year, well within the buffer; strftime returns 0 if the text ever
// did not fit, which gives an empty string.
std::string dateText(::uiDateTimePicker* d) {
  struct tm t {};
  uiDateTimePickerTime(d, &t);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
  return std::string(text, n);
}

// ---- The table: every kind of column over rows made on demand ------------------------------

// Model columns.
enum Column : int {
  kHost,        // text
  kNote,        // text the user edits
  kBadge,       // image
  kWatched,     // checkbox
  kReach,       // progress, -1 for "measuring"
  kAction,      // button text
  kBackground,  // each row's background colour
  kHostColour,  // the host's text colour
  // The number of columns, 8, which the model reports; it has to stay last. A new column goes
  // above it and needs its case in columnType() and cellValue(), or it is taken for a string
  // column without a value.
  kColumns,
};

struct HostRows {
  uiTableModelHandler handler;  // first: the model hands it back to each call
  int rows = 0;
  // Sparse: a row without an entry reads as an empty note, so 10,000 rows cost nothing until they
  // are edited.
  std::map<int, std::string> notes;  // the rows the user edited
  // One flag per row, 0 or 1. It is indexed without a bounds check, so its size must match `rows`.
  std::vector<char> watched;
  std::array<::uiImage*, 2> badges{};
};

// At file level because the model keeps a pointer to the handler inside it and calls through it
// long after tablePage() has returned. There is one set of rows, so it serves one table.
HostRows hostRows;

::uiImage* square(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ::uiImage* image = uiNewImage(16, 16);
  // Four bytes a pixel in the order red, green, blue, alpha: 1,024 bytes for the 16x16 square,
  // with alpha at 255 for an opaque one.
  std::vector<std::uint8_t> pixels(16 * 16 * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = 255;
  }
  // The last argument is the length of a pixel row in bytes, here 64, not in pixels.
  uiImageAppend(image, pixels.data(), 16, 16, 16 * 4);
  return image;
}

// Valid only while `handler` is the first member, so that its address is also that of the HostRows
// around it. Moving it would send every callback to the wrong memory.
HostRows* rowsOf(uiTableModelHandler* h) {
  return reinterpret_cast<HostRows*>(h);
}

// The type given here must match the kind of value cellValue() makes for the same column. The
// checkbox and the progress bar both take an int; the host, the note and the button's text fall to
// the default.
uiTableValueType columnType(uiTableModelHandler*, uiTableModel*, int column) {
  switch (column) {
    case kBadge:
      return uiTableValueTypeImage;
    case kWatched:
    case kReach:
      return uiTableValueTypeInt;
    case kBackground:
    case kHostColour:
      return uiTableValueTypeColor;
    default:
      return uiTableValueTypeString;
  }
}

// Values are computed from the row number or looked up at each call, so nothing is built in
// advance for the rows. Each call returns a new value, which passes to the toolkit.
uiTableValue* cellValue(uiTableModelHandler* h, uiTableModel*, int row, int column) {
  HostRows& t = *rowsOf(h);
  switch (column) {
    case kHost:
      return uiNewTableValueString(("host" + std::to_string(row) + ".example.test").c_str());
    case kNote: {
      auto it = t.notes.find(row);
      return uiNewTableValueString(it != t.notes.end() ? it->second.c_str() : "");
    }
    case kBadge:
      return uiNewTableValueImage(t.badges[static_cast<std::size_t>(row % 2)]);
    case kWatched:
      return uiNewTableValueInt(t.watched[static_cast<std::size_t>(row)]);
    case kReach:
      // Rows ending in 9 show activity without a measure; the others get a percentage, since the
      // remainder stays within 0 to 100. Row 3 gives 111 % 101 = 10, row 9 gives -1.
      return uiNewTableValueInt(row % 10 == 9 ? -1 : (row * 37) % 101);
    case kAction:
      return uiNewTableValueString("Ping");
    case kBackground:
      // Null means that the row has no colour of its own and keeps the theme's. Rows 0, 5, 10 and
      // so on are tinted; the host's text colour below follows sevens instead, so rows 0 and 35
      // have both.
      return row % 5 == 0 ? uiNewTableValueColor(0.85, 0.92, 1.0, 1.0) : nullptr;
    case kHostColour:
      return row % 7 == 0 ? uiNewTableValueColor(0.6, 0.1, 0.1, 1.0) : nullptr;
    default:
      return nullptr;
  }
}

// Called by the toolkit when the user changes a cell. It stores the change first and then
// announces the row, so that the view reads the new value back through cellValue().
void setCellValue(uiTableModelHandler* h, uiTableModel* m, int row, int column,
                  const uiTableValue* v) {
  HostRows& t = *rowsOf(h);
  switch (column) {
    case kNote:
      // The text is copied into the map, as `v` belongs to the caller. A note edited back to
      // nothing keeps its entry but reads like an untouched row.
      t.notes[row] = uiTableValueString(v);
      logInfo("note edited", {{"row", row}, {"note", t.notes[row]}});
      break;
    case kWatched:
      t.watched[static_cast<std::size_t>(row)] = uiTableValueInt(v) != 0 ? 1 : 0;
      logInfo("watch toggled",
              {{"row", row}, {"watched", t.watched[static_cast<std::size_t>(row)] != 0}});
      break;
    // A click on the button arrives as a write to its column. There is nothing to store, and `v`
    // is not looked at.
    case kAction:
      logInfo("ping clicked", {{"row", row}});
      break;
    default:
      return;
  }
  uiTableModelRowChanged(m, row);
}

}  // namespace

void selectionsPage(gui::Node* window) {
  gui::Node* page = window->AddTab("_Selections", Mnemonic::Yes);
  gui::Node* keep = page->AddCheckbox("_Keep the panel in the tray", Mnemonic::Yes);
  keep->OnChanged = [keep] { logInfo("checkbox toggled", {{"checked", keep->Checked()}}); };

  gui::Node* modeLabel = page->NewLabel("Update _mode:", Mnemonic::Yes);
  ::uiRadioButtons* mode = uiNewRadioButtons();
  for (const char* item : {"Automatic", "Manual", "Off"}) uiRadioButtonsAppend(mode, item);
  uiRadioButtonsSetSelected(mode, 0);
  uiRadioButtonsOnSelected(
      mode,
      [](uiRadioButtons* r, void*) {
        // The entry holds the item's position, not its text: 0 for Automatic, 1 for Manual, 2 for
        // Off. The combobox below logs in the same way.
        logInfo("mode chosen", {{"item", uiRadioButtonsSelected(r)}});
      },
      nullptr);
  attach(page, modeLabel, "mode", uiControl(mode));

  gui::Node* protocolLabel = page->NewLabel("_Protocol:", Mnemonic::Yes);
  ::uiCombobox* protocol = uiNewCombobox();
  for (const char* item : {"UDP", "TCP", "TLS"}) uiComboboxAppend(protocol, item);
  uiComboboxSetSelected(protocol, 0);
  uiComboboxOnSelected(
      protocol,
      [](uiCombobox* c, void*) {
        logInfo("protocol chosen", {{"item", uiComboboxSelected(c)}});
      },
      nullptr);
  attach(page, protocolLabel, "protocol", uiControl(protocol));

  // The spin box is a node operation, so there is no attach() to tie the label to it; the label
  // has to come directly before it.
  page->NewLabel("_Retries:", Mnemonic::Yes);
  gui::Node* retries = page->AddSpinbox("retries", 0, 10);
  (void)retries->SetValue(3);
  // Set after the starting value, so that filling in the 3 finds no handler to call.
  retries->OnChanged = [retries] { logInfo("retries changed", {{"value", retries->Value()}}); };

  // The slider drives the progress bar below it; the second bar shows activity without a measure.
  gui::Node* levelLabel = page->NewLabel("_Volume:", Mnemonic::Yes);
  ::uiSlider* level = uiNewSlider(0, 100);
  gui::Node* progressLabel = nullptr;
  ::uiProgressBar* progress = uiNewProgressBar();
  // Both start at 40 by hand, because the callback that keeps the bar in step with the slider is
  // not connected yet.
  uiSliderSetValue(level, 40);
  uiProgressBarSetValue(progress, 40);
  // The bar travels as the callback's data pointer, so it must already exist here, although it is
  // placed on the page after the slider.
  uiSliderOnChanged(
      level,
      [](uiSlider* s, void* bar) {
        uiProgressBarSetValue(static_cast<uiProgressBar*>(bar), uiSliderValue(s));
      },
      progress);
  // Changes during a drag only move the bar; the log gets one entry, with the final value, when
  // the slider is let go.
  uiSliderOnReleased(
      level,
      [](uiSlider* s, void*) {
        logInfo("volume set", {{"value", uiSliderValue(s)}});
      },
      nullptr);
  // The slider is placed before the bar's label is made, because NewLabel puts its label on the
  // page at once and would otherwise land above the slider.
  attach(page, levelLabel, "volume", uiControl(level));
  progressLabel = page->NewLabel("Volume shown as progress:");
  attach(page, progressLabel, "progress", uiControl(progress));
  gui::Node* busyLabel = page->NewLabel("Working, without a measure:");
  ::uiProgressBar* busy = uiNewProgressBar();
  uiProgressBarSetValue(busy, -1);
  attach(page, busyLabel, "busy", uiControl(busy));

  const struct {
    const char* label;
    const char* name;
    ::uiDateTimePicker* (*make)();
  } pickers[] = {{"_Date:", "date", uiNewDatePicker},
                 {"T_ime:", "time", uiNewTimePicker},
                 {"Date _and time:", "date and time", uiNewDateTimePicker}};
  for (const auto& p : pickers) {
    gui::Node* label = page->NewLabel(p.label, Mnemonic::Yes);
    ::uiDateTimePicker* d = p.make();
    uiDateTimePickerOnChanged(
        d,
        [](uiDateTimePicker* sender, void*) {
          logInfo("date chosen", {{"value", dateText(sender)}});
        },
        nullptr);
    attach(page, label, p.name, uiControl(d));
  }
}

void notesPage(gui::Node* window) {
  gui::Node* page = window->AddTab("_Notes", Mnemonic::Yes);
  page->NewLabel("_Draft (its lines wrap):", Mnemonic::Yes);
  gui::Node* draft = page->AddMultilineText("draft");
  (void)draft->SetText(
      "Notes typed here wrap at the window's edge; an edit is logged once the "
      "typing pauses.");
  page->NewLabel("_Output (read-only, its lines do not wrap):", Mnemonic::Yes);
  gui::Node* output =
      page->AddMultilineText("output", gui::Node::Wrap::No, gui::Node::Editable::No);
  // The inner callback reads the text when the entry is written, not at each change, so the log
  // shows the draft as it stands after the pause.
  draft->OnChanged = [draft] { editMade("draft changed", [draft] { return draft->GetText(); }); };
  gui::Node* row = page->AddHorizontalBox("actions");
  auto lines = std::make_shared<int>(0);
  row->AddButton("_Append a line", Mnemonic::Yes)->custom = [output, lines](gui::Node*) {
    (void)output->AppendText("line " + std::to_string(++*lines) + ": appended at the end\n");
    logInfo("line appended", {{"lines", *lines}});
  };
  row->AddButton("_Reset", Mnemonic::Yes)->custom = [output, lines](gui::Node*) {
    *lines = 0;
    (void)output->SetText("");
    logInfo("output reset", {});
  };
}

void tablePage(gui::Node* window) {
  // The mnemonic is E, since T already belongs to the Text tab.
  gui::Node* page = window->AddTab("Tabl_e", Mnemonic::Yes);
  gui::Node* label = page->NewLabel("_Rows: 10,000 hosts, every kind of column", Mnemonic::Yes);
  // Without a toolkit the tab and label nodes remain, but no images, model or table are made.
  if (page->uiBox == nullptr) return;
  // In the order of the handler's members: column count, column type, row count, cell value, cell
  // change. The handler, the flags and the images must all be in place before the table is
  // created, as it may ask for cells from then on.
  hostRows.handler = {[](uiTableModelHandler*, uiTableModel*) { return int{kColumns}; }, columnType,
                      [](uiTableModelHandler* h, uiTableModel*) { return rowsOf(h)->rows; },
                      cellValue, setCellValue};
  hostRows.rows = 10000;
  hostRows.watched.assign(static_cast<std::size_t>(hostRows.rows), 0);
  hostRows.badges = {square(0x33, 0x99, 0x33), square(0x33, 0x66, 0xcc)};
  uiTableModel* model = uiNewTableModel(&hostRows.handler);
  // The second member names the model column that holds each row's background colour.
  uiTableParams params{model, kBackground};
  ::uiTable* t = uiNewTable(&params);
  uiTableTextColumnOptionalParams coloured{kHostColour};
  uiTableAppendImageTextColumn(t, "Host", kBadge, kHost, uiTableModelColumnNeverEditable,
                               &coloured);
  uiTableAppendTextColumn(t, "Note", kNote, uiTableModelColumnAlwaysEditable, nullptr);
  uiTableAppendCheckboxColumn(t, "Watched", kWatched, uiTableModelColumnAlwaysEditable);
  uiTableAppendProgressBarColumn(t, "Reachable", kReach);
  // For a button column, "editable" means that the button can be clicked.
  uiTableAppendButtonColumn(t, "Action", kAction, uiTableModelColumnAlwaysEditable);
  // Stretchy, unlike the other attached controls: the table takes the page's spare room and
  // scrolls its rows within it.
  attach(page, label, "hosts", uiControl(t), true);
}

// The items keep `window` itself, the address of the caller's pointer, so that variable must
// outlive the menus. They read through it at each click and do nothing while it is still null.
void menus(gui::Node* root, gui::Node** window) {
  gui::Node* file = root->AddMenu("_File", Mnemonic::Yes);
  file->AddMenuItem("_Open…", Mnemonic::Yes)->custom = [window](gui::Node*) {
    if (*window == nullptr || (*window)->uiWindow == nullptr) return;
    char* path = uiOpenFile((*window)->uiWindow);
    logInfo(path != nullptr ? "file chosen" : "open cancelled",
            {{"path", path != nullptr ? path : ""}});
    // The path belongs to the caller and is freed only after it has been logged; null means the
    // dialog was cancelled.
    if (path != nullptr) uiFreeText(path);
  };
  file->AddMenuItem("_Save…", Mnemonic::Yes)->custom = [window](gui::Node*) {
    if (*window == nullptr || (*window)->uiWindow == nullptr) return;
    char* path = uiSaveFile((*window)->uiWindow);
    logInfo(path != nullptr ? "save chosen" : "save cancelled",
            {{"path", path != nullptr ? path : ""}});
    if (path != nullptr) uiFreeText(path);
  };
  file->AddMenuQuitItem();
  gui::Node* help = root->AddMenu("_Help", Mnemonic::Yes);
  help->AddMenuAboutItem()->custom = [window](gui::Node*) {
    if (*window == nullptr) return;
    logInfo("about shown", {});
    (void)(*window)->MessageWindow2(
        "About GUI tour",
        "A window built with the panel's GUI layer: one page for each group of "
        "its controls.");
  };
}

}  // namespace tour
