// The GUI layer's records: widget-tree nodes, the drawing-area handler and text entries bound to
// them, the configuration and the node registry, and the package's constants; and the node
// operations that build the tree and the toolkit's controls that show it.
//
//   if (std::string err = panel::gui::StartToolkit(); !err.empty()) { /* no display */ }
//   panel::gui::Node* window = panel::gui::Root()->Window("Control Panel");
//   panel::gui::Node* page = window->AddTab("Network");
//   page->AddButton("Update DNS")->custom = [](panel::gui::Node* n) { /* clicked */ };
//   uiMain();
//
// The records (this header, gui/gui.h) need no toolkit: a program that only keeps the state links
// panel_gui and loads no GTK. The node operations (the members of Node) live in panel_gui_nodes,
// which links the toolkit (PanelPlatform::ui); gui/node.h has their companions (StartToolkit,
// Root, the error codes).
//
// Ownership: every reference in these records is a plain, non-owning pointer. Nodes, areas and
// entries are allocated by whoever builds the tree and are kept for the whole process: the
// registry (`Data`, see gui/gui.h) lists them, and nothing is released before the process ends,
// so a node stays valid for as long as anything points at it. The node operations make every node
// this way (`new`, never freed, entered in Data.NodeMap) and keep `parent` and `children`
// consistent; records linked by hand are not checked.
//
// Toolkit handles (fields named ui... / Ui...) are null until the toolkit creates the control; the
// toolkit owns the controls themselves. Once a window is closed the handles of every node under it
// are null again, so an operation on such a node fails cleanly instead of using a freed control.
//
// The records carry no lock; they and the operations are used on the main thread only (the thread
// that started the toolkit).
#pragma once

#include <panel-platform/ui/ui.h>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace panel::gui {

struct Node;
struct GuiEntry;
struct GuiTable;
namespace internal {
struct NodeAccess;
}  // namespace internal

// A colour as red, green, blue and alpha, 8 bits each, with the colour channels already
// multiplied by alpha (so R, G and B never exceed A).
struct RGBA {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;

  friend bool operator==(const RGBA&, const RGBA&) = default;
};

// The drawing-area handler bound to a node: a small value, copied into the handler the toolkit
// calls (see gui/area.h for its operations).
struct GuiArea {
  Node* N = nullptr;
  ::uiAttributedString* UiAttrstr = nullptr;
  ::uiArea* UiArea = nullptr;

  friend bool operator==(const GuiArea&, const GuiArea&) = default;
};

// How a control's text reads (AddButton, AddTab, NewLabel): No shows it as it is, underscores
// included; Yes reads '_' as the marker of a mnemonic, the character after it underlined and
// Alt with it activating the control ("_Apply": Alt+A clicks the button, a tab page is shown, a
// label focuses the control it names); "__" shows one underscore.
enum class Mnemonic : bool { No, Yes };

// One element of the widget tree, with the handles of the controls that show it.
struct Node {
  std::string id;
  std::string Name;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::function<void()> OnChanged;
  RGBA Color;
  Node* parent = nullptr;
  std::vector<Node*> children;
  GuiArea* area = nullptr;
  std::function<void(Node*)> custom;
  std::any values;
  ::uiControl* uiControl = nullptr;
  ::uiButton* uiButton = nullptr;
  ::uiFontButton* uiFontButton = nullptr;
  ::uiColorButton* uiColorButton = nullptr;
  ::uiWindow* uiWindow = nullptr;
  ::uiAttributedString* uiAttrstr = nullptr;
  ::uiTab* uiTab = nullptr;
  ::uiBox* uiBox = nullptr;
  ::uiArea* uiArea = nullptr;
  ::uiEditableCombobox* uiText = nullptr;

