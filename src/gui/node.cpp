// The tree: making nodes, linking them, finding containers, writing the tree to the log; the
// toolkit's start, the root and the error codes.
#include "gui/node.h"

#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/ui/ui.h>
#include <panel-platform/unicode/unicode.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "gui/gui.h"
#include "gui/node-internal.h"

namespace panel::gui {
namespace internal {
namespace {

// Keeps the node tree and the bookkeeping beside it, and turns both into log lines. Nodes are made
// by makeNode, which gives them an unused id, enters them in Data.NodeMap and hangs them under a
// parent through Append. What a node shows is held in this side map, keyed by the node's address,
// and the searches for containers, tabs and windows climb the parent chain by that kind. The walks
// down the tree use an explicit stack and a set of visited nodes, so links made by hand cannot
// trap them. StartToolkit must succeed before controls can be made, while the tree itself works
// without it.
platform::base::NeverDestroyed<std::unordered_map<const Node*, NodeState>> states;

// The ids makeNode has given (and those it found taken in the registry). Its nodes live for the
// whole process, and so must the uniqueness of their ids, whatever becomes of the registry (a
// later init() gives Data a new, empty NodeMap and puts the counter back to 0). Kept as the
// counter values given under each prefix, in ranges of consecutive values: a counter that only
// goes up keeps one range a prefix, so this costs next to nothing beside the registry.
class GivenIds {
 public:
  // Whether `id` was given: a prefix given before starts it, and the rest is a value given under
  // that prefix, written as std::to_string writes it. Every way of cutting `id` is tried, since
  // another prefix may make the same text ("q" and 15, "q1" and 5).
  [[nodiscard]] bool taken(std::string_view id) const {
    for (std::size_t len = 0; len <= id.size(); ++len) {
      const auto it = ranges_.find(id.substr(0, len));
      if (it == ranges_.end()) continue;
      std::int64_t value = 0;
      if (counterText(id.substr(len), value) && contains(it->second, value)) return true;
    }
    return false;
  }

  void add(const std::string& prefix, std::int64_t value) {
    Ranges& r = ranges_[prefix];
    const auto next = r.upper_bound(value);  // the first range starting after value
    // value < next->first, so value + 1 cannot overflow there.
    const bool joinsNext = next != r.end() && next->first == value + 1;
    if (next != r.begin()) {
      const auto prev = std::prev(next);
      if (value <= prev->second) return;
      // prev->second < value, so prev->second + 1 cannot overflow.
      if (prev->second + 1 == value) {
        prev->second = joinsNext ? next->second : value;
        if (joinsNext) r.erase(next);
        return;
      }
    }
    if (joinsNext) {
      const std::int64_t last = next->second;
      r.erase(next);
      r.emplace(value, last);
      return;
    }
    r.emplace(value, value);
  }

 private:
  using Ranges = std::map<std::int64_t, std::int64_t>;  // first value -> last value

  static bool contains(const Ranges& r, std::int64_t value) {
    const auto next = r.upper_bound(value);
    return next != r.begin() && value <= std::prev(next)->second;
  }

  // Whether `text` is a value as std::to_string writes it ("0", "-12", never "007" or "-0").
  static bool counterText(std::string_view text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [parsed, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || parsed != end) return false;
    char buf[24];
    const auto written = std::to_chars(buf, buf + sizeof buf, value);
    return std::string_view(buf, static_cast<std::size_t>(written.ptr - buf)) == text;
  }

