#include "gui/area.h"

#include <gtest/gtest.h>
#include <panel-platform/ui/ui_c_caller.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "gui/gui.h"
#include "test_support.h"

namespace probe {

// What a call of one of Probe's operations saw: the operation, the mark of the Probe copy it was
// given, the area, and the event's fields as text.
struct Call {
  std::string op;
  int mark;
  ::uiArea* area;
  std::string fields;
};

// A value type with the five area operations that records its calls, to show where the handler
// sends each toolkit callback, with which copy and with which event.
struct Probe {
  int mark = 0;
  std::vector<Call>* log = nullptr;
  bool handlesKeys = false;
};

std::string text(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out;
}

void Draw(Probe p, ::uiArea* a, ::uiAreaDrawParams* dp) {
  p.log->push_back({"Draw", p.mark, a,
                    (dp->Context == nullptr ? "null " : "context ") +
                        text({dp->AreaWidth, dp->AreaHeight, dp->ClipX, dp->ClipY, dp->ClipWidth,
                              dp->ClipHeight})});
}
void MouseEvent(Probe p, ::uiArea* a, ::uiAreaMouseEvent* me) {
  p.log->push_back({"MouseEvent", p.mark, a,
                    text({me->X, me->Y, me->AreaWidth, me->AreaHeight, double(me->Down),
                          double(me->Up), double(me->Count), double(me->Modifiers)}) +
                        " held " + std::to_string(me->Held1To64)});
}
void MouseCrossed(Probe p, ::uiArea* a, bool left) {
  p.log->push_back({"MouseCrossed", p.mark, a, left ? "left" : "entered"});
}
void DragBroken(Probe p, ::uiArea* a) {
  p.log->push_back({"DragBroken", p.mark, a, ""});
}
bool KeyEvent(Probe p, ::uiArea* a, ::uiAreaKeyEvent* ke) {
  p.log->push_back({"KeyEvent", p.mark, a,
                    std::string(1, ke->Key) + " " +
                        text({double(ke->ExtKey), double(ke->Modifier), double(ke->Modifiers),
                              double(ke->Up)})});
  return p.handlesKeys;
}

}  // namespace probe

