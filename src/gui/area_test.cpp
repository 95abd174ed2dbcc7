#include "gui/area.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace probe {

// What a call of one of Probe's operations saw.
struct Call {
  std::string op;
  int mark;
  ::uiArea* area;
  const void* event;
  bool left;
};

// A value type with the five area operations that records its calls, to show where the handler
// sends each toolkit callback and with which copy.
struct Probe {
  int mark = 0;
  std::vector<Call>* log = nullptr;
  bool handlesKeys = false;
};

void Draw(Probe p, ::uiArea* a, ::uiAreaDrawParams* dp) {
  p.log->push_back({"Draw", p.mark, a, dp, false});
}
void MouseEvent(Probe p, ::uiArea* a, ::uiAreaMouseEvent* me) {
  p.log->push_back({"MouseEvent", p.mark, a, me, false});
}
void MouseCrossed(Probe p, ::uiArea* a, bool left) {
  p.log->push_back({"MouseCrossed", p.mark, a, nullptr, left});
}
void DragBroken(Probe p, ::uiArea* a) {
  p.log->push_back({"DragBroken", p.mark, a, nullptr, false});
}
bool KeyEvent(Probe p, ::uiArea* a, ::uiAreaKeyEvent* ke) {
  p.log->push_back({"KeyEvent", p.mark, a, ke, false});
  return p.handlesKeys;
}

}  // namespace probe

namespace panel::gui {
namespace {

// Stand-ins for toolkit objects: only their addresses are used.
alignas(16) unsigned char fakeArea[16];
alignas(16) unsigned char fakeAttrstr[16];
::uiArea* const area = reinterpret_cast<::uiArea*>(fakeArea);
::uiAttributedString* const attrstr = reinterpret_cast<::uiAttributedString*>(fakeAttrstr);

// The operations get their own copy of the GuiArea, never the caller's record.
static_assert(std::is_same_v<decltype(&Draw), void (*)(GuiArea, ::uiArea*, ::uiAreaDrawParams*)>);
static_assert(
    std::is_same_v<decltype(&MouseEvent), void (*)(GuiArea, ::uiArea*, ::uiAreaMouseEvent*)>);
static_assert(std::is_same_v<decltype(&MouseCrossed), void (*)(GuiArea, ::uiArea*, bool)>);
static_assert(std::is_same_v<decltype(&DragBroken), void (*)(GuiArea, ::uiArea*)>);
static_assert(std::is_same_v<decltype(&KeyEvent), bool (*)(GuiArea, ::uiArea*, ::uiAreaKeyEvent*)>);

TEST(AreaHandler, SendsEachToolkitCallbackToItsOperationWithTheHandlersCopy) {
  std::vector<probe::Call> log;
  // Two handlers, so a handler that found the wrong object from the toolkit's pointer shows.
  AreaHandler<probe::Probe> first(probe::Probe{1, &log, false});
  AreaHandler<probe::Probe> second(probe::Probe{2, &log, true});

  ::uiAreaDrawParams dp{};
  ::uiAreaMouseEvent me{};
  ::uiAreaKeyEvent ke{};
  for (auto* handler : {&first, &second}) {
    ::uiAreaHandler* h = handler->get();
    h->Draw(h, area, &dp);
    h->MouseEvent(h, area, &me);
    h->MouseCrossed(h, area, 1);
    h->MouseCrossed(h, area, 0);
    h->MouseCrossed(h, area, 2);
    h->DragBroken(h, area);
    EXPECT_EQ(h->KeyEvent(h, area, &ke), handler == &second ? 1 : 0);
  }

  struct Want {
    const char* op;
    const void* event;
    bool left;
  };
  const Want perHandler[] = {
      {"Draw", &dp, false},
      {"MouseEvent", &me, false},
      {"MouseCrossed", nullptr, true},
      {"MouseCrossed", nullptr, false},
      {"MouseCrossed", nullptr, true},
      {"DragBroken", nullptr, false},
      {"KeyEvent", &ke, false},
  };
  constexpr std::size_t n = std::size(perHandler);
  ASSERT_EQ(log.size(), 2 * n);
  for (std::size_t i = 0; i < log.size(); ++i) {
    const Want& want = perHandler[i % n];
    EXPECT_EQ(log[i].op, want.op) << i;
    EXPECT_EQ(log[i].mark, i < n ? 1 : 2)
        << i << ": each call gets a copy of its own handler's value";
    EXPECT_EQ(log[i].area, area) << i;
    EXPECT_EQ(log[i].event, want.event) << i;
    EXPECT_EQ(log[i].left, want.left) << i;
  }
  EXPECT_EQ(first.area.mark, 1);
  EXPECT_EQ(second.area.mark, 2);
}

TEST(GuiAreaHandler, IgnoresEveryEventAndLeavesEveryKeyToTheToolkit) {
  Node node;
  node.id = "area";
  const GuiArea original{&node, attrstr, area};
  GuiArea ga = original;
  AreaHandler<GuiArea> handler(ga);
  ::uiAreaHandler* h = handler.get();

  ::uiAreaDrawParams dp{nullptr, 640, 480, 0, 0, 640, 480};
  h->Draw(h, area, &dp);
  ::uiAreaMouseEvent press{};
  press.X = 10;
  press.Y = 20;
  press.Down = 1;
  press.Count = 1;
  press.Held1To64 = 1;
  h->MouseEvent(h, area, &press);
  h->MouseCrossed(h, area, 0);
  h->MouseCrossed(h, area, 1);
  h->DragBroken(h, area);

  const ::uiAreaKeyEvent keys[] = {
      {'a', 0, 0, 0, 0},            // a character
      {'q', 0, 0, 1u << 0, 0},      // with Ctrl held
      {'a', 0, 0, 0, 1},            // released
      {0, 1, 0, 0, 0},              // Escape, an extended key
      {0, 0, 1u << 2, 1u << 2, 0},  // Shift on its own
  };
  for (::uiAreaKeyEvent ke : keys) {
    EXPECT_EQ(h->KeyEvent(h, area, &ke), 0) << "key " << int(ke.Key) << " ext " << ke.ExtKey;
  }

  EXPECT_EQ(handler.area, original);
  EXPECT_EQ(ga, original);
  EXPECT_EQ(node.id, "area");
  EXPECT_EQ(node.area, nullptr);
}

}  // namespace
}  // namespace panel::gui