  std::map<std::string, Ranges, std::less<>> ranges_;
};

platform::base::NeverDestroyed<GivenIds> givenIds;

// Deeper levels share this indentation, which bounds the length of a line's prefix at 80 spaces.
constexpr int kMaxIndent = 40;

// Appends text so that it stays on one log line and inside its quotes: control bytes, quotes and
// backslashes are escaped, valid printable UTF-8 is copied unchanged, and bytes that do not decode
// are shown in hexadecimal.
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t i = 0;
  while (i < text.size()) {
    // Unsigned, since a plain char may be negative from 0x80 up, which would break the comparison
    // and the index into hex.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          // The remaining control bytes and DEL are written as two hexadecimal digits, so 0x1b
          // becomes \x1b.
          if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = platform::unicode::decodeUtf8(text.substr(i), cp);
    // A byte that starts no valid sequence is escaped alone, and decoding resumes at the next
    // byte, so one bad byte does not swallow the valid text after it.
    if (n == 0) {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
      ++i;
    } else if (platform::unicode::isPrintable(cp)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, cp > 0xffff ? "\\U%08x" : "\\u%04x",
                    static_cast<unsigned>(cp));
      out += buf;
      i += n;
    }
  }
}

}  // namespace

const char* kindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::Plain:
      return "node";
    case Kind::Root:
      return "root";
    case Kind::Window:
      return "window";
    case Kind::Tab:
      return "tab";
    case Kind::Page:
      return "page";
    case Kind::Box:
      return "box";
    case Kind::Group:
      return "group";
    case Kind::Table:
      return "table";
    case Kind::Button:
      return "button";
    case Kind::Label:
      return "label";
    case Kind::Entry:
      return "entry";
    case Kind::Combobox:
      return "combobox";
    case Kind::ColorButton:
      return "colorbutton";
    case Kind::FontButton:
      return "fontbutton";
    case Kind::Separator:
      return "separator";
    case Kind::Area:
      return "area";
    case Kind::Checkbox:
      return "checkbox";
    case Kind::Spinbox:
      return "spinbox";
    case Kind::Text:
      return "text";
    case Kind::DataTable:
      return "datatable";
    case Kind::Menu:
      return "menu";
    case Kind::MenuItem:
      return "menuitem";
  }
  return "node";
}

// An unordered_map keeps references to its elements valid when it grows, so a caller may hold the
// result while other nodes get their state.
NodeState& stateOf(const Node* n) {
  return (*states)[n];
}

const NodeState& stateIf(const Node* n) {
  static const platform::base::NeverDestroyed<NodeState> none;
  // find rather than operator[], because the latter would insert an entry for the node being read.
  auto it = states->find(n);
  return it != states->end() ? it->second : *none;
}

bool holdsControl(const Node& n) noexcept {
  return n.uiControl != nullptr || n.uiButton != nullptr || n.uiFontButton != nullptr ||
         n.uiColorButton != nullptr || n.uiWindow != nullptr || n.uiTab != nullptr ||
         n.uiBox != nullptr || n.uiArea != nullptr || n.uiText != nullptr;
}

void logLine(std::string_view text) {
  platform::stdlog::standard().writeLine(text);
}

void fail(std::string_view op, const Node* n, std::string_view why) {
  std::string line = "gui: ";
  line += op;
  line += ": ";
  line += why;
  if (n != nullptr) {
    // The id is escaped but not quoted, while the name is both; without a node the whole
    // parenthesis is dropped.
    line += " (";
    appendEscaped(line, n->id);
    line += " ";
    line += quoted(n->Name);
    line += ")";
  }
  logLine(line);
}

std::error_code fail(std::string_view op, const Node* n, Errc e) {
  // Errc converts through make_error_code, so the logged text is the message of this layer's own
  // category.
  std::error_code ec = e;
  fail(op, n, ec.message());
  return ec;
}

std::string toolkitText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = platform::unicode::decodeUtf8(text.substr(i), cp);
    // One step forward suits both cases: a NUL is one byte long, and after an invalid byte the
    // next one may start a valid sequence. The replacement is three bytes, so the result can be
    // longer than the input.
    if (n == 0 || cp == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

::uiControl* namedControl(const Node* n) {
  switch (kindOf(n)) {
    case Kind::Entry:
      return n->uiControl;
    case Kind::Combobox:
      return asControl(n->uiText);
    case Kind::ColorButton:
      return asControl(n->uiColorButton);
    case Kind::FontButton:
      return asControl(n->uiFontButton);
    case Kind::Area:
      return asControl(n->uiArea);
    case Kind::Spinbox:
    case Kind::Text:
    case Kind::DataTable:
      return n->uiControl;
    case Kind::Tab:
      return asControl(n->uiTab);
    default:
      return nullptr;
  }
}

std::string withoutMnemonic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  appendEscaped(out, text);
  out += '"';
  return out;
}

