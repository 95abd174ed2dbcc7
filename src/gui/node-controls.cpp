// The operations that make controls and containers inside a window, and the texts of controls.
#include <gtk/gtk.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "gui/area.h"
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

// The container new controls of `from`'s children go into, when the toolkit is started and
// there is one; otherwise null, with op's failure logged for `n`.
Node* containerFor(std::string_view op, Node* from, Node* n) {
  // The start check comes first, so an operation run too early is logged as NotStarted and not as
  // a missing container.
  if (!ToolkitStarted()) {
    internal::fail(op, n, Errc::NotStarted);
    return nullptr;
  }
  Node* c = from->FindControl();
  if (c != nullptr) return c;
  // This walk serves only the log message. It begins at `from` itself and climbs until it meets a
  // container kind, so a null `nearest` means that neither `from` nor any ancestor can hold a
  // control.
  const Node* nearest = from;
  while (nearest != nullptr && !internal::isContainer(kindOf(nearest))) nearest = nearest->parent;
  // Three causes are told apart in order: no container on the way up, a container whose window was
  // closed, and a container whose own control was not made, for instance because its operation
  // failed earlier.
  internal::fail(op, n,
                 nearest == nullptr                  ? "no window, box, tab or group to put it in"
                 : internal::stateIf(nearest).closed ? "its window is closed"
                                                     : "its container has no control");
  return nullptr;
}

}  // namespace

namespace internal {

// Puts control c, which shows node n, into container node `into` (from containerFor).
// `stretchy` lets it take the room its container has to spare.
void place(Node* into, Node* n, ::uiControl* c, bool stretchy) {
  // The kind of `into` decides which of its fields is used: uiTab for a tab control, the grid in
  // uiControl for a table, and uiBox for the rest. Group and page nodes take the last branch
  // because each keeps an inner box in uiBox.
  switch (kindOf(into)) {
    case Kind::Tab: {
      // The child's Name becomes the page's label, as a tab control has no unlabelled children.
      uiTabAppend(into->uiTab, toolkitText(n->Name).c_str(), c);
      // The page just appended is the last one, so its index is the page count less one: with 3
      // pages, index 2.
      uiTabSetMargined(into->uiTab, uiTabNumPages(into->uiTab) - 1, 1);
      break;
    }
    case Kind::Table: {
      // Cells fill row by row in the order controls are made. With 3 columns, the fifth control
      // finds cells == 4 and goes to left 1, top 1. The division relies on columns being at least
      // 1, which AddTableBox ensures.
      internal::NodeState& st = stateOf(into);
      const int left = st.cells % st.columns;
      const int top = st.cells / st.columns;
      // The count only goes up, so a cell once given out is not used again.
      ++st.cells;
      uiGridAppend(asKind<::uiGrid>(into->uiControl), c, left, top, 1, 1, stretchy ? 1 : 0,
                   uiAlignFill, stretchy ? 1 : 0, uiAlignFill);
      break;
    }
    default:
      uiBoxAppend(into->uiBox, c, stretchy ? 1 : 0);
      break;
  }
}

// A new node of `kind` under `parent`, and the container its control goes into (null: logged).
std::pair<Node*, Node*> start(std::string_view op, Node* parent, Kind kind, std::string_view name) {
  // The node is made before anything can fail, so callers always have a node to return, even one
  // without a control. Its kind is set at once too, because GetText, SetText and containerFor's
  // walk depend on it.
  Node* n = internal::NodeAccess::makeNode(parent, name, 0, 0);
  stateOf(n).kind = kind;
  return {n, containerFor(op, parent, n)};
}

// Names new node n's control c for a screen reader: a label made just before it in the same
// container (its previous sibling, a label that names nothing yet) is tied to it and names it;
// otherwise its Name does. A tab control takes each control as a page of its own, with nothing
// beside it.
void nameControl(Node* into, Node* n, ::uiControl* c) {
  // Works only on the last two children. After NewLabel and then ShowTextBox under one parent, the
  // children end in [label, entry], so the label names the entry. A second ShowTextBox finds an
  // entry before it and falls back to its own Name. The check that `n` is the last child keeps
  // children[size - 2] its direct predecessor.
  Node* p = n->parent;
  Node* label = nullptr;
  if (kindOf(into) != Kind::Tab && p != nullptr && p->children.size() >= 2 &&
      p->children.back() == n) {
    Node* before = p->children[p->children.size() - 2];
    // A label whose control was never made cannot be tied to anything, and one that already has a
    // labelFor keeps its first partner.
    if (kindOf(before) == Kind::Label && before->uiControl != nullptr &&
        internal::stateIf(before).labelFor == nullptr) {
      label = before;
    }
  }
  if (label != nullptr) {
    // The tie is made in the toolkit and recorded on both nodes, so that either one leads to the
    // other; the labelFor set here is also what stops the label from being used twice.
    uiLabelSetFor(asKind<::uiLabel>(label->uiControl), c);
    stateOf(label).labelFor = n;
    stateOf(n).labelledBy = label;
    return;
  }
  uiControlSetAccessibleName(c, toolkitText(n->Name).c_str());
}

// Takes a plain pointer so that every toolkit type can be checked without a cast. On false the
// failure is already logged, and the caller just returns its node without a control.
bool made(std::string_view op, Node* n, const void* control) {
  if (control == nullptr) internal::fail(op, n, "the toolkit made no control");
  return control != nullptr;
}

}  // namespace internal

