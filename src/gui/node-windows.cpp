// Windows and message boxes.
#include <panel-platform/ui/ui.h>

#include <cstdint>
#include <string>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"

namespace panel::gui {

using internal::asControl;
using internal::Kind;
using internal::stateOf;
using internal::toolkitText;

namespace {

// Opens top-level windows for nodes, handles their closing and shows modal message boxes. Window
// makes the node first and then asks uiNewWindow for the control, so a node comes back even when
// the toolkit refuses. A successful window gets a vertical box as its content and onClosing as its
// close handler, which later clears the handles that the window's nodes hold. Message boxes find
// their parent by walking up from the calling node.
constexpr std::int64_t kDefaultWidth = 640;
constexpr std::int64_t kDefaultHeight = 480;
constexpr std::int64_t kMaxSize = 16384;

// Zero or a negative size gives the fallback, and large sizes are capped: with fallback 640, 0
// gives 640, 800 stays 800 and 20000 gives 16384. The cap also keeps the later casts to int in
// range.
std::int64_t sizeOr(std::int64_t size, std::int64_t fallback) {
  if (size <= 0) return fallback;
  return size > kMaxSize ? kMaxSize : size;
}

// The user (or gtk_window_close) asks to close the window of node `data`: the program's Exit
// decides what follows, or the main loop ends; the window then goes, and the nodes under it let
// go of its controls before anything can use them again.
int onClosing(::uiWindow*, void* data) {
  Node* n = static_cast<Node*>(data);
  if (!internal::callStored("Config.Exit", Config.Exit, [n](auto& exit) { exit(n); })) uiQuit();
  internal::clearHandles(n);
  return 1;
}

std::error_code messageBox(std::string_view op, Node* from, std::string_view title,
                           std::string_view text, bool error) {
  if (!ToolkitStarted()) return internal::fail(op, from, Errc::NotStarted);
  // The nearest window may be closed already; its handle is then null and the box has no parent.
  Node* w = internal::nearestWindow(from);
  ::uiWindow* parent = w != nullptr ? w->uiWindow : nullptr;
  const std::string t = toolkitText(title);
  const std::string d = toolkitText(text);
  if (error) {
    uiMsgBoxError(parent, t.c_str(), d.c_str());
  } else {
    uiMsgBox(parent, t.c_str(), d.c_str());
  }
  return {};
}

}  // namespace

Node* Node::Window(std::string_view title) {
  return Window(title, Menubar::No);
}

Node* Node::Window(std::string_view title, Menubar menubar) {
  const std::string t = title.empty() ? Config.Title : std::string(title);
  const std::int64_t width = sizeOr(Config.Width, kDefaultWidth);
  const std::int64_t height = sizeOr(Config.Height, kDefaultHeight);
  Node* n = makeNode(this, t, width, height);
  stateOf(n).kind = Kind::Window;
  if (n->uiNewWindow(t, width, height, menubar == Menubar::Yes))
    uiControlShow(asControl(n->uiWindow));
  return n;
}

bool Node::uiNewWindow(std::string_view title, std::int64_t width, std::int64_t height,
                       bool menubar) {
  constexpr std::string_view op = "Window";
  if (!ToolkitStarted()) {
    internal::fail(op, this, Errc::NotStarted);
    return false;
  }
  if (uiWindow != nullptr) {
    internal::fail(op, this, "the node has a window already");
    return false;
  }
  ::uiWindow* w = ::uiNewWindow(toolkitText(title).c_str(), static_cast<int>(sizeOr(width, 1)),
                                static_cast<int>(sizeOr(height, 1)), menubar ? 1 : 0);
  if (w == nullptr) {
    internal::fail(op, this, "the toolkit made no window");
    return false;
  }
  // What the window shows scrolls where the window is smaller than it, so that the window's
  // minimum size is never more than its own size (a tab page scrolls on its own, too).
  ::uiBox* content = ::uiNewScrollingVerticalBox();
  if (content == nullptr) {
    uiControlDestroy(asControl(w));
    internal::fail(op, this, "the toolkit made no box");
    return false;
  }
  uiBoxSetPadded(content, 1);
  uiControlSetAccessibleName(asControl(content), toolkitText(title).c_str());
  uiWindowSetChild(w, asControl(content));
  uiWindowSetMargined(w, 1);
  uiWindowOnClosing(w, onClosing, this);
  uiWindow = w;
  uiBox = content;
  return true;
}

std::error_code Node::MessageWindow2(std::string_view title, std::string_view text) {
  return messageBox("MessageWindow2", this, title, text, false);
}

std::error_code Node::ErrorWindow2(std::string_view title, std::string_view text) {
  return messageBox("ErrorWindow2", this, title, text, true);
}

}  // namespace panel::gui
