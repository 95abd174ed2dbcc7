#include "ui/ui.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ui_c_handler.h"

namespace {

// Stand-ins for toolkit objects: only their addresses are passed around, never their contents.
alignas(16) unsigned char fakeArea[16];
alignas(16) unsigned char fakeContext[16];
uiArea* const area = reinterpret_cast<uiArea*>(fakeArea);
uiDrawContext* const context = reinterpret_cast<uiDrawContext*>(fakeContext);

class CHandler : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&cHandlerSeen, 0, sizeof cHandlerSeen); }
};

TEST_F(CHandler, EachSlotReachesItsCallbackWithTheRecordsFields) {
  uiAreaHandler* h = &cAreaHandler;

  uiAreaDrawParams dp{context, 100, 50, 1, 2, 30, 40};
  h->Draw(h, area, &dp);
  EXPECT_EQ(cHandlerSeen.calls[0], 1);
  EXPECT_EQ(cHandlerSeen.handler, h);
  EXPECT_EQ(cHandlerSeen.area, area);
  EXPECT_EQ(cHandlerSeen.drawContext, context);
  EXPECT_EQ(cHandlerSeen.clipSum, 223.0);

  uiAreaMouseEvent me{};
  me.X = 3.5;
  me.Y = 7.25;
  me.Down = 1;
  me.Count = 2;
  me.Modifiers = 1u << 2;
  me.Held1To64 = 1ull << 63;
  h->MouseEvent(h, area, &me);
  EXPECT_EQ(cHandlerSeen.calls[1], 1);
  EXPECT_EQ(cHandlerSeen.mouseX, 3.5);
  EXPECT_EQ(cHandlerSeen.mouseY, 7.25);
  EXPECT_EQ(cHandlerSeen.mouseDownUpCount, 102);
  EXPECT_EQ(cHandlerSeen.modifiers, 1u << 2);
  EXPECT_EQ(cHandlerSeen.held, 1ull << 63);

  h->MouseCrossed(h, area, 1);
  EXPECT_EQ(cHandlerSeen.left, 1);
  h->MouseCrossed(h, area, 0);
  EXPECT_EQ(cHandlerSeen.left, 0);
  EXPECT_EQ(cHandlerSeen.calls[2], 2);

  h->DragBroken(h, area);
  EXPECT_EQ(cHandlerSeen.calls[3], 1);
}

TEST_F(CHandler, KeyEventFieldsAndResult) {
  uiAreaHandler* h = &cAreaHandler;
  struct Case {
    uiAreaKeyEvent event;
    int handled;
  };
  const Case cases[] = {
      {{'q', 0, 0, 0, 0}, 1},
      {{'q', 0, 0, 0, 1}, 0},        // release
      {{'q', 0, 0, 1u << 0, 0}, 0},  // with Ctrl held
      {{0, 1, 0, 0, 0}, 0},          // an extended key (Escape)
      {{0, 0, 1u << 2, 1u << 2, 0}, 0},
  };
  for (const Case& c : cases) {
    uiAreaKeyEvent e = c.event;
    EXPECT_EQ(h->KeyEvent(h, area, &e), c.handled) << "key " << int(e.Key) << " ext " << e.ExtKey;
    EXPECT_EQ(cHandlerSeen.key, c.event.Key);
    EXPECT_EQ(cHandlerSeen.extKey, c.event.ExtKey);
    EXPECT_EQ(cHandlerSeen.modifier, c.event.Modifier);
    EXPECT_EQ(cHandlerSeen.modifiers, c.event.Modifiers);
    EXPECT_EQ(cHandlerSeen.up, c.event.Up);
  }
  EXPECT_EQ(cHandlerSeen.calls[4], 5);
}

}  // namespace