namespace {

// Turns a colour part from 0..1 into a byte, rounding to nearest: 0.5 gives 127.5 and so 128.
// Values outside the range are cut off before the cast, which would otherwise wrap them.
std::uint8_t channel(double v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::lround(v * 255));
}

// The font button's font as Pango writes a font description ("DejaVu Sans Bold 20": family,
// style, weight, stretch, size), as GTK's font chooser gives it; libui's uiFontDescriptor would
// lose a size in pixels and the variant.
std::string fontName(::uiFontButton* b) {
  auto* w = reinterpret_cast<GtkWidget*>(uiControlHandle(asControl(b)));
  // The type check guards the cast below: a handle that is no font chooser yields an empty name.
  if (w == nullptr || !GTK_IS_FONT_CHOOSER(w)) return {};
  // GTK hands over a newly allocated string, or null when no font is chosen. It is copied into
  // `out` before g_free releases it.
  gchar* name = gtk_font_chooser_get_font(GTK_FONT_CHOOSER(w));
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

// `data` is the node that AddButton registered, so the node has to outlive the button.
void onClicked(::uiButton*, void* data) {
  Node* n = static_cast<Node*>(data);
  callStored("custom", n->custom, [n](auto& custom) { custom(n); });
}

// The callback gets no arguments; a caller that wants the new text reads it with GetText.
void onComboboxChanged(::uiEditableCombobox*, void* data) {
  Node* n = static_cast<Node*>(data);
  callStored("OnChanged", n->OnChanged, [](auto& changed) { changed(); });
}

// Here `data` is the GuiEntry and not its node, unlike in the other handlers. Last and Edit are
// updated before OnChanged runs, so that the callback already sees the new text.
void onEntryChanged(::uiEntry* e, void* data) {
  GuiEntry* entry = static_cast<GuiEntry*>(data);
  std::string text = internal::takeText(uiEntryText(e));
  // When callStored reports that Normalize did not run, the raw text is stored instead. `text` is
  // captured by reference and moved only in that branch, so it is still whole when Normalize reads
  // it.
  if (!callStored("Normalize", entry->Normalize,
                  [&](auto& normalize) { entry->Last = normalize(text); })) {
    entry->Last = std::move(text);
  }
  entry->Edit = true;
  Node* n = entry->N;
  // An entry tied to no node still records its text; there is just no OnChanged to call.
  if (n == nullptr) return;
  callStored("OnChanged", n->OnChanged, [](auto& changed) { changed(); });
}

// Stores the colour with its parts multiplied by alpha. For r = 1, g = 0.5, b = 0 and a = 0.5,
// Color becomes 128, 64, 0, 128. It is written before `custom` runs, so the callback can read the
// new value from the node.
void onColorChanged(::uiColorButton* b, void* data) {
  Node* n = static_cast<Node*>(data);
  double r = 0, g = 0, bl = 0, a = 0;
  uiColorButtonColor(b, &r, &g, &bl, &a);
  // std::clamp would pass a NaN through, so that case is turned into fully transparent first.
  const double alpha = std::isnan(a) ? 0 : std::clamp(a, 0.0, 1.0);
  n->Color = RGBA{channel(r * alpha), channel(g * alpha), channel(bl * alpha), channel(alpha)};
  callStored("custom", n->custom, [n](auto& custom) { custom(n); });
}

// The chosen font is not copied into the node; GetText asks the button for it when needed.
void onFontChanged(::uiFontButton*, void* data) {
  Node* n = static_cast<Node*>(data);
  callStored("custom", n->custom, [n](auto& custom) { custom(n); });
}

}  // namespace

