// The node operations without a display: the tree's records, the lines Dump and List write, and
// every operation failing cleanly (its record made, one line saying why, no toolkit call) when
// the toolkit cannot start. The controls themselves are node_display_test's.
#include "gui/node.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "gui/node-internal.h"
#include "test_support.h"

namespace panel::gui {
namespace {

using internal::NodeAccess;
using platform::testing::splitLines;
using platform::testing::stderrLinesOf;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class NodeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No display: StartToolkit must fail, whatever the environment of the run.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    (void)stderrLinesOf([] { init(); });
  }
  // A node of this test's own under the root, so cases do not see each other's nodes.
  Node* top() {
    if (top_ == nullptr) top_ = Root()->AddNode("top");
    return top_;
  }

 private:
  Node* top_ = nullptr;
};

TEST_F(NodeTest, NewNodesGetUniqueIdsFromPrefixAndCounterAndAreRegistered) {
  Node* root = Root();
  EXPECT_EQ(Root(), root) << "one root";
  EXPECT_EQ(root->Parent(), nullptr);
  EXPECT_EQ(Data.NodeMap->at(root->id), root);

  Config.prefix = "t";
  Config.counter = 5;
  Node* a = root->AddNode("a");
  EXPECT_EQ(a->id, "t5");
  EXPECT_EQ(a->Name, "a");
  EXPECT_EQ(Config.counter, 6);
  EXPECT_EQ(Data.NodeMap->at("t5"), a);
  EXPECT_EQ(a->Parent(), root);
  EXPECT_EQ(root->children.back(), a);

  // A counter put back onto an id that is taken goes on to the next free one.
  Config.counter = 5;
  Node* b = a->AddNode("b");
  EXPECT_EQ(b->id, "t6");
  EXPECT_EQ(Config.counter, 7);
  EXPECT_EQ(Data.NodeMap->at("t5"), a) << "the older node keeps its id";

  // The largest counter gives its id and wraps instead of overflowing.
  Config.counter = std::numeric_limits<std::int64_t>::max();
  Node* c = a->AddNode("c");
  EXPECT_EQ(c->id, "t9223372036854775807");
  EXPECT_EQ(Config.counter, std::numeric_limits<std::int64_t>::min());
  Config.prefix = "qiv";
  Config.counter = 100;
}

// Nodes live for the whole process, and so do their ids: however the registry is started again
// (a second init(), which also puts the counter back to 0, or by hand), and wherever the prefix
// and the counter are put, a new node never gets the id of one made before, nor of one entered in
// the registry by hand; the registry holds the new node under its id.
TEST_F(NodeTest, IdsStayUniqueWhenTheRegistryStartsAgain) {
  std::map<std::string, Node*> live;
  const auto make = [&](int count) {
    for (int i = 0; i < count; ++i) {
      Node* n = top()->AddNode("n");
      EXPECT_TRUE(live.emplace(n->id, n).second) << n->id << " is the id of a live node";
      EXPECT_EQ(Data.NodeMap->at(n->id), n);
    }
  };
  live.emplace(Root()->id, Root());
  live.emplace(top()->id, top());
  make(3);
  Node byHand;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* how;
    std::function<void()> change;
  } changes[] = {
      {"a second init()", [] { (void)stderrLinesOf([] { init(); }); }},
      {"a third init()", [] { (void)stderrLinesOf([] { init(); }); }},
      {"a node entered by hand under the next id",
       [&] {
         byHand.id = Config.prefix + std::to_string(Config.counter);
         Data.NodeMap->emplace(byHand.id, &byHand);
         live.emplace(byHand.id, &byHand);
       }},
      {"init() again, after the node entered by hand", [] { (void)stderrLinesOf([] { init(); }); }},
      {"the map emptied by hand, the counter put back",
       [] {
         Data.NodeMap->clear();
         Config.counter = 0;
       }},
      {"no map, the counter put back",
       [] {
         Data.NodeMap.reset();
         Config.counter = 0;
       }},
      {"another prefix, whose ids are new",
       [] {
         Config.prefix = "qiv1";
         Config.counter = 900000;
       }},
      {"init(), then the first prefix writing those ids again (qiv and 1900000 for qiv1 "
       "and 900000)",
       [] {
         (void)stderrLinesOf([] { init(); });
         Config.counter = 1900000;
       }},
      {"init(), then the other prefix writing ids given before (qiv1 and 0 for qiv and 10)",
       [] {
         (void)stderrLinesOf([] { init(); });
         Config.prefix = "qiv1";
       }},
      {"the first prefix, the counter among the values given",
       [] {
         Config.prefix = "qiv";
         Config.counter = 3;
       }},
      {"the counter just below its largest, so that it wraps",
       [] { Config.counter = kLargest - 1; }},
      {"the same again", [] { Config.counter = kLargest - 1; }},
      {"the counter among the negative values given",
       [] { Config.counter = std::numeric_limits<std::int64_t>::min() + 2; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.how);
    c.change();
    make(static_cast<int>(live.size()) + 2);
    ASSERT_FALSE(HasFailure());
  }
  for (const auto& [id, n] : live) EXPECT_EQ(n->id, id) << "a node made earlier kept its id";
  Config.prefix = "qiv";
  Config.counter = 100;
}

