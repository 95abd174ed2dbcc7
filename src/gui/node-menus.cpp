// Menus and their items (AddMenu and the rest), and what choosing an item calls.
#include <panel-platform/ui/ui.h>

#include <string>
#include <string_view>
#include <utility>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"

namespace panel::gui {

using internal::Kind;
using internal::stateOf;
using internal::toolkitText;

namespace {

void onItemClicked(::uiMenuItem*, ::uiWindow*, void* data) {
  Node* n = static_cast<Node*>(data);
  internal::callStored("custom", n->custom, [n](auto& custom) { custom(n); });
}

// A new item node under menu node `menu`, titled `title`, and the menu its item goes into; null
// (the failure said in one line for the new node) where there is none.
std::pair<Node*, ::uiMenu*> startItem(std::string_view op, Node* menu, std::string_view title) {
  Node* n = internal::NodeAccess::makeNode(menu, title, 0, 0);
  internal::NodeState& st = stateOf(n);
  st.kind = Kind::MenuItem;
  st.title = toolkitText(title);
  if (!ToolkitStarted()) {
    internal::fail(op, n, Errc::NotStarted);
    return {n, nullptr};
  }
  const internal::NodeState& m = internal::stateIf(menu);
  if (m.kind != Kind::Menu || m.menu == nullptr) {
    internal::fail(op, n, m.kind != Kind::Menu ? "not in a menu" : "its menu was refused");
    return {n, nullptr};
  }
  return {n, m.menu};
}

// Item node n takes `item` (null: the toolkit refused it, and said why: made once a window shows
// the menus, or a second Quit or About); `clickable` items call their node's custom.
Node* keepItem(std::string_view op, Node* n, ::uiMenuItem* item, bool clickable) {
  if (item == nullptr) {
    internal::fail(op, n,
                   "the toolkit refused the item (made once a window shows the menus, or a "
                   "second Quit or About item)");
    return n;
  }
  stateOf(n).item = item;
  if (clickable) uiMenuItemOnClicked(item, onItemClicked, n);
  return n;
}

}  // namespace

Node* Node::AddMenu(std::string_view name, Mnemonic mnemonic) {
  constexpr std::string_view op = "AddMenu";
  Node* n = makeNode(this, name, 0, 0);
  internal::NodeState& st = stateOf(n);
  st.kind = Kind::Menu;
  st.mnemonic = mnemonic == Mnemonic::Yes;
  st.title = toolkitText(name);
  if (!ToolkitStarted()) {
    internal::fail(op, n, Errc::NotStarted);
    return n;
  }
  ::uiMenu* m =
      st.mnemonic ? ::uiNewMenuWithMnemonic(st.title.c_str()) : ::uiNewMenu(st.title.c_str());
  if (m == nullptr) {
    internal::fail(op, n, "the toolkit made no menu (menus are fixed once a window shows them)");
    return n;
  }
  st.menu = m;
  return n;
}

Node* Node::AddMenuItem(std::string_view name, Mnemonic mnemonic) {
  constexpr std::string_view op = "AddMenuItem";
  auto [n, menu] = startItem(op, this, name);
  stateOf(n).mnemonic = mnemonic == Mnemonic::Yes;
  if (menu == nullptr) return n;
  const std::string& title = internal::stateIf(n).title;
  return keepItem(op, n,
                  mnemonic == Mnemonic::Yes ? ::uiMenuAppendItemWithMnemonic(menu, title.c_str())
                                            : ::uiMenuAppendItem(menu, title.c_str()),
                  true);
}

Node* Node::AddMenuQuitItem() {
  constexpr std::string_view op = "AddMenuQuitItem";
  auto [n, menu] = startItem(op, this, "_Quit");
  stateOf(n).mnemonic = true;
  if (menu == nullptr) return n;
  // The Quit item asks uiOnShouldQuit's callback; libui lets it call nothing else.
  return keepItem(op, n, ::uiMenuAppendQuitItem(menu), false);
}

Node* Node::AddMenuAboutItem() {
  constexpr std::string_view op = "AddMenuAboutItem";
  auto [n, menu] = startItem(op, this, "_About");
  stateOf(n).mnemonic = true;
  if (menu == nullptr) return n;
  return keepItem(op, n, ::uiMenuAppendAboutItem(menu), true);
}

Node* Node::AddMenuSeparator() {
  auto [n, menu] = startItem("AddMenuSeparator", this, "");
  // libui says itself when it refuses one; a separator has no handle to keep.
  if (menu != nullptr) ::uiMenuAppendSeparator(menu);
  return n;
}

}  // namespace panel::gui