// Mnemonic::No also settles later renames: SetText will use the plain setter for this button.
Node* Node::AddButton(std::string_view name) {
  return AddButton(name, Mnemonic::No);
}

Node* Node::AddButton(std::string_view name, Mnemonic mnemonic) {
  auto [n, into] = start("AddButton", this, Kind::Button, name);
  // Recorded even when no control can be made, since SetText picks the matching setter by this
  // flag.
  stateOf(n).mnemonic = mnemonic == Mnemonic::Yes;
  if (into == nullptr) return n;
  const std::string text = toolkitText(name);
  ::uiButton* b = mnemonic == Mnemonic::Yes ? ::uiNewButtonWithMnemonic(text.c_str())
                                            : ::uiNewButton(text.c_str());
  if (!made("AddButton", n, b)) return n;
  uiButtonOnClicked(b, onClicked, n);
  // A button is kept in uiButton and not in uiControl; GetText and SetText look for it there.
  n->uiButton = b;
  place(into, n, asControl(b), false);
  return n;
}

Node* Node::NewLabel(std::string_view text) {
  return NewLabel(text, Mnemonic::No);
}

// The text doubles as the node's name. The label gets no nameControl call of its own: it is
// instead the candidate that nameControl looks for when the next control is made beside it.
Node* Node::NewLabel(std::string_view text, Mnemonic mnemonic) {
  auto [n, into] = start("NewLabel", this, Kind::Label, text);
  stateOf(n).mnemonic = mnemonic == Mnemonic::Yes;
  if (into == nullptr) return n;
  const std::string t = toolkitText(text);
  ::uiLabel* l =
      mnemonic == Mnemonic::Yes ? ::uiNewLabelWithMnemonic(t.c_str()) : ::uiNewLabel(t.c_str());
  if (!made("NewLabel", n, l)) return n;
  n->uiControl = asControl(l);
  place(into, n, n->uiControl, false);
  return n;
}

// The choices go straight into the control and are not kept on the node, so they are lost when no
// control is made.
Node* Node::AddComboBox(std::string_view name, const std::vector<std::string>& choices) {
  auto [n, into] = start("AddComboBox", this, Kind::Combobox, name);
  if (into == nullptr) return n;
  ::uiEditableCombobox* c = ::uiNewEditableCombobox();
  if (!made("AddComboBox", n, c)) return n;
  for (const std::string& choice : choices) {
    uiEditableComboboxAppend(c, toolkitText(choice).c_str());
  }
  // Connected after the choices are in, so filling the list cannot reach OnChanged.
  uiEditableComboboxOnChanged(c, onComboboxChanged, n);
  n->uiText = c;
  place(into, n, asControl(c), false);
  nameControl(into, n, asControl(c));
  return n;
}