  // ---- The node operations -------------------------------------------------------------------
  //
  // Every operation that makes a node makes its record whatever happens next: a new Node (never
  // freed) whose `id` is Config.prefix followed by the decimal Config.counter (the counter then
  // goes up by one; a value whose id is taken is skipped: by a node in Data.NodeMap, or by any
  // node an operation made before, so no two nodes ever share an id), entered in Data.NodeMap
  // under that id (the map is created when init() has not run yet; a later init() starts a new,
  // empty registry and counter, and the nodes made before keep their ids) and appended as the
  // last child of the node the operation was called on (or of the node named below). The result
  // is that node, never null.
  //
  // Operations that make a control then need the toolkit started (StartToolkit in gui/node.h)
  // and a container to put the control in: the nearest container up the parent chain, this node
  // first (see FindControl). Without either, the node has no control (its handles stay null),
  // one line saying why goes through the standard logger ("gui: AddButton: the toolkit is not
  // started (qiv4 \"OK\")"), and the operation returns the node as usual, so a tree built without
  // a display keeps its shape and nothing crashes. The same line is written for every failure
  // below; operations with an error result also return it (the codes are gui::Errc).
  //
  // In a box, drawing areas and tab controls take the room the box has to spare; the other
  // controls keep their natural size. Boxes and table boxes are padded.
  //
  // For a screen reader every control has a name. Buttons, labels, groups, tab pages and windows
  // are named by their texts. A control that shows no name of its own (an entry, a combo box, a
  // colour or font button, a drawing area) is named by the label made just before it in the same
  // container (its previous sibling, a label not tied to another control), which is then tied to
  // it (GTK's label-for relation; a mnemonic in the label focuses it); without such a label, by
  // its Name (and SetName renames it). A tab control is named by its Name, a window's own tab
  // control by the window's title. A drawing area also tells its text (the description).
  //
  // Texts are the caller's and are copied. The toolkit gets them as UTF-8 without NULs: a NUL or
  // a byte that starts no valid UTF-8 sequence shows as U+FFFD.
  //
  // Callbacks (custom, OnChanged, Normalize, Config.Exit, Data.MouseClick) are read when the
  // toolkit's event comes, so they may be set after the control is made. They run on the main
  // loop's thread; an exception thrown by one is caught and reported in one line, never let
  // through the toolkit. The callback in the field is the one called, never a copy, so what it
  // keeps in its captures carries over from one event to the next (a click counter counts). It
  // may assign its own field while it runs (replace or clear itself) and close its node's
  // window: it runs on, whole, until it returns, and what it assigned stays. Meanwhile its field
  // holds a stand-in that calls it (so the field is not empty, and target() does not give the
  // callback's own type), for a nested event of the same field or a call of the field.

  // -- The tree (no toolkit needed) --

  // A new node named `name` without a control, appended to this node: a place in the tree whose
  // children's controls go into the nearest container above it.
  Node* AddNode(std::string_view name);
  // Makes `child` this node's last child, taking it from the parent it had (a child of this node
  // already stays where it is). Refused, with the tree unchanged: a null child (Errc::NullNode);
  // this node itself or one of its ancestors, which would make a cycle (Errc::Cycle); a node
  // that, or one of whose descendants, shows a control, since a control cannot leave its
  // container (Errc::ControlShown).
  [[nodiscard]] std::error_code Append(Node* child);
  // The node's parent; null for a node that has none (the root).
  [[nodiscard]] Node* Parent() const noexcept;
  // Sets Name, the node's name in the tree (Dump, List), and the accessible name of a control
  // that Name names (see above). The control's text is SetText's.
  void SetName(std::string_view name);
  // The nearest node up the parent chain, this node first, that is a container (a window, a tab
  // control, a tab page, a box, a group or a table box): the one a new control of this node goes
  // into. Null when there is none, or when that container's control is gone (its window was
  // closed): the search never looks past the nearest container.
  [[nodiscard]] Node* FindControl();
  // The nearest node up the parent chain, this node first and the nearest window last, that
  // holds a live tab control (a node of AddTabNode, or a window once AddTab gave it its tab
  // control); null when there is none.
  [[nodiscard]] Node* FindTab();
  // Write this node and everything under it through the standard logger, one line per node in
  // tree order, each indented two spaces per level below this node (at most 40 levels):
  //   List:          qiv3 button "Update DNS"                        id, kind, quoted Name
  //   Dump:          qiv3 button "Update DNS" size=0x0 text="Update DNS" control=yes
  //                  (size is Width x Height; control is yes, no, or closed once its window
  //                  was closed)
  //   ListChildren:  the direct children only, as List shows them under this node.
  // Names are quoted and escaped (\" \\ \n \t \xNN for other control bytes and invalid UTF-8,
  // \uNNNN for other characters that are not printable), so one node is always one line. A node
  // met twice (children linked by hand into a loop) is written once more with "(repeated)" and
  // not descended into.
  void Dump() const;
  void List() const;
  void ListChildren() const;

