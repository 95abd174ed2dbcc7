// What the node operations' files share: each node's kind and the state that does not fit the
// records (a table box's next cell, a tab page's title, the area handler and the entry a node
// owns), logging a failure, the texts handed to the toolkit and to log lines, and calling a
// user's callback from the toolkit. Internal to panel_gui_nodes and its tests.
//
// Main thread only, like the records.
#pragma once

#include <panel-platform/ui/ui.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "gui/area.h"
#include "gui/node.h"
#include "gui/structs.h"

namespace panel::gui::internal {

// What a node shows. `plain` nodes (AddNode, nodes linked by hand) show nothing.
enum class Kind {
  Plain,
  Root,
  Window,
  Tab,   // a Tab control (AddTabNode)
  Page,  // a Tab Page (AddTab)
  Box,
  Group,
  Table,
  Button,
  Label,
  Entry,
  Combobox,
  ColorButton,
  FontButton,
  Separator,
  Area,
  Checkbox,
  Spinbox,
  Text,       // a multi-line text (AddMultilineText)
  DataTable,  // a table of rows (AddTable)
  Menu,
  MenuItem,
};
// "node", "root", "window", "tab", "page", "box", "group", "table", "button", "label", "entry",
// "combobox", "colorbutton", "fontbutton", "separator", "area", "checkbox", "spinbox", "text",
// "datatable", "menu", "menuitem".
[[nodiscard]] const char* kindName(Kind kind) noexcept;

// Whether nodes of this kind hold the controls of their children: window, tab, page, box,
// group, table.
[[nodiscard]] bool isContainer(Kind kind) noexcept;

// What the operations keep about a node beside its record; kept for the whole process, as the
// node is.
struct NodeState {
  Kind kind = Kind::Plain;
  // The node had a control and its window was closed.
  bool closed = false;
  // A tab page's title, as its tab shows it.
  std::string title;
  // A table box's columns and how many cells are taken.
  int columns = 1;
  int cells = 0;
  // The entry of ShowTextBox, and the handler of a drawing area; both live as long as the node.
  GuiEntry* entry = nullptr;
  AreaHandler<GuiArea>* handler = nullptr;
  // The GuiTable of AddTable, and the model handler behind it; both live as long as the node.
  GuiTable* table = nullptr;
  struct TableSource* source = nullptr;
  // A menu's or a menu item's handle (menus live until the toolkit ends, see Node::AddMenu).
  ::uiMenu* menu = nullptr;
  ::uiMenuItem* item = nullptr;
  // The node's text reads '_' as a mnemonic's marker (made with Mnemonic::Yes): SetText keeps it.
  bool mnemonic = false;
  // A label tied to the control beside it (labelFor, on the label) and the label that names a
  // control (labelledBy, on the control). Nodes live for the whole process.
  Node* labelFor = nullptr;
  Node* labelledBy = nullptr;
};

// The state of n, to change it (made, kind plain, for a node never seen before).
NodeState& stateOf(const Node* n);
// The state of n, to read it: a default one (kind plain) for a node that has none, without
// keeping anything of that node.
[[nodiscard]] const NodeState& stateIf(const Node* n);
inline Kind kindOf(const Node* n) {
  return stateIf(n).kind;
}

// Whether n holds a handle of a control (uiAttrstr is not a control: the node owns it).
[[nodiscard]] bool holdsControl(const Node& n) noexcept;

// Writes `text` as one line through the standard logger.
void logLine(std::string_view text);
// The failure line of operation `op` on node n: "gui: <op>: <why> (<id> "<Name>")".
void fail(std::string_view op, const Node* n, std::string_view why);
// fail() with the error's message, and the error.
std::error_code fail(std::string_view op, const Node* n, Errc e);

// `text` for the toolkit: valid UTF-8 without NULs (each NUL and each byte that starts no valid
// sequence becomes U+FFFD).
[[nodiscard]] std::string toolkitText(std::string_view text);
// `text` quoted and escaped for a log line (see Node::List).
[[nodiscard]] std::string quoted(std::string_view text);
// A text the toolkit returned (char*, freed with uiFreeText), as a string; null gives "".
std::string takeText(char* text);

// A control as the generic uiControl* (what libui's uiControl(x) macro does; the macro's name is
// also a field of Node, so code inside Node's members cannot use it).
template <typename T>
::uiControl* asControl(T* control) noexcept {
  return reinterpret_cast<::uiControl*>(control);
}
template <typename T>
T* asKind(::uiControl* control) noexcept {
  return reinterpret_cast<T*>(control);
}

// Calls f() for the toolkit's event `what`; an exception from it is caught and reported in one
// line, since it must not unwind through the toolkit's C frames.
template <typename F>
void callSafely(std::string_view what, F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    try {
      logLine("gui: " + std::string(what) + " threw: " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      logLine("gui: " + std::string(what) + " threw an exception");
    } catch (...) {
    }
  }
}

template <typename Sig>
struct RunningCall;

// A callback running from callStored, and what its field holds meanwhile (StandIn): a call of
// the stand-in goes on to the running callback, and once that is back in its field, to the field
// (a copy of the stand-in kept past the call calls what the field holds).
template <typename R, typename... Args>
struct RunningCall<R(Args...)> {
  std::function<R(Args...)> fn;  // the running callback, taken from its field
  std::function<R(Args...)>* field = nullptr;
  bool back = false;  // fn went back into its field