// Never returns null. The entry is created, linked to its node both ways and added to
// Data.AllEntries before the first possible failure; UiEntry is set only once there is a control.
GuiEntry* Node::ShowTextBox(std::string_view name) {
  auto [n, into] = start("ShowTextBox", this, Kind::Entry, name);
  GuiEntry* entry = new GuiEntry;
  entry->Name = std::string(name);
  entry->N = n;
  Data.AllEntries.push_back(entry);
  stateOf(n).entry = entry;
  if (into == nullptr) return entry;
  ::uiEntry* e = ::uiNewEntry();
  if (!made("ShowTextBox", n, e)) return entry;
  // The handler gets the entry itself, so the entry must live as long as the control does.
  uiEntryOnChanged(e, onEntryChanged, entry);
  entry->UiEntry = e;
  n->uiControl = asControl(e);
  place(into, n, n->uiControl, false);
  nameControl(into, n, n->uiControl);
  return entry;
}

Node* Node::CreateColorButton(std::string_view name) {
  auto [n, into] = start("CreateColorButton", this, Kind::ColorButton, name);
  if (into == nullptr) return n;
  ::uiColorButton* b = ::uiNewColorButton();
  if (!made("CreateColorButton", n, b)) return n;
  // Button and node start with the same opaque black. The handler is connected afterwards, so this
  // first colour does not count as a change by the user.
  uiColorButtonSetColor(b, 0, 0, 0, 1);
  n->Color = RGBA{0, 0, 0, 255};
  uiColorButtonOnChanged(b, onColorChanged, n);
  n->uiColorButton = b;
  place(into, n, asControl(b), false);
  nameControl(into, n, asControl(b));
  return n;
}

// The font button has no counterpart to Color: its node holds only the control, and GetText
// returns the font's description and not the node's name.
Node* Node::CreateFontButton(std::string_view name) {
  auto [n, into] = start("CreateFontButton", this, Kind::FontButton, name);
  if (into == nullptr) return n;
  ::uiFontButton* b = ::uiNewFontButton();
  if (!made("CreateFontButton", n, b)) return n;
  uiFontButtonOnChanged(b, onFontChanged, n);
  n->uiFontButton = b;
  place(into, n, asControl(b), false);
  nameControl(into, n, asControl(b));
  return n;
}

Node* Node::AddHorizontalBox(std::string_view name) {
  auto [n, into] = start("AddHorizontalBox", this, Kind::Box, name);
  if (into == nullptr) return n;
  ::uiBox* b = ::uiNewHorizontalBox();
  if (!made("AddHorizontalBox", n, b)) return n;
  uiBoxSetPadded(b, 1);
  // This is the field place() appends to, so later children of this node land inside the box.
  n->uiBox = b;
  place(into, n, asControl(b), false);
  return n;
}

// A toolkit group holds a single child, so a vertical box is put inside it to take any number. The
// node keeps both: uiControl is the frame, used for the title, and uiBox is where children go.
Node* Node::AddGroup(std::string_view title) {
  auto [n, into] = start("AddGroup", this, Kind::Group, title);
  if (into == nullptr) return n;
  ::uiGroup* g = ::uiNewGroup(toolkitText(title).c_str());
  if (!made("AddGroup", n, g)) return n;
  ::uiBox* b = ::uiNewVerticalBox();
  if (!made("AddGroup", n, b)) {
    // The group is not in any container yet, so nothing else would release it. The node has no
    // pointer to it at this stage either.
    uiControlDestroy(asControl(g));
    return n;
  }
  uiBoxSetPadded(b, 1);
  uiGroupSetChild(g, asControl(b));
  uiGroupSetMargined(g, 1);
  n->uiControl = asControl(g);
  n->uiBox = b;
  place(into, n, n->uiControl, false);
  return n;
}

Node* Node::AddTableBox(std::string_view name, int columns) {
  auto [n, into] = start("AddTableBox", this, Kind::Table, name);
  // Zero or a negative count becomes one column, because place() divides by this number. It is set
  // before the early return, so the rule holds for a table without a control too.
  stateOf(n).columns = std::max(columns, 1);
  if (into == nullptr) return n;
  ::uiGrid* g = ::uiNewGrid();
  if (!made("AddTableBox", n, g)) return n;
  uiGridSetPadded(g, 1);
  n->uiControl = asControl(g);
  place(into, n, n->uiControl, false);
  return n;
}