namespace panel::gui {
namespace {

// Stand-ins for toolkit objects: only their addresses are used.
alignas(16) unsigned char fakeArea[16];
alignas(16) unsigned char fakeAttrstr[16];
alignas(16) unsigned char fakeContext[16];
::uiArea* const area = reinterpret_cast<::uiArea*>(fakeArea);
::uiAttributedString* const attrstr = reinterpret_cast<::uiAttributedString*>(fakeAttrstr);
::uiDrawContext* const context = reinterpret_cast<::uiDrawContext*>(fakeContext);

// The operations get their own copy of the GuiArea, never the caller's record.
static_assert(std::is_same_v<decltype(&Draw), void (*)(GuiArea, ::uiArea*, ::uiAreaDrawParams*)>);
static_assert(
    std::is_same_v<decltype(&MouseEvent), void (*)(GuiArea, ::uiArea*, ::uiAreaMouseEvent*)>);
static_assert(std::is_same_v<decltype(&MouseCrossed), void (*)(GuiArea, ::uiArea*, bool)>);
static_assert(std::is_same_v<decltype(&DragBroken), void (*)(GuiArea, ::uiArea*)>);
static_assert(std::is_same_v<decltype(&KeyEvent), bool (*)(GuiArea, ::uiArea*, ::uiAreaKeyEvent*)>);

// The events come from C (ui_c_caller.c), as the toolkit's do: C fills the records and picks the
// slots by name, so a slot out of libui's order or a record laid out differently shows here.
TEST(AreaHandler, SendsEachToolkitCallbackToItsOperationWithTheHandlersCopy) {
  std::vector<probe::Call> log;
  // Two handlers, so a handler that found the wrong object from the toolkit's pointer shows.
  AreaHandler<probe::Probe> first(probe::Probe{1, &log, false});
  AreaHandler<probe::Probe> second(probe::Probe{2, &log, true});

  for (auto* handler : {&first, &second}) {
    ::uiAreaHandler* h = handler->get();
    uiCDraw(h, area, context, 100, 50, 1, 2, 30, 40);
    uiCMouseEvent(h, area, 3.5, 7.25, 100, 50, 1, 0, 2, 1u << 2, 1ull << 63);
    uiCMouseCrossed(h, area, 1);
    uiCMouseCrossed(h, area, 0);
    uiCMouseCrossed(h, area, 2);  // any non-zero flag is "left"
    uiCDragBroken(h, area);
    EXPECT_EQ(uiCKeyEvent(h, area, 'q', 7, 1u << 1, 1u << 0, 1), handler == &second ? 1 : 0);
  }

  struct Want {
    const char* op;
    std::string fields;
  };
  const Want perHandler[] = {
      {"Draw", "context " + probe::text({100, 50, 1, 2, 30, 40})},
      {"MouseEvent", probe::text({3.5, 7.25, 100, 50, 1, 0, 2, 4}) + " held 9223372036854775808"},
      {"MouseCrossed", "left"},
      {"MouseCrossed", "entered"},
      {"MouseCrossed", "left"},
      {"DragBroken", ""},
      {"KeyEvent", "q " + probe::text({7, 2, 1, 1})},
  };
  constexpr std::size_t n = std::size(perHandler);
  ASSERT_EQ(log.size(), 2 * n);
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Want& want = perHandler[i % n];
    EXPECT_EQ(log[i].op, want.op) << i;
    EXPECT_EQ(log[i].mark, i < n ? 1 : 2)
        << i << ": each call gets a copy of its own handler's value";
    EXPECT_EQ(log[i].area, area) << i;
    EXPECT_EQ(log[i].fields, want.fields) << i;
  }
  EXPECT_EQ(first.area.mark, 1);
  EXPECT_EQ(second.area.mark, 2);
}

// GuiArea's responses, through the handler the toolkit is given: a press calls Data.MouseClick
// and then the node's custom, each with the node; nothing else calls anything, keys go on to the
// toolkit, and the records are left as they were.
TEST(GuiAreaHandler, APressCallsMouseClickThenCustomAndKeysGoOnToTheToolkit) {
  std::vector<std::string> calls;
  Node node;
  node.id = "area";
  node.custom = [&calls](Node* n) { calls.push_back("custom " + n->id); };
  Data.MouseClick = [&calls](Node* n) { calls.push_back("MouseClick " + n->id); };
  // No string on the node: Draw has nothing to draw and leaves the (fake) context alone; the
  // GuiArea's own string is not the one drawn while it has a node.
  const GuiArea original{&node, attrstr, area};
  GuiArea ga = original;
  AreaHandler<GuiArea> handler(ga);
  ::uiAreaHandler* h = handler.get();

  uiCDraw(h, area, context, 640, 480, 0, 0, 640, 480);
  uiCMouseCrossed(h, area, 0);
  uiCMouseCrossed(h, area, 1);
  uiCDragBroken(h, area);
  EXPECT_TRUE(calls.empty());

  struct Mouse {
    const char* what;
    int down;
    int up;
    int count;
    bool clicks;
  };
  const Mouse events[] = {
      {"left press", 1, 0, 1, true},
      {"left release", 0, 1, 1, false},
      {"motion", 0, 0, 0, false},
      {"right press", 3, 0, 1, true},
      {"double click's second press", 1, 0, 2, true},
  };
  for (const Mouse& m : events) {
    calls.clear();
    uiCMouseEvent(h, area, 10, 20, 640, 480, m.down, m.up, m.count, 0, m.down != 0 ? 1 : 0);
    const std::vector<std::string> want =
        m.clicks ? std::vector<std::string>{"MouseClick area", "custom area"}
                 : std::vector<std::string>{};
    EXPECT_EQ(calls, want) << m.what;
  }

  const ::uiAreaKeyEvent keys[] = {
      {'a', 0, 0, 0, 0},            // a character
      {'q', 0, 0, 1u << 0, 0},      // with Ctrl held
      {'a', 0, 0, 0, 1},            // released
      {0, 1, 0, 0, 0},              // Escape, an extended key
      {0, 0, 1u << 2, 1u << 2, 0},  // Shift on its own
  };
  calls.clear();
  for (const ::uiAreaKeyEvent& ke : keys) {
    EXPECT_EQ(uiCKeyEvent(h, area, ke.Key, ke.ExtKey, ke.Modifier, ke.Modifiers, ke.Up), 0)
        << "key " << int(ke.Key) << " ext " << ke.ExtKey;
  }
  EXPECT_TRUE(calls.empty()) << "a key is no click";

  EXPECT_EQ(handler.area, original);
  EXPECT_EQ(ga, original);
  EXPECT_EQ(node.id, "area");
  EXPECT_EQ(node.area, nullptr);
  Data.MouseClick = nullptr;
}

TEST(GuiAreaHandler, APressWithoutCallbacksOrNodeDoesNothing) {
  Node node;
  std::vector<std::string> calls;
  AreaHandler<GuiArea> bare(GuiArea{&node, nullptr, area});
  uiCMouseEvent(bare.get(), area, 1, 1, 10, 10, 1, 0, 1, 0, 1);
  Data.MouseClick = [&calls](Node*) { calls.push_back("MouseClick"); };
  AreaHandler<GuiArea> noNode(GuiArea{nullptr, nullptr, area});
  uiCMouseEvent(noNode.get(), area, 1, 1, 10, 10, 1, 0, 1, 0, 1);
  uiCDraw(noNode.get(), area, context, 10, 10, 0, 0, 10, 10);
  EXPECT_TRUE(calls.empty());
  Data.MouseClick = nullptr;
}

// An exception must not unwind through the toolkit's C frames: it is reported in one line, and
// the next callback still runs.
TEST(GuiAreaHandler, ACallbackThatThrowsIsReportedAndTheNextOneRuns) {
  Node node;
  node.id = "thrower";
  bool customRan = false;
  node.custom = [&customRan](Node*) { customRan = true; };
  Data.MouseClick = [](Node*) { throw std::runtime_error("no handler today"); };
  AreaHandler<GuiArea> handler(GuiArea{&node, nullptr, area});
  platform::testing::FdCapture cap(2);
  uiCMouseEvent(handler.get(), area, 1, 1, 10, 10, 1, 0, 1, 0, 1);
  const auto lines = platform::testing::splitLines(cap.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" gui: Data.MouseClick threw: no handler today"), std::string::npos)
      << lines[0];
  EXPECT_TRUE(customRan);
  Data.MouseClick = nullptr;
}

}  // namespace
}  // namespace panel::gui