std::string takeText(char* text) {
  if (text == nullptr) return {};
  std::string out(text);
  uiFreeText(text);
  return out;
}

// The kind decides, not the handle, so the search stops at a closed window instead of going on to
// an outer one.
Node* nearestWindow(Node* n) noexcept {
  for (; n != nullptr; n = n->parent) {
    if (kindOf(n) == Kind::Window) return n;
  }
  return nullptr;
}

std::vector<Node*> windowContents(Node* n) {
  std::vector<Node*> out;
  std::unordered_set<const Node*> seen;
  std::vector<Node*> stack{n};
  while (!stack.empty()) {
    Node* m = stack.back();
    stack.pop_back();
    // A node linked in twice, or reachable through a loop, is taken the first time and skipped
    // afterwards.
    if (m == nullptr || !seen.insert(m).second) continue;
    // Another window is skipped together with everything below it, since its children are never
    // pushed; n itself is exempt, being the window that closes.
    if (m != n && kindOf(m) == Kind::Window) continue;
    out.push_back(m);
    // Pushed in reverse, so that the first child is popped first and the result follows the order
    // of the tree.
    for (auto it = m->children.rbegin(); it != m->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

void clearHandles(Node* n) {
  for (Node* m : windowContents(n)) {
    NodeState& st = stateOf(m);
    if (holdsControl(*m)) st.closed = true;
    m->uiControl = nullptr;
    m->uiButton = nullptr;
    m->uiFontButton = nullptr;
    m->uiColorButton = nullptr;
    m->uiWindow = nullptr;
    m->uiTab = nullptr;
    m->uiBox = nullptr;
    m->uiArea = nullptr;
    m->uiText = nullptr;
    if (st.handler != nullptr) st.handler->area.UiArea = nullptr;
    if (st.entry != nullptr) st.entry->UiEntry = nullptr;
    if (st.table != nullptr) st.table->UiTable = nullptr;
  }
}

std::string nodeLine(const Node* n, int depth, bool detailed, bool repeated) {
  // Two spaces per level up to the limit: depth 3 gives 6 spaces, depth 50 gives 80.
  std::string line(static_cast<std::size_t>(std::min(depth, kMaxIndent)) * 2, ' ');
  appendEscaped(line, n->id);
  const NodeState& st = stateIf(n);
  line += ' ';
  line += kindName(st.kind);
  line += ' ';
  line += quoted(n->Name);
  if (repeated) {
    line += " (repeated)";
  } else if (detailed) {
    line += " size=" + std::to_string(n->Width) + "x" + std::to_string(n->Height);
    line += " text=" + quoted(n->GetText());
    // A live handle wins over the closed mark, so a node that holds a control reads as yes.
    line += holdsControl(*n) ? " control=yes" : st.closed ? " control=closed" : " control=no";
  }
  return line;
}

// Walks the tree depth first, parents before children. Unlike windowContents it goes into other
// windows too, and it gives a node met again a line marked as repeated without descending, which
// ends any loop.
std::vector<std::string> treeLines(const Node* n, bool detailed) {
  std::vector<std::string> lines;
  std::unordered_set<const Node*> seen;
  std::vector<std::pair<const Node*, int>> stack{{n, 0}};
  while (!stack.empty()) {
    // Copied out by value, because pop_back destroys the element.
    auto [m, depth] = stack.back();
    stack.pop_back();
    if (m == nullptr) continue;
    const bool repeated = !seen.insert(m).second;
    lines.push_back(nodeLine(m, depth, detailed, repeated));
    if (repeated) continue;
    for (auto it = m->children.rbegin(); it != m->children.rend(); ++it) {
      stack.emplace_back(*it, depth + 1);
    }
  }
  return lines;
}

// Root is not among the containers, so a search that climbs to the root finds no place for a
// control.
bool isContainer(Kind k) noexcept {
  switch (k) {
    case Kind::Window:
    case Kind::Tab:
    case Kind::Page:
    case Kind::Box:
    case Kind::Group:
    case Kind::Table:
      return true;
    default:
      return false;
  }
}

}  // namespace internal

using internal::Kind;
using internal::kindOf;
using internal::stateOf;

namespace {

// Set after uiInit succeeds and not before, so a failed start can be tried again.
bool toolkitStarted = false;

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "panel.gui"; }
  std::string message(int ev) const override {
    switch (static_cast<Errc>(ev)) {
      case Errc::NotStarted:
        return "the toolkit is not started";
      case Errc::NoControl:
        return "the node has no control (never made, or its window was closed)";
      case Errc::NoText:
        return "the node's control has no text";
      case Errc::NotSupported:
        return "the toolkit cannot do that to this node";
      case Errc::NullNode:
        return "no node given";
      case Errc::Cycle:
        return "the node is this node or one of its ancestors";
      case Errc::ControlShown:
        return "the node shows a control, which cannot leave its container";
      case Errc::NoValue:
        return "the node's control has no such value";
    }
    return "unknown gui error " + std::to_string(ev);
  }
};

// Error categories compare by address, so there must be one object; constinit has it ready before
// any dynamic initialization runs.
constinit const platform::base::NeverDestroyed<Category> categoryStorage;

// Whether n or a node under it holds a control.
bool subtreeHoldsControl(const Node* n) {
  // The order of the visit does not matter here, so children are pushed as they come. Nested
  // windows count as well, unlike in windowContents.
  std::unordered_set<const Node*> seen;
  std::vector<const Node*> stack{n};
  while (!stack.empty()) {
    const Node* m = stack.back();
    stack.pop_back();
    if (m == nullptr || !seen.insert(m).second) continue;
    if (internal::holdsControl(*m)) return true;
    stack.insert(stack.end(), m->children.begin(), m->children.end());
  }
  return false;
}

// Whether container node n (of a container kind) still has the control new controls go into.
bool containerLive(const Node* n) {
  // The test follows the field that each kind fills: a table, for instance, has its grid in
  // uiControl and no box.
  switch (kindOf(n)) {
    case Kind::Window:
      return n->uiWindow != nullptr && n->uiBox != nullptr;
    case Kind::Tab:
      return n->uiTab != nullptr;
    case Kind::Page:
    case Kind::Box:
      return n->uiBox != nullptr;
    case Kind::Group:
      return n->uiControl != nullptr && n->uiBox != nullptr;
    case Kind::Table:
      return n->uiControl != nullptr;
    default:
      return false;
  }
}

}  // namespace