Node* Node::AddHorizontalBreak() {
  // A separator has no name, and its kind has no text: GetText gives an empty string and SetText
  // fails with NoText.
  auto [n, into] = start("AddHorizontalBreak", this, Kind::Separator, "");
  if (into == nullptr) return n;
  ::uiSeparator* s = ::uiNewHorizontalSeparator();
  if (!made("AddHorizontalBreak", n, s)) return n;
  n->uiControl = asControl(s);
  place(into, n, n->uiControl, false);
  return n;
}

Node* Node::AddVerticalBreak() {
  auto [n, into] = start("AddVerticalBreak", this, Kind::Separator, "");
  if (into == nullptr) return n;
  ::uiSeparator* s = ::uiNewVerticalSeparator();
  if (!made("AddVerticalBreak", n, s)) return n;
  n->uiControl = asControl(s);
  place(into, n, n->uiControl, false);
  return n;
}

// Makes an empty tab control as a node of its own. Controls placed directly into it become pages
// labelled with their Name. It is placed stretchy, unlike the boxes, so that its pages get the
// spare room.
Node* Node::AddTabNode(std::string_view name) {
  auto [n, into] = start("AddTabNode", this, Kind::Tab, name);
  if (into == nullptr) return n;
  ::uiTab* t = ::uiNewTab();
  if (!made("AddTabNode", n, t)) return n;
  // Named directly and not through nameControl, so a label made just before it stays free for a
  // later control.
  uiControlSetAccessibleName(asControl(t), toolkitText(name).c_str());
  n->uiTab = t;
  place(into, n, asControl(t), true);
  return n;
}

Node* Node::AddTab(std::string_view title) {
  return AddTab(title, Mnemonic::No);
}

Node* Node::AddTab(std::string_view title, Mnemonic mnemonic) {
  constexpr std::string_view op = "AddTab";
  // An existing tab control is used first; failing that, the nearest window gets one. The page
  // node hangs under whichever was found and not under `this`, which becomes the parent only when
  // there is neither.
  Node* holder = FindTab();
  Node* window = holder != nullptr ? nullptr : internal::nearestWindow(this);
  Node* page = makeNode(holder != nullptr   ? holder
                        : window != nullptr ? window
                                            : this,
                        title, 0, 0);
  // Kind, flag and title are stored before the checks below, so a page that fails still knows what
  // it is.
  internal::NodeState& st = stateOf(page);
  st.kind = Kind::Page;
  st.mnemonic = mnemonic == Mnemonic::Yes;
  // What the tab's label shows, as the toolkit gets it.
  st.title = toolkitText(title);
  if (!ToolkitStarted()) {
    internal::fail(op, page, Errc::NotStarted);
    return page;
  }
  if (holder == nullptr) {
    // The new tab control goes into the window's box, so both the window and that box must still
    // exist.
    if (window == nullptr || window->uiWindow == nullptr || window->uiBox == nullptr) {
      internal::fail(op, page,
                     window == nullptr ? "no window to put a tab in" : "its window is closed");
      return page;
    }
    ::uiTab* t = ::uiNewTab();
    if (!made(op, page, t)) return page;
    // The tab strip, for a screen reader: the window's pages.
    uiControlSetAccessibleName(asControl(t), toolkitText(window->GetText()).c_str());
    // Stored on the window, which from here on acts as the holder, so its uiTab serves the code
    // below in the same way as that of a tab node.
    window->uiTab = t;
    uiBoxAppend(window->uiBox, asControl(t), 1);
    holder = window;
  }
  // A page taller (or wider) than its window scrolls, and never makes the window grow.
  ::uiBox* b = ::uiNewScrollingVerticalBox();
  if (!made(op, page, b)) return page;
  uiBoxSetPadded(b, 1);
  // Its frame takes the focus where nothing on the page does: named as its tab is.
  uiControlSetAccessibleName(
      asControl(b), (st.mnemonic ? internal::withoutMnemonic(st.title) : st.title).c_str());
  if (st.mnemonic) {
    uiTabAppendWithMnemonic(holder->uiTab, st.title.c_str(), asControl(b));
  } else {
    uiTabAppend(holder->uiTab, st.title.c_str(), asControl(b));
  }
  uiTabSetMargined(holder->uiTab, uiTabNumPages(holder->uiTab) - 1, 1);
  // Children of the page are appended to this box. It also marks the page as made: GetText returns
  // the title only while uiBox is set.
  page->uiBox = b;
  return page;
}