TEST_F(NodeTest, MakeNodeBeforeInitCreatesTheRegistry) {
  Data.NodeMap.reset();
  Node* n = NodeAccess::makeNode(nullptr, "alone", 3, 4);
  ASSERT_TRUE(Data.NodeMap.has_value());
  EXPECT_EQ(Data.NodeMap->size(), 1u);
  EXPECT_EQ(Data.NodeMap->at(n->id), n);
  EXPECT_EQ(n->parent, nullptr);
  EXPECT_EQ(n->Width, 3);
  EXPECT_EQ(n->Height, 4);
}

TEST_F(NodeTest, AppendMovesNodesAndRefusesCyclesAndShownControls) {
  Node* a = top()->AddNode("a");
  Node* b = top()->AddNode("b");
  Node* c = a->AddNode("c");
  Node* d = a->AddNode("d");

  // Moving takes the node from its old parent.
  EXPECT_FALSE(b->Append(c));
  EXPECT_EQ(c->parent, b);
  EXPECT_EQ(a->children, std::vector<Node*>{d});
  EXPECT_EQ(b->children, std::vector<Node*>{c});
  // A child appended again stays where it is, once.
  EXPECT_FALSE(b->Append(c));
  EXPECT_EQ(b->children, std::vector<Node*>{c});

  unsigned char fake[16];
  Node* shown = top()->AddNode("shown");
  Node* holder = top()->AddNode("holder");
  Node* inner = holder->AddNode("inner");
  inner->uiButton = reinterpret_cast<::uiButton*>(fake);

  struct Case {
    const char* what;
    Node* to;
    Node* child;
    Errc want;
  };
  const Case refused[] = {
      {"null", b, nullptr, Errc::NullNode},
      {"itself", b, b, Errc::Cycle},
      {"its parent", c, b, Errc::Cycle},
      {"its grandparent", c, top(), Errc::Cycle},
      {"a node whose child shows a control", b, holder, Errc::ControlShown},
      {"a node that shows a control", b, inner, Errc::ControlShown},
  };
  shown->uiWindow = reinterpret_cast<::uiWindow*>(fake);
  for (const Case& k : refused) {
    SCOPED_TRACE(k.what);
    const std::vector<Node*> before = top()->children;
    Node* oldParent = k.child != nullptr ? k.child->parent : nullptr;
    std::error_code ec;
    const auto lines = stderrLinesOf([&] { ec = k.to->Append(k.child); });
    EXPECT_EQ(ec, k.want);
    ASSERT_EQ(lines.size(), 1u) << joined(lines);
    EXPECT_EQ(lines[0].rfind("gui: Append: " + std::error_code(k.want).message(), 0), 0u)
        << lines[0];
    EXPECT_EQ(top()->children, before);
    if (k.child != nullptr) {
      EXPECT_EQ(k.child->parent, oldParent);
    }
  }
  std::error_code shownError;
  (void)stderrLinesOf([&] { shownError = b->Append(shown); });
  EXPECT_EQ(shownError, Errc::ControlShown);
  inner->uiButton = nullptr;
  shown->uiWindow = nullptr;
  // Without their controls they move like any node.
  EXPECT_FALSE(b->Append(holder));
  EXPECT_EQ(holder->parent, b);
  EXPECT_EQ(b->children, (std::vector<Node*>{c, holder}));
}

TEST_F(NodeTest, SetNameRenamesOnlyTheRecord) {
  Node* n = top()->AddNode("old");
  n->SetName("new");
  EXPECT_EQ(n->Name, "new");
  EXPECT_EQ(n->GetText(), "");
  EXPECT_EQ(Data.NodeMap->at(n->id), n) << "the id, the map's key, stays";
}

// What List and Dump write of `top`'s subtree, stamps taken off, with the ids replaced by the
// names given to them, so that the expected lines can be read.
std::vector<std::string> listed(const std::function<void()>& f,
                                const std::vector<std::pair<std::string, std::string>>& ids) {
  std::vector<std::string> lines = stderrLinesOf(f);
  for (std::string& line : lines) {
    for (const auto& [id, name] : ids) {
      const std::size_t at = line.find(id + " ");
      if (at != std::string::npos) line.replace(at, id.size(), name);
    }
  }
  return lines;
}