  // -- Windows --

  // A new top-level window node titled `title` (Config.Title when empty), of Config.Width x
  // Config.Height (640 x 480 where those are not positive; at most 16384 each), appended to this
  // node, and shown. Its content is a vertical box (uiBox) that scrolls where the window is
  // smaller than it, so controls added to the window node go under one another and the window's
  // minimum size is never more than its own; its tab control (uiTab) comes with the first AddTab.
  // Margined. Once on the screen, its first control in the Tab order has the keyboard focus.
  // Ctrl+W closes it as the user's close does.
  // Closing it (the user, or gtk_window_close) calls Config.Exit with the window's node, or
  // uiQuit() when Exit is absent; then the window is destroyed and the handles of every node
  // under it (their GuiArea's and GuiEntry's too) become null. A window made under a node of
  // another window is a top-level window of its own: closing the outer one leaves it and its
  // nodes alone. Close windows that way: libui tells nobody of a uiControlDestroy, which would
  // leave the nodes' handles dangling.
  Node* Window(std::string_view title);
  // As Window, with a menubar showing the menus made so far (AddMenu) above its content.
  enum class Menubar : bool { No, Yes };
  Node* Window(std::string_view title, Menubar menubar);
  // A modal message box (uiMsgBox / uiMsgBoxError) over the nearest window up the parent chain
  // (none: a box of its own); returns once the user dismissed it. Errc::NotStarted without the
  // toolkit.
  [[nodiscard]] std::error_code MessageWindow2(std::string_view title, std::string_view text);
  [[nodiscard]] std::error_code ErrorWindow2(std::string_view title, std::string_view text);

  // -- Containers --

  // A new page titled `title` in the tab control FindTab() gives, or, when there is none, in the
  // tab control of the nearest window (made on the first AddTab and put below what the window
  // shows). The page is a margined vertical box (uiBox) that scrolls where it is taller or wider
  // than the room its window gives it; its node is a child of the node that holds the tab control
  // (no tab control and no window: of this node, without a control). With Mnemonic::Yes, the
  // title's mnemonic shows the page; GetText gives the title as given, marker included.
  Node* AddTab(std::string_view title);
  Node* AddTab(std::string_view title, Mnemonic mnemonic);
  // A new tab control (uiTab) named `name`; AddTab on it or on a node under it adds its pages.
  // Another control added to it directly becomes a page of its own, titled with its Name.
  Node* AddTabNode(std::string_view name);
  // A new group: a frame titled `title` (uiGroup, in uiControl) holding a vertical box (uiBox)
  // for the controls added to the group's node. Margined.
  Node* AddGroup(std::string_view title);
  // A new horizontal box (uiBox): controls added to its node go side by side.
  Node* AddHorizontalBox(std::string_view name);
  // A new table box (uiGrid, in uiControl) of `columns` columns (at least 1): the controls added
  // to its node fill it row by row, left to right.
  Node* AddTableBox(std::string_view name, int columns);
  // A horizontal line (between controls under one another) and a vertical line (between
  // controls side by side): separators, in uiControl.
  Node* AddHorizontalBreak();
  Node* AddVerticalBreak();