const std::error_category& category() noexcept {
  return *categoryStorage;
}

std::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), category()};
}

std::string StartToolkit() {
  if (toolkitStarted) return {};
  // GLib's log writer is the program's to choose (GLib takes one per process and ends the
  // process at a second), so starting the toolkit leaves it as it is.
  uiInitOptions options{};
  options.Size = sizeof options;
  const char* err = uiInit(&options);
  if (err == nullptr) {
    toolkitStarted = true;
    return {};
  }
  std::string text = *err != '\0' ? err : "the toolkit did not start";
  uiFreeInitError(err);
  return text;
}

bool ToolkitStarted() noexcept {
  return toolkitStarted;
}

Node* Root() {
  // A function-local static, so the node is made once, on first use; the null parent makes
  // makeNode skip Append.
  static Node* const root = [] {
    Node* n = internal::NodeAccess::makeNode(nullptr, "root", 0, 0);
    stateOf(n).kind = Kind::Root;
    return n;
  }();
  return root;
}

Node* Node::makeNode(Node* parent, std::string_view name, std::int64_t width, std::int64_t height) {
  if (!Data.NodeMap) Data.NodeMap.emplace();
  Node* n = new Node;
  for (;;) {
    const std::int64_t value = Config.counter;
    Config.counter = value == std::numeric_limits<std::int64_t>::max()
                         ? std::numeric_limits<std::int64_t>::min()
                         : value + 1;
    std::string id = Config.prefix + std::to_string(value);
    if (internal::givenIds->taken(id)) continue;  // a node made before has it
    // A node entered in the registry by hand may have it: then it stays taken too.
    internal::givenIds->add(Config.prefix, value);
    auto [entry, fresh] = Data.NodeMap->try_emplace(std::move(id), n);
    if (!fresh) continue;
    n->id = entry->first;
    break;
  }
  n->Name = std::string(name);
  n->Width = width;
  n->Height = height;
  stateOf(n) = internal::NodeState{};
  if (parent != nullptr) {
    // A new node holds no control and is nobody's ancestor, so Append's checks (a walk up to the
    // root, one down the subtree) could refuse nothing: linked at once, in constant time.
    n->parent = parent;
    parent->children.push_back(n);
  }
  return n;
}