  struct StandIn {
    std::shared_ptr<RunningCall> call;
    R operator()(Args... args) const {
      if (!call->back) return call->fn(std::forward<Args>(args)...);
      // A kept stand-in put back into its field: the callback it stood for is gone.
      const StandIn* held = call->field->template target<StandIn>();
      if (held != nullptr && held->call == call) throw std::bad_function_call();
      return (*call->field)(std::forward<Args>(args)...);
    }
  };
};

// Calls the callback kept in `field` (a field of a record that lives for the whole process) for
// the toolkit's event `what`, as use(callback), through callSafely; false, calling nothing, when
// the field is empty. The callback itself is called, not a copy, so what it keeps in its
// captures carries over to the next event. While it runs it may assign its own field (replace
// or clear itself) or end what shows its node: it runs on, whole, until it returns, and the new
// value stays. Meanwhile the field holds a stand-in that calls the running callback, so a
// nested event (a loop the callback runs) or the callback calling its field reaches it too.
template <typename Sig, typename Use>
bool callStored(std::string_view what, std::function<Sig>& field, Use&& use) noexcept {
  if (!field) return false;
  using Call = RunningCall<Sig>;
  std::shared_ptr<Call> call;
  std::function<Sig> standIn;
  try {
    call = std::make_shared<Call>();
    standIn = typename Call::StandIn{call};
  } catch (...) {
    try {
      logLine("gui: " + std::string(what) + " not called: out of memory");
    } catch (...) {
    }
    return true;
  }
  call->field = &field;
  call->fn.swap(field);
  field.swap(standIn);
  callSafely(what, [&] { use(call->fn); });
  const auto* held = field.template target<typename Call::StandIn>();
  if (held != nullptr && held->call == call) {
    field.swap(call->fn);
    call->back = true;
    call->fn = nullptr;  // the stand-in, which holds `call`
  }
  return true;
}

// What the operations that make a control share (node-controls.cpp):
//   - start: a new node of `kind` under `parent`, and the container its control goes into (null:
//     the failure logged);
//   - made: whether the toolkit made `control`, logged when not;
//   - place: puts control c of node n into container node `into`; `stretchy` lets it take the
//     room its container has to spare;
//   - nameControl: names n's control c for a screen reader, by the label just before it or else
//     by n's Name.
std::pair<Node*, Node*> start(std::string_view op, Node* parent, Kind kind, std::string_view name);
bool made(std::string_view op, Node* n, const void* control);
void place(Node* into, Node* n, ::uiControl* c, bool stretchy);
void nameControl(Node* into, Node* n, ::uiControl* c);

// The control of a node that shows no name of its own, so that its node's Name or a label
// beside it names it (an entry, a combo box, a colour or font button, a drawing area, a tab
// control); null for other kinds, and once the control is gone.
[[nodiscard]] ::uiControl* namedControl(const Node* n);

// `text` as a control with a mnemonic shows it: each '_' marker dropped ("__" is one '_').
[[nodiscard]] std::string withoutMnemonic(std::string_view text);

// The nearest window node up the parent chain, n first; null when there is none.
[[nodiscard]] Node* nearestWindow(Node* n) noexcept;

// The nodes under n (n first) that its window's destruction takes with it: n's subtree without
// the subtrees of other windows (those are top-level windows of their own). Each node once.
[[nodiscard]] std::vector<Node*> windowContents(Node* n);
// Clears the handles of every node of windowContents(n), and their GuiArea's and GuiEntry's.
void clearHandles(Node* n);

// The line List (detailed false) or Dump (detailed true) writes for n at `depth` levels below
// the node listed; `repeated` for a node already written.
[[nodiscard]] std::string nodeLine(const Node* n, int depth, bool detailed, bool repeated);
// The lines List (detailed false) or Dump (detailed true) writes for n and its subtree.
[[nodiscard]] std::vector<std::string> treeLines(const Node* n, bool detailed);

// Node's private operations, for the other files and the tests.
struct NodeAccess {
  static Node* makeNode(Node* parent, std::string_view name, std::int64_t width,
                        std::int64_t height) {
    return Node::makeNode(parent, name, width, height);
  }
  [[nodiscard]] static bool uiNewWindow(Node* n, std::string_view title, std::int64_t width,
                                        std::int64_t height, bool menubar = false) {
    return n->uiNewWindow(title, width, height, menubar);
  }
  static Node* makeGenericArea(Node* n, ::uiAttributedString* text,
                               std::function<void(Node*)> custom) {
    return n->makeGenericArea(text, std::move(custom));
  }
};

}  // namespace panel::gui::internal