  // -- Controls --

  // A push button labelled `name` (uiButton). A click calls this node's `custom` with the node.
  // With Mnemonic::Yes, `name` (and every text SetText gives it later) reads its mnemonic, and
  // GetText gives it as given, marker included.
  Node* AddButton(std::string_view name);
  Node* AddButton(std::string_view name, Mnemonic mnemonic);
  // A label showing `text` (in uiControl). With Mnemonic::Yes its mnemonic focuses the control it
  // names (see above), and SetText keeps reading mnemonics.
  Node* NewLabel(std::string_view text);
  Node* NewLabel(std::string_view text, Mnemonic mnemonic);
  // An editable combo box (uiText) named `name`, offering `choices` in order, its text empty.
  // The user's changes (typed, or a choice picked) call OnChanged.
  Node* AddComboBox(std::string_view name, const std::vector<std::string>& choices = {});
  // A text entry (in uiControl) and its GuiEntry (Name `name`, UiEntry the entry, N its node),
  // appended to Data.AllEntries; returns the GuiEntry, never null. The user's every change sets
  // Last to Normalize(the entry's text), or to the text itself without Normalize, sets Edit, and
  // then calls the node's OnChanged. A text set from code (SetText) changes neither.
  GuiEntry* ShowTextBox(std::string_view name);
  // A colour button (uiColorButton) named `name`, opaque black; Color holds its colour. The
  // user's choice sets Color (8 bits a channel, the colour premultiplied by alpha) and then
  // calls `custom` with the node.
  Node* CreateColorButton(std::string_view name);
  // A font button (uiFontButton) named `name`. The user's choice calls `custom` with the node.
  Node* CreateFontButton(std::string_view name);

  // A checkbox labelled `text` (uiCheckbox, in uiControl), unchecked. The user's toggle (a click,
  // Space, or the mnemonic with Mnemonic::Yes) calls OnChanged; SetChecked does not. Checked()
  // and SetChecked read and set it; GetText and SetText its label.
  Node* AddCheckbox(std::string_view text);
  Node* AddCheckbox(std::string_view text, Mnemonic mnemonic);
  // A spin box (uiSpinbox, in uiControl) named `name`, for whole numbers from `min` to `max` (the
  // two swapped where min > max), showing `min`. The user's every change calls OnChanged;
  // SetValue does not. Value() and SetValue read and set it (SetValue clamps to the range).
  Node* AddSpinbox(std::string_view name, int min, int max);
  // A multi-line text (uiMultilineEntry, in uiControl) named `name`, empty, taking the room its
  // box has to spare. Its lines wrap at its width (Wrap::No: it scrolls sideways instead); with
  // Editable::No the user can read, select and copy but not change it. GetText and SetText give
  // and set all of it, AppendText adds to its end (the view follows the end where it showed it).
  // The user's every change calls OnChanged; a text set from code does not.
  enum class Wrap : bool { No, Yes };
  enum class Editable : bool { No, Yes };
  Node* AddMultilineText(std::string_view name, Wrap wrap = Wrap::Yes,
                         Editable editable = Editable::Yes);
  // A table (uiTable, in uiControl) named `name`, showing the rows its GuiTable keeps: a column
  // of text per title in `columns`, and, where `button` is not empty, a last column of buttons
  // labelled `button` (clicking one calls the GuiTable's OnButton with its row). Returns the
  // GuiTable (never null; kept for the whole process, as the node is): see GuiTable for how its
  // rows are changed. It takes the room its box has to spare. While it has at most 2,000 rows,
  // its columns widen to fit every row it is told of (each such row is read once more as it
  // comes); past that they keep their widths.
  GuiTable* AddTable(std::string_view name, std::vector<std::string> columns,
                     std::string_view button = {});

