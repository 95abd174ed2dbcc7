// The ready-made pages: the debug tab (the tree and the configuration) and the demonstration tab
// (one control of each kind).
#include <panel-platform/ui/ui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "gui/node.h"

namespace panel::gui {
namespace {

// Builds two ready-made tab pages out of the ordinary node operations. The debug page shows the
// node tree and the configuration as label texts, with buttons whose callbacks recompute those
// texts, write the dump or flip a flag in the global Config. The demonstration page puts sample
// controls, a small table and a styled drawing area under one page. Both builders add their page
// first and return it at once, still empty, when it got no box to hold controls.
struct Flag {
  const char* name;
  bool GuiConfig::*field;
};
constexpr Flag kFlags[] = {
    {"Debug", &GuiConfig::Debug},
    {"DebugNode", &GuiConfig::DebugNode},
    {"DebugTabs", &GuiConfig::DebugTabs},
    {"DebugTable", &GuiConfig::DebugTable},
    {"DebugWindow", &GuiConfig::DebugWindow},
};

std::string flagText(const Flag& f) {
  // The parentheses matter: + binds tighter than ?:, so without them the joined string would
  // become the condition.
  return std::string(f.name) + (Config.*f.field ? ": on" : ": off");
}

// At most this many lines of the tree on the page, which would otherwise grow as tall as the
// tree is long and push its window off the screen.
constexpr std::size_t kTreeLines = 20;

std::string treeText() {
  const std::vector<std::string> lines = internal::treeLines(Root(), false);
  std::string text;
  for (std::size_t i = 0; i < lines.size() && i < kTreeLines; ++i) {
    if (!text.empty()) text += '\n';
    text += lines[i];
  }
  if (lines.size() > kTreeLines) {
    text += "\n... and " + std::to_string(lines.size() - kTreeLines) +
            " more nodes: Dump writes them all";
  }
  return text;
}

std::string configText() {
  return "Title " + internal::quoted(Config.Title) + "  size " + std::to_string(Config.Width) +
         "x" + std::to_string(Config.Height) + "  prefix " + internal::quoted(Config.prefix) +
         "  counter " + std::to_string(Config.counter) + "  depth " + std::to_string(Config.depth) +
         "  Exit " + (Config.Exit ? "set" : "absent");
}

// Byte offsets of `part` in `text` (which holds it).
std::pair<std::size_t, std::size_t> span(std::string_view text, std::string_view part) {
  // In the demonstration text "bold" starts at byte 31, which gives {31, 35}; the end is
  // exclusive, as the toolkit's attribute ranges expect.
  const std::size_t at = text.find(part);
  return {at, at + part.size()};
}

}  // namespace

Node* Node::DebugTab(std::string_view title) {
  Node* page = AddTab(title);
  if (page->uiBox == nullptr) return page;

  Node* nodes = page->AddGroup("Nodes");
  Node* buttons = nodes->AddHorizontalBox("Tree buttons");
  Node* refresh = buttons->AddButton("Refresh");
  Node* dump = buttons->AddButton("Dump");
  Node* tree = nodes->NewLabel("");
  // The label starts empty, so it gets a name by which the tree listing and searches can tell it
  // apart.
  tree->SetName("Tree");

  Node* config = page->AddGroup("Config");
  Node* settings = config->NewLabel(configText());
  settings->SetName("Config values");
  Node* flags = config->AddHorizontalBox("Flags");
  for (const Flag& f : kFlags) {
    Node* b = flags->AddButton(flagText(f));
    b->SetName(f.name);
    // The callback outlives the loop, so it keeps its own copy of the flag entry; the member
    // pointer in it still reaches the live Config.
    b->custom = [f](Node* n) {
      Config.*f.field = !(Config.*f.field);
      (void)n->SetText(flagText(f));
    };
  }

  refresh->custom = [tree, settings](Node*) {
    (void)tree->SetText(treeText());
    (void)settings->SetText(configText());
  };
  dump->custom = [](Node*) { Root()->Dump(); };
  // The tree as it is now, this page included.
  (void)tree->SetText(treeText());
  return page;
}

Node* Node::DemoZorvekUiTab(std::string_view title) {
  Node* page = AddTab(title);
  if (page->uiBox == nullptr) return page;

  Node* buttons = page->AddGroup("Buttons");
  Node* button = buttons->AddButton("Click me");
  button->custom = [count = std::int64_t{0}](Node* n) mutable {
    ++count;
    (void)n->SetText("Clicked " + std::to_string(count) + (count == 1 ? " time" : " times"));
  };
  buttons->CreateColorButton("Colour");
  buttons->CreateFontButton("Font");

  Node* texts = page->AddGroup("Texts");
  texts->NewLabel("A label");
  texts->ShowTextBox("An entry");
  texts->AddComboBox("A combo box", {"one", "two", "three"});

  page->AddHorizontalBreak();
  Node* row = page->AddHorizontalBox("Side by side");
  row->NewLabel("left");
  row->AddVerticalBreak();
  row->NewLabel("right");

  Node* table = page->AddTableBox("A table", 2);
  for (const char* cell :
       {"row 1, column 1", "row 1, column 2", "row 2, column 1", "row 2, column 2"}) {
    table->NewLabel(cell);
  }

  constexpr std::string_view text =
      "Styled text in a drawing area: bold, red, and plain, wrapped to the area's width.";
  ::uiAttributedString* s = uiNewAttributedString(std::string(text).c_str());
  if (s != nullptr) {
    const auto [boldStart, boldEnd] = span(text, "bold");
    uiAttributedStringSetAttribute(s, uiNewWeightAttribute(uiTextWeightBold), boldStart, boldEnd);
    const auto [redStart, redEnd] = span(text, "red");
    uiAttributedStringSetAttribute(s, uiNewColorAttribute(0.8, 0.1, 0.1, 1), redStart, redEnd);
  }
  // Named for what it shows (a screen reader reads the name, then the text).
  page->makeGenericArea(s, nullptr)->SetName("Styled text");
  return page;
}

}  // namespace panel::gui