// Builds the node's drawing state first and its control second, so that text, callback and area
// are in place even when there is no container.
Node* Node::makeGenericArea(::uiAttributedString* text, std::function<void(Node*)> onClick) {
  auto [n, into] = start("makeGenericArea", this, Kind::Area, "area");
  n->uiAttrstr = text;
  n->custom = std::move(onClick);
  // The toolkit calls back through this handler for as long as the area exists, so it is allocated
  // on its own and kept in the node's state, not on the stack.
  auto* handler = new AreaHandler<GuiArea>(GuiArea{n, text, nullptr});
  stateOf(n).handler = handler;
  // Points into the handler and owns nothing: it is valid only as long as the handler is.
  n->area = &handler->area;
  if (into == nullptr) return n;
  ::uiArea* a = ::uiNewArea(handler->get());
  if (!made("makeGenericArea", n, a)) return n;
  // Its handler takes no keys (KeyEvent leaves every key to the toolkit): no Tab stop.
  uiAreaSetTakesKeys(a, 0);
  // At least a line of its text, until Draw knows the width it wraps at.
  uiAreaSetMinimumSize(a, 0, static_cast<int>(std::ceil(TextHeight(handler->area, -1))));
  // The handler's area and the node both need the control; the handler was built with null there
  // because the control can only be made from the handler.
  handler->area.UiArea = a;
  n->uiArea = a;
  place(into, n, asControl(a), true);
  nameControl(into, n, asControl(a));
  // What it shows, for a screen reader; Draw keeps it up to date.
  if (text != nullptr)
    uiControlSetAccessibleDescription(asControl(a), uiAttributedStringString(text));
  return n;
}

// Reads the text from the live control where the toolkit can give it, so it shows what the user
// typed and may differ from Name. The result is empty when the toolkit is not started, the control
// is missing or the kind has no text.
std::string Node::GetText() const {
  if (!ToolkitStarted()) return {};
  switch (kindOf(this)) {
    case Kind::Window:
      return uiWindow != nullptr ? internal::takeText(uiWindowTitle(uiWindow)) : std::string();
    case Kind::Button:
      return uiButton != nullptr ? internal::takeText(uiButtonText(uiButton)) : std::string();
    case Kind::Label:
      return uiControl != nullptr ? internal::takeText(uiLabelText(asKind<::uiLabel>(uiControl)))
                                  : std::string();
    case Kind::Entry:
      return uiControl != nullptr ? internal::takeText(uiEntryText(asKind<::uiEntry>(uiControl)))
                                  : std::string();
    case Kind::Combobox:
      return uiText != nullptr ? internal::takeText(uiEditableComboboxText(uiText)) : std::string();
    case Kind::Group:
      return uiControl != nullptr ? internal::takeText(uiGroupTitle(asKind<::uiGroup>(uiControl)))
                                  : std::string();
    // A page's label is not read back from the toolkit; the title saved by AddTab stands in for
    // it.
    case Kind::Page:
      return uiBox != nullptr ? internal::stateIf(this).title : std::string();
    case Kind::FontButton:
      return uiFontButton != nullptr ? fontName(uiFontButton) : std::string();
    case Kind::Checkbox:
      return uiControl != nullptr
                 ? internal::takeText(uiCheckboxText(asKind<::uiCheckbox>(uiControl)))
                 : std::string();
    case Kind::Text:
      return uiControl != nullptr
                 ? internal::takeText(uiMultilineEntryText(asKind<::uiMultilineEntry>(uiControl)))
                 : std::string();
    case Kind::Menu:
    case Kind::MenuItem: {
      // Menus likewise answer from the saved title, and only once a menu or an item exists.
      const internal::NodeState& st = internal::stateIf(this);
      return st.menu != nullptr || st.item != nullptr ? st.title : std::string();
    }
    default:
      return {};
  }
}