Node* Node::AddNode(std::string_view name) {
  return makeNode(this, name, 0, 0);
}

// Checks everything before changing anything, so a refused child keeps its old place. An accepted
// child leaves its former parent's list and goes to the end of this one.
std::error_code Node::Append(Node* child) {
  if (child == nullptr) return internal::fail("Append", this, Errc::NullNode);
  // The walk starts at this node, which covers appending a node to itself as well as to its own
  // descendant.
  for (const Node* a = this; a != nullptr; a = a->parent) {
    if (a == child) return internal::fail("Append", child, Errc::Cycle);
  }
  // Both conditions are needed: a node linked by hand may name this parent without being in its
  // list, and it is then added below.
  if (child->parent == this &&
      std::find(children.begin(), children.end(), child) != children.end()) {
    return {};
  }
  if (subtreeHoldsControl(child)) return internal::fail("Append", child, Errc::ControlShown);
  if (child->parent != nullptr) {
    auto& siblings = child->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), child), siblings.end());
  }
  child->parent = this;
  children.push_back(child);
  return {};
}

Node* Node::Parent() const noexcept {
  return parent;
}

void Node::SetName(std::string_view name) {
  Name = std::string(name);
  // A control that no label names is named after its node, for a screen reader.
  if (internal::stateIf(this).labelledBy != nullptr) return;
  ::uiControl* c = internal::namedControl(this);
  if (c != nullptr) uiControlSetAccessibleName(c, internal::toolkitText(Name).c_str());
}

Node* Node::FindControl() {
  for (Node* n = this; n != nullptr; n = n->parent) {
    // The nearest container settles the answer. If its control is gone the result is null, so a
    // new control does not land in some outer container.
    if (internal::isContainer(kindOf(n))) return containerLive(n) ? n : nullptr;
  }
  return nullptr;
}

Node* Node::FindTab() {
  for (Node* n = this; n != nullptr; n = n->parent) {
    const Kind k = kindOf(n);
    // A window counts once it has a tab control of its own. The next line stops at a window
    // without one, which keeps the search from reaching a tab control of an outer window.
    if ((k == Kind::Tab || k == Kind::Window) && n->uiTab != nullptr) return n;
    if (k == Kind::Window) return nullptr;
  }
  return nullptr;
}

void Node::Dump() const {
  for (const std::string& line : internal::treeLines(this, true)) internal::logLine(line);
}

void Node::List() const {
  for (const std::string& line : internal::treeLines(this, false)) internal::logLine(line);
}

void Node::ListChildren() const {
  for (const Node* child : children) {
    if (child != nullptr) internal::logLine(internal::nodeLine(child, 1, false, false));
  }
}

}  // namespace panel::gui
