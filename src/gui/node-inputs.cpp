// The controls that take a value from the user beyond a text: checkboxes, spin boxes, and
// multi-line texts.
#include <panel-platform/ui/ui.h>

#include <string>
#include <string_view>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"

namespace panel::gui {

using internal::asControl;
using internal::asKind;
using internal::callStored;
using internal::Kind;
using internal::kindOf;
using internal::made;
using internal::nameControl;
using internal::place;
using internal::start;
using internal::stateOf;
using internal::toolkitText;

namespace {

// Each control calls its node's OnChanged for the user's changes only: libui calls none of
// these handlers for a value set from code.
void onToggled(::uiCheckbox*, void* data) {
  Node* n = static_cast<Node*>(data);
  callStored("OnChanged", n->OnChanged, [](auto& changed) { changed(); });
}

void onSpinboxChanged(::uiSpinbox*, void* data) {
  Node* n = static_cast<Node*>(data);
  callStored("OnChanged", n->OnChanged, [](auto& changed) { changed(); });
}

void onTextChanged(::uiMultilineEntry*, void* data) {
  Node* n = static_cast<Node*>(data);
  callStored("OnChanged", n->OnChanged, [](auto& changed) { changed(); });
}

// The control of node n when it is of `kind` and still there; null otherwise, with the error
// that op returns (logged) in `ec`.
template <typename T>
T* controlOf(std::string_view op, const Node* n, Kind kind, Errc wrongKind, std::error_code& ec) {
  if (!ToolkitStarted()) {
    ec = internal::fail(op, n, Errc::NotStarted);
    return nullptr;
  }
  if (kindOf(n) != kind) {
    ec = internal::fail(op, n, wrongKind);
    return nullptr;
  }
  if (n->uiControl == nullptr) {
    ec = internal::fail(op, n, Errc::NoControl);
    return nullptr;
  }
  return asKind<T>(n->uiControl);
}

}  // namespace

Node* Node::AddCheckbox(std::string_view text) {
  return AddCheckbox(text, Mnemonic::No);
}

Node* Node::AddCheckbox(std::string_view text, Mnemonic mnemonic) {
  auto [n, into] = start("AddCheckbox", this, Kind::Checkbox, text);
  stateOf(n).mnemonic = mnemonic == Mnemonic::Yes;
  if (into == nullptr) return n;
  const std::string t = toolkitText(text);
  ::uiCheckbox* c = mnemonic == Mnemonic::Yes ? ::uiNewCheckboxWithMnemonic(t.c_str())
                                              : ::uiNewCheckbox(t.c_str());
  if (!made("AddCheckbox", n, c)) return n;
  uiCheckboxOnToggled(c, onToggled, n);
  n->uiControl = asControl(c);
  place(into, n, n->uiControl, false);
  return n;
}

Node* Node::AddSpinbox(std::string_view name, int min, int max) {
  auto [n, into] = start("AddSpinbox", this, Kind::Spinbox, name);
  if (into == nullptr) return n;
  ::uiSpinbox* s = ::uiNewSpinbox(min, max);
  if (!made("AddSpinbox", n, s)) return n;
  uiSpinboxOnChanged(s, onSpinboxChanged, n);
  n->uiControl = asControl(s);
  place(into, n, n->uiControl, false);
  nameControl(into, n, n->uiControl);
  return n;
}

Node* Node::AddMultilineText(std::string_view name, Wrap wrap, Editable editable) {
  auto [n, into] = start("AddMultilineText", this, Kind::Text, name);
  if (into == nullptr) return n;
  ::uiMultilineEntry* e =
      wrap == Wrap::Yes ? ::uiNewMultilineEntry() : ::uiNewNonWrappingMultilineEntry();
  if (!made("AddMultilineText", n, e)) return n;
  if (editable == Editable::No) uiMultilineEntrySetReadOnly(e, 1);
  uiMultilineEntryOnChanged(e, onTextChanged, n);
  n->uiControl = asControl(e);
  place(into, n, n->uiControl, true);
  nameControl(into, n, n->uiControl);
  return n;
}

bool Node::Checked() const {
  if (!ToolkitStarted() || kindOf(this) != Kind::Checkbox || uiControl == nullptr) return false;
  return uiCheckboxChecked(asKind<::uiCheckbox>(uiControl)) != 0;
}

int Node::Value() const {
  if (!ToolkitStarted() || kindOf(this) != Kind::Spinbox || uiControl == nullptr) return 0;
  return uiSpinboxValue(asKind<::uiSpinbox>(uiControl));
}

std::error_code Node::SetChecked(bool checked) {
  std::error_code ec;
  auto* c = controlOf<::uiCheckbox>("SetChecked", this, Kind::Checkbox, Errc::NoValue, ec);
  if (c != nullptr) uiCheckboxSetChecked(c, checked ? 1 : 0);
  return ec;
}

std::error_code Node::SetValue(int value) {
  std::error_code ec;
  auto* s = controlOf<::uiSpinbox>("SetValue", this, Kind::Spinbox, Errc::NoValue, ec);
  if (s != nullptr) uiSpinboxSetValue(s, value);
  return ec;
}

std::error_code Node::AppendText(std::string_view text) {
  std::error_code ec;
  auto* e = controlOf<::uiMultilineEntry>("AppendText", this, Kind::Text, Errc::NoText, ec);
  if (e != nullptr) uiMultilineEntryAppend(e, toolkitText(text).c_str());
  return ec;
}

}  // namespace panel::gui