// The checks run from general to specific: toolkit not started, kind that cannot be renamed, kind
// without text, and last a missing control. Name is left as it was, so afterwards only GetText
// gives the new text.
std::error_code Node::SetText(std::string_view text) {
  constexpr std::string_view op = "SetText";
  if (!ToolkitStarted()) return internal::fail(op, this, Errc::NotStarted);
  const Kind kind = kindOf(this);
  // A font button is not in this list though GetText answers for it: its text describes the chosen
  // font, so setting it ends in NoText.
  const bool hasText = kind == Kind::Window || kind == Kind::Button || kind == Kind::Label ||
                       kind == Kind::Entry || kind == Kind::Combobox || kind == Kind::Group ||
                       kind == Kind::Checkbox || kind == Kind::Text;
  // libui renames neither a tab page nor a menu once made.
  if (kind == Kind::Page || kind == Kind::Menu || kind == Kind::MenuItem)
    return internal::fail(op, this, Errc::NotSupported);
  if (!hasText) return internal::fail(op, this, Errc::NoText);
  const std::string t = toolkitText(text);
  switch (kind) {
    case Kind::Window:
      // In each case a missing control breaks out of the switch to the NoControl failure at the
      // end, while success returns straight away.
      if (uiWindow == nullptr) break;
      uiWindowSetTitle(uiWindow, t.c_str());
      return {};
    case Kind::Button:
      if (uiButton == nullptr) break;
      // The setter has to match how the button was made; otherwise a rename would change whether
      // the text is read for a mnemonic.
      if (internal::stateIf(this).mnemonic) {
        uiButtonSetTextWithMnemonic(uiButton, t.c_str());
      } else {
        uiButtonSetText(uiButton, t.c_str());
      }
      return {};
    case Kind::Label:
      if (uiControl == nullptr) break;
      if (internal::stateIf(this).mnemonic) {
        uiLabelSetTextWithMnemonic(asKind<::uiLabel>(uiControl), t.c_str());
      } else {
        uiLabelSetText(asKind<::uiLabel>(uiControl), t.c_str());
      }
      return {};
    case Kind::Entry:
      if (uiControl == nullptr) break;
      uiEntrySetText(asKind<::uiEntry>(uiControl), t.c_str());
      return {};
    case Kind::Combobox:
      if (uiText == nullptr) break;
      uiEditableComboboxSetText(uiText, t.c_str());
      return {};
    case Kind::Group:
      if (uiControl == nullptr) break;
      uiGroupSetTitle(asKind<::uiGroup>(uiControl), t.c_str());
      return {};
    case Kind::Checkbox:
      if (uiControl == nullptr) break;
      if (internal::stateIf(this).mnemonic) {
        uiCheckboxSetTextWithMnemonic(asKind<::uiCheckbox>(uiControl), t.c_str());
      } else {
        uiCheckboxSetText(asKind<::uiCheckbox>(uiControl), t.c_str());
      }
      return {};
    case Kind::Text:
      if (uiControl == nullptr) break;
      uiMultilineEntrySetText(asKind<::uiMultilineEntry>(uiControl), t.c_str());
      return {};
    default:
      break;
  }
  // Reached only by a kind that does have text but whose control is null, whether it was never
  // made or is gone.
  return internal::fail(op, this, Errc::NoControl);
}

}  // namespace panel::gui