TEST_F(NodeTest, ListAndDumpWriteOneEscapedLinePerNode) {
  Node* t = top();
  using namespace std::string_literals;
  // Control bytes, a NUL, quotes, invalid UTF-8, a C1 control and a line separator.
  Node* hostile = t->AddNode(
      "two\nlines \x1b[31mred\x1b[0m \"quoted\" back\\slash tab\t nul\0 bad\xff\xfe \xc3\xa9 "
      "\xc2\x85 \xe2\x80\xa8"s);
  Node* child = hostile->AddNode("child");
  Node* sibling = t->AddNode("");
  const std::vector<std::pair<std::string, std::string>> ids = {
      {t->id, "T"}, {hostile->id, "H"}, {child->id, "C"}, {sibling->id, "S"}};
  const std::string escaped =
      R"("two\nlines \x1b[31mred\x1b[0m \"quoted\" back\\slash tab\t nul\x00 bad\xff\xfe é )"
      R"(\u0085 \u2028")";

  EXPECT_EQ(listed([&] { t->List(); }, ids),
            (std::vector<std::string>{"T node \"top\"", "  H node " + escaped,
                                      "    C node \"child\"", "  S node \"\""}));
  EXPECT_EQ(listed([&] { t->ListChildren(); }, ids),
            (std::vector<std::string>{"  H node " + escaped, "  S node \"\""}));
  EXPECT_EQ(listed([&] { hostile->Dump(); }, ids),
            (std::vector<std::string>{
                "H node " + escaped + " size=0x0 text=\"\" control=no",
                "  C node \"child\" size=0x0 text=\"\" control=no",
            }));
}

TEST_F(NodeTest, ListWritesANodeLinkedIntoALoopOnceMore) {
  Node* t = top();
  Node* a = t->AddNode("a");
  a->children.push_back(t);  // by hand: Append would refuse it
  const auto lines = listed([&] { t->List(); }, {{t->id, "T"}, {a->id, "A"}});
  a->children.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{"T node \"top\"", "  A node \"a\"",
                                             "    T node \"top\" (repeated)"}));
}

TEST_F(NodeTest, DeepTreesAreIndentedAtMostFortyLevels) {
  Node* n = top();
  for (int i = 0; i < 50; ++i) n = n->AddNode("deep");
  const auto lines = stderrLinesOf([&] { top()->List(); });
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[40].find_first_not_of(' '), 80u);
  EXPECT_EQ(lines[50].find_first_not_of(' '), 80u);
  EXPECT_EQ(lines[50], std::string(80, ' ') + n->id + " node \"deep\"");
}

TEST_F(NodeTest, StartToolkitWithoutADisplayGivesLibuisErrorAndMayBeCalledAgain) {
  const std::string first = StartToolkit();
  EXPECT_FALSE(first.empty());
  EXPECT_FALSE(ToolkitStarted());
  EXPECT_FALSE(StartToolkit().empty()) << "no display came meanwhile";
  EXPECT_FALSE(ToolkitStarted());
}

// Starting the toolkit leaves GLib's log writer to the program: one that never asked for GLib's
// messages as structured entries (glib_log::start) still gets them from GLib's own writer,
// whether or not the toolkit could start.
TEST_F(NodeTest, StartToolkitLeavesGLibsWriterAsItIs) {
  (void)StartToolkit();
  const std::vector<std::string> lines =
      stderrLinesOf([] { g_log("Gtk", G_LOG_LEVEL_WARNING, "no theme %s", "Adwaita-dark"); });
  const auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("no theme Adwaita-dark") != std::string::npos;
  });
  ASSERT_NE(it, lines.end()) << joined(lines);
  EXPECT_THAT(*it, ::testing::HasSubstr("Gtk-WARNING **")) << "GLib's own form";
  for (const std::string& line : lines) {
    EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("time="))) << "a structured line";
  }
}