  // Whether a checkbox node is checked (false for any other node, and without its control).
  [[nodiscard]] bool Checked() const;
  // A spin box node's value (0 for any other node, and without its control).
  [[nodiscard]] int Value() const;
  // Set them, without calling OnChanged. Errors: Errc::NotStarted, Errc::NoControl, Errc::NoValue
  // (a node of another kind).
  [[nodiscard]] std::error_code SetChecked(bool checked);
  [[nodiscard]] std::error_code SetValue(int value);
  // Adds `text` to the end of a multi-line text node's text. Errors: Errc::NotStarted,
  // Errc::NoControl, Errc::NoText (a node of another kind).
  [[nodiscard]] std::error_code AppendText(std::string_view text);

  // -- Menus --
  //
  // The menus of the windows made with Menubar::Yes: every such window shows every menu, in the
  // order they were made (libui's rule), so they are made before the first of those windows;
  // a menu or item made after it is refused (one line, no handle). A menu's node and its items'
  // nodes show no control of their own, and hold no handle a window's closing clears: the menus
  // live until the toolkit ends.

  // A new menu titled `name` (uiMenu), as a child of this node. With Mnemonic::Yes, Alt and its
  // marked character opens it.
  Node* AddMenu(std::string_view name, Mnemonic mnemonic = Mnemonic::No);
  // A new item named `name` in this menu node (uiMenuItem): choosing it calls the item node's
  // `custom` with the node. With Mnemonic::Yes its marked character chooses it in the open menu.
  // On a node that is not a menu, refused (one line; the node has no handle).
  Node* AddMenuItem(std::string_view name, Mnemonic mnemonic = Mnemonic::No);
  // The standard items: Quit (after a separator; asks the program's uiOnShouldQuit callback, then
  // ends the main loop) and About (calls `custom`, as any item). At most one of each.
  Node* AddMenuQuitItem();
  Node* AddMenuAboutItem();
  // A line between items.
  Node* AddMenuSeparator();

  // The text the node's control shows: a button's or a label's text, an entry's or a combo box's
  // text, a window's title, a group's title, a tab page's title (as its tab shows it: the title
  // as the toolkit got it, valid UTF-8 without NULs), a font button's font as Pango writes a font
  // description ("DejaVu Sans Bold 20"; pango_font_description_to_string, as GTK's font chooser
  // gives it). "" for every other node, and without the toolkit or the control.
  [[nodiscard]] std::string GetText() const;
  // Sets that text (for an entry or a combo box, without calling OnChanged). Errors:
  // Errc::NotStarted, Errc::NoControl (the node's control was never made, or its window was
  // closed), Errc::NoText (a node whose kind has no text; a font button's font is the user's
  // choice, not set here), Errc::NotSupported (a tab page: the toolkit cannot rename one).
  [[nodiscard]] std::error_code SetText(std::string_view text);

  // -- Ready-made pages --

  // A tab page (as AddTab) showing the tree under the root (a label of one line per node, as
  // List writes them, the first 20 and then how many more; a "Refresh" button reads the tree
  // again and a "Dump" button dumps all of it through the standard logger), the Config values,
  // and the Config flags, each a button that shows and toggles one ("Debug: off"). Returns the
  // page. Without a page control, only the page's record is made.
  Node* DebugTab(std::string_view title);
  // A tab page (as AddTab) with one control of each kind: a button, a label, an entry, a combo
  // box, a colour button, a font button, a group, a table box, both separators and a drawing
  // area showing styled text. Returns the page; without a page control only its record.
  Node* DemoZorvekUiTab(std::string_view title);

 private:
  friend struct internal::NodeAccess;