// Every operation that makes a control, without a started toolkit: the node is made and linked
// as usual, holds no control, and one line says why; nothing calls into the toolkit (which would
// report a "libui" critical message).
TEST_F(NodeTest, WithoutTheToolkitEveryOperationMakesItsRecordAndSaysWhy) {
  const std::string startError = StartToolkit();
  ASSERT_FALSE(startError.empty());
  Config.Title = "Configured title";
  Config.Width = 0;
  Config.Height = std::int64_t{1} << 40;
  Node* t = top();
  ::uiAttributedString* styled = uiNewAttributedString("styled");

  struct Case {
    const char* op;        // the operation
    const char* loggedAs;  // the operation its line names
    std::string name;      // the new node's Name
    std::function<Node*()> call;
  };
  const Case cases[] = {
      {"AddButton", "AddButton", "OK", [&] { return t->AddButton("OK"); }},
      {"AddComboBox", "AddComboBox", "combo", [&] { return t->AddComboBox("combo", {"a"}); }},
      {"AddGroup", "AddGroup", "group", [&] { return t->AddGroup("group"); }},
      {"AddHorizontalBox", "AddHorizontalBox", "row", [&] { return t->AddHorizontalBox("row"); }},
      {"AddHorizontalBreak", "AddHorizontalBreak", "", [&] { return t->AddHorizontalBreak(); }},
      {"AddVerticalBreak", "AddVerticalBreak", "", [&] { return t->AddVerticalBreak(); }},
      {"AddTab", "AddTab", "page", [&] { return t->AddTab("page"); }},
      {"AddTabNode", "AddTabNode", "tabs", [&] { return t->AddTabNode("tabs"); }},
      {"AddTableBox", "AddTableBox", "table", [&] { return t->AddTableBox("table", 3); }},
      {"CreateColorButton", "CreateColorButton", "colour",
       [&] { return t->CreateColorButton("colour"); }},
      {"CreateFontButton", "CreateFontButton", "font", [&] { return t->CreateFontButton("font"); }},
      {"NewLabel", "NewLabel", "label", [&] { return t->NewLabel("label"); }},
      {"ShowTextBox", "ShowTextBox", "entry", [&] { return t->ShowTextBox("entry")->N; }},
      {"Window", "Window", "Configured title", [&] { return t->Window(""); }},
      {"DebugTab", "AddTab", "debug", [&] { return t->DebugTab("debug"); }},
      {"DemoZorvekUiTab", "AddTab", "demo", [&] { return t->DemoZorvekUiTab("demo"); }},
      {"makeGenericArea", "makeGenericArea", "area",
       [&] { return NodeAccess::makeGenericArea(t, styled, nullptr); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.op);
    Node* n = nullptr;
    const auto lines = stderrLinesOf([&] { n = k.call(); });
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->parent, t);
    EXPECT_EQ(t->children.back(), n);
    EXPECT_EQ(Data.NodeMap->at(n->id), n);
    EXPECT_EQ(n->Name, k.name);
    EXPECT_FALSE(internal::holdsControl(*n));
    EXPECT_TRUE(n->children.empty()) << "nothing is made inside a page that has no control";
    EXPECT_EQ(lines, std::vector<std::string>{std::string("gui: ") + k.loggedAs +
                                              ": the toolkit is not started (" + n->id + " " +
                                              internal::quoted(k.name) + ")"});

    // The operations on the node that need its control fail the same way.
    std::error_code ec;
    std::string text = "unset";
    const auto more = stderrLinesOf([&] {
      ec = n->SetText("new text");
      text = n->GetText();
    });
    EXPECT_EQ(ec, Errc::NotStarted);
    EXPECT_EQ(text, "");
    EXPECT_EQ(more.size(), 1u) << joined(more);
    EXPECT_EQ(n->FindControl(), nullptr);
    EXPECT_EQ(n->FindTab(), nullptr);
  }

  Node* window = t->children[13];
  EXPECT_EQ(window->Width, 640) << "Config.Width 0: the default";
  EXPECT_EQ(window->Height, 16384) << "Config.Height beyond the largest size: the largest";

  GuiEntry* entry = Data.AllEntries.back();
  EXPECT_EQ(entry->N, t->children[12]);
  EXPECT_EQ(entry->Name, "entry");
  EXPECT_EQ(entry->UiEntry, nullptr);

  Node* area = t->children.back();
  ASSERT_NE(area->area, nullptr);
  EXPECT_EQ(*area->area, (GuiArea{area, styled, nullptr}));
  EXPECT_EQ(area->uiAttrstr, styled);

  for (auto box : {&Node::MessageWindow2, &Node::ErrorWindow2}) {
    std::error_code ec;
    const auto lines = stderrLinesOf([&] { ec = (window->*box)("title", "text"); });
    EXPECT_EQ(ec, Errc::NotStarted);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Window2: the toolkit is not started"), std::string::npos) << lines[0];
  }

  // The tree is whole: Dump writes every node made above.
  const auto dumped = stderrLinesOf([&] { t->Dump(); });
  EXPECT_EQ(dumped.size(), 1 + std::size(cases)) << joined(dumped);
  for (const std::string& line : dumped) {
    EXPECT_EQ(line.find("libui"), std::string::npos) << line;
    EXPECT_NE(line.find("control=no"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace panel::gui