  // The new node's record (as described above), appended to `parent` when it is not null:
  // Name `name`, Width `width`, Height `height`. Never null.
  static Node* makeNode(Node* parent, std::string_view name, std::int64_t width,
                        std::int64_t height);
  // Gives this (new) node its window: uiWindow (with the menus' menubar where `menubar`), its
  // content box in uiBox, the closing handler. False, with one line logged, when the toolkit is
  // not started.
  [[nodiscard]] bool uiNewWindow(std::string_view title, std::int64_t width, std::int64_t height,
                                 bool menubar = false);
  // A new drawing area node (uiArea) showing `text`, which the node takes over (uiAttrstr; null
  // shows nothing): its GuiArea (area, kept as long as the node) draws the text wrapped to the
  // area's width; a mouse button pressed in it calls Data.MouseClick and then the node's `custom`
  // (set to `onClick`), each with the node; keys go on to the toolkit, and the area is no Tab
  // stop.
  Node* makeGenericArea(::uiAttributedString* text, std::function<void(Node*)> onClick);
};

// A text entry bound to a node. `Normalize`, when present, turns what was typed into the text
// kept in `Last`.
struct GuiEntry {
  std::string Name;
  bool Edit = false;
  std::string Last;
  std::function<std::string(const std::string&)> Normalize;
  Node* N = nullptr;
  ::uiEntry* UiEntry = nullptr;
};

// A table bound to a node (Node::AddTable): the rows it shows, which the caller keeps and
// changes, each row a cell of text per column (missing cells show empty, extra ones nothing).
//
//   panel::gui::GuiTable* keys = page->AddTable("Keys", {"Type", "Bits", "Fingerprint"});
//   keys->Rows.push_back({"ED25519", "256", "SHA256:..."});
//   keys->Inserted(keys->Rows.size() - 1);      // or keys->Replace(std::move(rows))
//
// The table asks for the rows its view shows, when it shows them: after changing Rows, tell it
// which rows changed (Inserted, Changed, Deleted, one call per row, in the order the changes
// were made), or hand it all the rows with Replace, which compares them with the rows it had and
// tells the view only what differs. Rows changed without telling it show what they hold when
// the view next asks, and the view may show too many or too few rows until it is told. The calls
// need the toolkit and the node's control; without them they change Rows (Replace) or nothing.
struct GuiTable {
  Node* N = nullptr;
  std::vector<std::string> Columns;
  std::vector<std::vector<std::string>> Rows;
  std::string Button;
  // A row's button was clicked (or activated by the keyboard), with its row.
  std::function<void(int row)> OnButton;
  ::uiTableModel* UiModel = nullptr;
  ::uiTable* UiTable = nullptr;

  // Rows[row] was inserted, changed, or deleted (row is where it was). A row out of range is
  // ignored (logged).
  void Inserted(std::size_t row);
  void Changed(std::size_t row);
  void Deleted(std::size_t row);
  // Rows becomes `rows`: rows that differ are changed, rows past the old end inserted, rows past
  // the new end deleted.
  void Replace(std::vector<std::vector<std::string>> rows);
};

// The GUI layer's configuration.
struct GuiConfig {
  std::string Title;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::function<void(Node*)> Exit;
  bool Debug = false;
  bool DebugNode = false;
  bool DebugTabs = false;
  bool DebugTable = false;
  bool DebugWindow = false;
  std::int64_t depth = 0;
  std::int64_t counter = 0;
  std::string prefix;
};

// The node registry.
//
// `NodeMap` starts with no map at all (std::nullopt) and gets a new, empty one from the start-up
// step; only then does it accept insertions. Its keys are the nodes' `id`s.
struct GuiData {
  std::function<void(Node*)> MouseClick;
  std::vector<GuiEntry*> AllEntries;
  std::optional<std::map<std::string, Node*>> NodeMap;
  std::vector<Node*> NodeArray;
  std::vector<Node*> NodeSlice;
};

// The kind of a tree element.
enum Element : int {
  Unknown = 0,
  Window = 1,
  Tab = 2,
  Box = 3,
  Label = 4,
  Combo = 5,
};

// Box orientations.
inline constexpr int Xaxis = 0;
inline constexpr int Yaxis = 1;

}  // namespace panel::gui
