// Drawing areas in a real, mapped window on a private X server: draws with the area's sizes, the
// clip and a usable context, and real pointer and keyboard input sent with xdotool (XTEST), read
// back through the area's handler.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;

// What the area's handler was called with.
struct Recorder {
  std::vector<uiAreaDrawParams> draws;
  bool contextSeen = true;  // every Draw had a context
  std::vector<uiAreaMouseEvent> mouse;
  std::vector<int> crossed;
  std::vector<uiAreaKeyEvent> keys;
  std::function<int(const uiAreaKeyEvent&)> keyResult = [](const uiAreaKeyEvent&) { return 1; };
  uiDrawTextLayout* text = nullptr;  // drawn at (0, 0) by every Draw when set

  std::vector<uiAreaMouseEvent> presses() const {
    std::vector<uiAreaMouseEvent> p;
    for (const auto& e : mouse) {
      if (e.Down != 0) p.push_back(e);
    }
    return p;
  }
  std::vector<uiAreaMouseEvent> releases() const {
    std::vector<uiAreaMouseEvent> r;
    for (const auto& e : mouse) {
      if (e.Up != 0) r.push_back(e);
    }
    return r;
  }
};

// The handler the area calls back: its record first, so the pointer the area hands back is the
// Handler's.
struct Handler {
  uiAreaHandler h;
  Recorder* r;
};

Recorder* recorder(uiAreaHandler* h) {
  return reinterpret_cast<Handler*>(h)->r;
}

void onDraw(uiAreaHandler* h, uiArea*, uiAreaDrawParams* p) {
  Recorder* r = recorder(h);
  r->draws.push_back(*p);
  if (p->Context == nullptr) r->contextSeen = false;
  if (r->text != nullptr && p->Context != nullptr) uiDrawText(p->Context, r->text, 0, 0);
}
void onMouse(uiAreaHandler* h, uiArea*, uiAreaMouseEvent* e) {
  recorder(h)->mouse.push_back(*e);
}
void onCrossed(uiAreaHandler* h, uiArea*, int left) {
  recorder(h)->crossed.push_back(left);
}
void onDragBroken(uiAreaHandler*, uiArea*) {
  ADD_FAILURE() << "DragBroken is never delivered";
}
int onKey(uiAreaHandler* h, uiArea*, uiAreaKeyEvent* e) {
  Recorder* r = recorder(h);
  r->keys.push_back(*e);
  return r->keyResult(*e);
}

// A key event as a short text: "down Key a +Shift", "up Ext 8", "down Mod 4".
std::string describe(const uiAreaKeyEvent& e) {
  std::string s = e.Up != 0 ? "up " : "down ";
  if (e.Key != 0) {
    s += "Key ";
    s += e.Key == '\n' ? std::string("\\n") : std::string(1, e.Key);
  } else if (e.ExtKey != 0) {
    s += "Ext " + std::to_string(e.ExtKey);
  } else {
    s += "Mod " + std::to_string(e.Modifier);
  }
  if (e.Modifiers != 0) s += " +" + std::to_string(e.Modifiers);
  return s;
}

class Area : public platform::ui::testing::ToolkitTest {
 protected:
  void TearDown() override {
    if (area_ != nullptr) uiControlDestroy(uiControl(area_));
    if (toplevel_ != nullptr) gtk_widget_destroy(toplevel_);
    runPending();
    if (recorder_.text != nullptr) uiDrawFreeTextLayout(recorder_.text);
  }

  // Shows `area` as the whole content of a 300x200 window and waits for its first draw. The
  // window is GTK's own: what is tested is the area, in any container.
  void show(uiArea* area) {
    ASSERT_NE(area, nullptr);
    area_ = area;
    toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(toplevel_), "ui-area-test");
    gtk_window_set_default_size(GTK_WINDOW(toplevel_), 300, 200);
    GtkWidget* outer = reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(area)));
    gtk_container_add(GTK_CONTAINER(toplevel_), outer);
    gtk_widget_show(toplevel_);
    ASSERT_TRUE(runUntil([&] { return !recorder_.draws.empty(); })) << "never drawn";
    drawing_ = findWidget(outer, GTK_TYPE_DRAWING_AREA);
    ASSERT_NE(drawing_, nullptr);
  }

  Recorder recorder_;
  Handler handler_{{onDraw, onMouse, onCrossed, onDragBroken, onKey}, &recorder_};
  uiArea* area_ = nullptr;
  GtkWidget* toplevel_ = nullptr;
  GtkWidget* drawing_ = nullptr;
};

// How many pixels of the widget's window, as the X server has them, pass `is`.
int countPixels(GtkWidget* w, const std::function<bool(int, int, int)>& is) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(gtk_widget_get_window(w), 0, 0, gtk_widget_get_allocated_width(w),
                                 gtk_widget_get_allocated_height(w));
  if (pixbuf == nullptr) return -1;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int n = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (is(p[0], p[1], p[2])) ++n;
    }
  }
  g_object_unref(pixbuf);
  return n;
}

TEST_F(Area, DrawGetsTheSizesTheClipAndAContextToDrawWith) {
  uiAttributedString* s = uiNewAttributedString("Drawn in red on yellow");
  uiAttributedStringSetAttribute(s, uiNewColorAttribute(1, 0, 0, 1), 0, uiAttributedStringLen(s));
  uiAttributedStringSetAttribute(s, uiNewBackgroundAttribute(1, 1, 0, 1), 0,
                                 uiAttributedStringLen(s));
  uiAttributedStringSetAttribute(s, uiNewWeightAttribute(uiTextWeightBold), 0,
                                 uiAttributedStringLen(s));
  char family[] = "DejaVu Sans";
  uiFontDescriptor font{family, 16, uiTextWeightNormal, uiTextItalicNormal, uiTextStretchNormal};
  uiDrawTextLayoutParams params{s, &font, -1, uiDrawTextAlignLeft};
  recorder_.text = uiDrawNewTextLayout(&params);
  uiFreeAttributedString(s);
  ASSERT_NE(recorder_.text, nullptr);

  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
  EXPECT_EQ(reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(area_))), drawing_);
  EXPECT_TRUE(recorder_.contextSeen);
  const int width = gtk_widget_get_allocated_width(drawing_);
  const int height = gtk_widget_get_allocated_height(drawing_);
  ASSERT_GT(width, 100);
  ASSERT_GT(height, 50);
  const uiAreaDrawParams first = recorder_.draws.front();
  EXPECT_EQ(first.AreaWidth, width);
  EXPECT_EQ(first.AreaHeight, height);
  EXPECT_EQ(first.ClipX, 0);
  EXPECT_EQ(first.ClipY, 0);
  EXPECT_EQ(first.ClipWidth, width);
  EXPECT_EQ(first.ClipHeight, height);

  // The text drawn through the context reaches the window: red letters on a yellow box.
  const auto red = [](int r, int g, int b) { return r > 180 && g < 80 && b < 80; };
  const auto yellow = [](int r, int g, int b) { return r > 230 && g > 230 && b < 40; };
  EXPECT_TRUE(runUntil([&] { return countPixels(drawing_, red) > 100; }))
      << countPixels(drawing_, red) << " red pixels";
  EXPECT_GT(countPixels(drawing_, yellow), 500);

  // A part redrawn: that part is the clip, the area's size is still the whole.
  std::size_t seen = recorder_.draws.size();
  gtk_widget_queue_draw_area(drawing_, 10, 20, 30, 40);
  ASSERT_TRUE(runUntil([&] { return recorder_.draws.size() > seen; }));
  const uiAreaDrawParams part = recorder_.draws.back();
  EXPECT_EQ(part.ClipX, 10);
  EXPECT_EQ(part.ClipY, 20);
  EXPECT_EQ(part.ClipWidth, 30);
  EXPECT_EQ(part.ClipHeight, 40);
  EXPECT_EQ(part.AreaWidth, width);
  EXPECT_EQ(part.AreaHeight, height);

  seen = recorder_.draws.size();
  uiAreaQueueRedrawAll(area_);
  ASSERT_TRUE(runUntil([&] { return recorder_.draws.size() > seen; }));
  EXPECT_EQ(recorder_.draws.back().ClipWidth, width);
  EXPECT_EQ(recorder_.draws.back().ClipHeight, height);

  // The window grows: so does the area the next Draw reports.
  seen = recorder_.draws.size();
  gtk_window_resize(GTK_WINDOW(toplevel_), 500, 350);
  ASSERT_TRUE(runUntil(
      [&] { return recorder_.draws.size() > seen && recorder_.draws.back().AreaWidth > width; }));
  EXPECT_EQ(recorder_.draws.back().AreaWidth, gtk_widget_get_allocated_width(drawing_));
  EXPECT_EQ(recorder_.draws.back().AreaHeight, gtk_widget_get_allocated_height(drawing_));
  EXPECT_GT(recorder_.draws.back().AreaHeight, height);
  EXPECT_TRUE(recorder_.contextSeen);
}

TEST_F(Area, AScrollingAreaDrawsItsContentSize) {
  ASSERT_NO_FATAL_FAILURE(show(uiNewScrollingArea(&handler_.h, 1000, 800)));
  EXPECT_TRUE(
      GTK_IS_SCROLLED_WINDOW(reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(area_)))));
  ASSERT_TRUE(runUntil([&] { return recorder_.draws.back().AreaWidth == 1000; }));
  const uiAreaDrawParams p = recorder_.draws.back();
  EXPECT_EQ(p.AreaWidth, 1000);
  EXPECT_EQ(p.AreaHeight, 800);
  // Only the part in view is drawn (with the margin GTK's viewport draws ahead of scrolling).
  GtkWidget* scrolled = reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(area_)));
  EXPECT_GT(p.ClipWidth, 0);
  EXPECT_GT(p.ClipHeight, 0);
  EXPECT_LE(p.ClipWidth, gtk_widget_get_allocated_width(scrolled) + 128);
  EXPECT_LE(p.ClipHeight, gtk_widget_get_allocated_height(scrolled) + 128);

  uiAreaSetSize(area_, 1200, 900);
  ASSERT_TRUE(runUntil([&] { return recorder_.draws.back().AreaWidth == 1200; }));
  EXPECT_EQ(recorder_.draws.back().AreaHeight, 900);
  // Negative sizes are none at all (GTK 3 makes that 1), not GTK's "unset" or a warning.
  uiAreaSetSize(area_, -5, -7);
  int w = -1, h = -1;
  gtk_widget_get_size_request(drawing_, &w, &h);
  EXPECT_GE(w, 0);
  EXPECT_LE(w, 1);
  EXPECT_GE(h, 0);
  EXPECT_LE(h, 1);
}

TEST_F(Area, MisuseIsRefused) {
  EXPECT_EQ(uiNewArea(nullptr), nullptr);
  EXPECT_EQ(uiNewScrollingArea(nullptr, 10, 10), nullptr);
  uiAreaQueueRedrawAll(nullptr);
  uiAreaSetSize(nullptr, 1, 1);
  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
  // Sizing a non-scrolling area is refused: it keeps whatever size its parent gives it.
  uiAreaSetSize(area_, 1000, 1000);
  int w = 0, h = 0;
  gtk_widget_get_size_request(drawing_, &w, &h);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  // Another kind of control is not an area.
  uiFontButton* other = uiNewFontButton();
  ASSERT_NE(other, nullptr);
  uiAreaQueueRedrawAll(reinterpret_cast<uiArea*>(other));
  uiAreaSetSize(reinterpret_cast<uiArea*>(other), 1, 1);
  uiControlDestroy(uiControl(other));
}

TEST_F(Area, PointerInputArrivesAsMouseEvents) {
  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
  // In: the area is entered, and motion reports where the pointer is.
  ASSERT_TRUE(Xdotool().moveTo(drawing_, 50, 60).run());
  ASSERT_TRUE(runUntil([&] { return !recorder_.crossed.empty() && !recorder_.mouse.empty(); }));
  EXPECT_EQ(recorder_.crossed.front(), 0);
  const uiAreaMouseEvent motion = recorder_.mouse.back();
  EXPECT_EQ(motion.X, 50);
  EXPECT_EQ(motion.Y, 60);
  EXPECT_EQ(motion.Down, 0);
  EXPECT_EQ(motion.Up, 0);
  EXPECT_EQ(motion.Count, 0);
  EXPECT_EQ(motion.Held1To64, 0u);
  EXPECT_EQ(motion.AreaWidth, gtk_widget_get_allocated_width(drawing_));
  EXPECT_EQ(motion.AreaHeight, gtk_widget_get_allocated_height(drawing_));

  // A click: a press of button 1 and its release, where the pointer is.
  ASSERT_TRUE(Xdotool().click(1).run());
  ASSERT_TRUE(runUntil([&] { return recorder_.releases().size() == 1; }));
  ASSERT_EQ(recorder_.presses().size(), 1u);
  const uiAreaMouseEvent press = recorder_.presses()[0];
  const uiAreaMouseEvent release = recorder_.releases()[0];
  EXPECT_EQ(press.Down, 1);
  EXPECT_EQ(press.Up, 0);
  EXPECT_EQ(press.Count, 1);
  EXPECT_EQ(press.X, 50);
  EXPECT_EQ(press.Y, 60);
  EXPECT_EQ(press.Modifiers, 0u);
  EXPECT_EQ(press.Held1To64, 0u);  // the button pressed is not among those held
  EXPECT_EQ(release.Up, 1);
  EXPECT_EQ(release.Down, 0);
  EXPECT_EQ(release.Held1To64, 0u);
  // The press gave the area the keyboard focus.
  EXPECT_TRUE(gtk_widget_has_focus(drawing_));

  // A drag with button 1 held: the motion holds button 1.
  recorder_.mouse.clear();
  ASSERT_TRUE(
      Xdotool().then({"mousedown", "1"}).moveTo(drawing_, 120, 90).then({"mouseup", "1"}).run());
  ASSERT_TRUE(runUntil([&] { return recorder_.releases().size() == 1; }));
  const auto held =
      std::find_if(recorder_.mouse.begin(), recorder_.mouse.end(), [](const uiAreaMouseEvent& e) {
        return e.Down == 0 && e.Up == 0 && e.X == 120 && e.Y == 90;
      });
  ASSERT_NE(held, recorder_.mouse.end());
  EXPECT_EQ(held->Held1To64, 1u);
  EXPECT_EQ(recorder_.releases()[0].Up, 1);
  EXPECT_EQ(recorder_.releases()[0].X, 120);

  // A right click with Ctrl and Shift held, while button 1 is still held: modifiers and the
  // held bit of button 1.
  recorder_.mouse.clear();
  ASSERT_TRUE(Xdotool()
                  .then({"mousedown", "1", "keydown", "ctrl+shift", "click", "3", "keyup",
                         "ctrl+shift", "mouseup", "1"})
                  .run());
  ASSERT_TRUE(runUntil([&] { return recorder_.releases().size() == 2; }));
  ASSERT_EQ(recorder_.presses().size(), 2u);
  const uiAreaMouseEvent right = recorder_.presses()[1];
  EXPECT_EQ(right.Down, 3);
  EXPECT_EQ(right.Count, 1);  // another button than the last press
  EXPECT_EQ(right.Modifiers, uiModifierCtrl | uiModifierShift);
  EXPECT_EQ(right.Held1To64, 1u);
  EXPECT_EQ(recorder_.releases()[0].Up, 3);
  EXPECT_EQ(recorder_.releases()[0].Held1To64, 1u);
  EXPECT_EQ(recorder_.releases()[1].Up, 1);
  EXPECT_EQ(recorder_.releases()[1].Held1To64, 0u);

  // Out: the pointer leaves the window.
  ASSERT_TRUE(Xdotool().then({"mousemove", "--sync", "900", "900"}).run());
  ASSERT_TRUE(runUntil([&] { return recorder_.crossed.size() >= 2; }));
  EXPECT_EQ(recorder_.crossed.back(), 1);
}

TEST_F(Area, RepeatedClicksCountUp) {
  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
  struct Case {
    const char* name;
    int x, y;
    std::vector<std::string> clicks;
    std::vector<int> counts;  // of the presses, in order
  };
  const std::vector<Case> cases = {
      {"double click", 40, 40, {"click", "--repeat", "2", "--delay", "80", "1"}, {1, 2}},
      {"triple click", 150, 40, {"click", "--repeat", "3", "--delay", "80", "1"}, {1, 2, 3}},
      {"another button starts again", 40, 120, {"click", "1", "click", "2"}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Away from the last click, so that this one starts at 1 whatever the clock says.
    ASSERT_TRUE(Xdotool().moveTo(drawing_, c.x, c.y).run());
    recorder_.mouse.clear();
    ASSERT_TRUE(Xdotool().then(c.clicks).run());
    ASSERT_TRUE(runUntil([&] { return recorder_.releases().size() == c.counts.size(); }));
    runPending();
    // GTK's GDK_2BUTTON_PRESS and GDK_3BUTTON_PRESS repeat presses already counted: no more.
    std::vector<int> counts;
    for (const auto& e : recorder_.presses()) counts.push_back(e.Count);
    EXPECT_EQ(counts, c.counts);
  }
}

TEST_F(Area, KeysArriveWithLibuisMapping) {
  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
  ASSERT_TRUE(focusOn(drawing_));
  ASSERT_TRUE(Xdotool()
                  .then({"key", "--delay", "20", "Up", "a", "shift+b", "Escape", "F5", "KP_Add",
                         "Return", "ctrl+x", "Delete", "KP_7", "Super_L", "1"})
                  .run());
  const std::vector<std::string> expected = {
      "down Ext 8",  // uiExtKeyUp
      "up Ext 8",      "down Key a",   "up Key a",
      "down Mod 4",                                 // Shift on its own, not among the modifiers
      "down Key b +4", "up Mod 4",     "up Key b",  // xdotool lets go of the modifier first
      "down Ext 1",                                 // Escape
      "up Ext 1",
      "down Ext 16",  // F5
      "up Ext 16",
      "down Ext 36",  // keypad +
      "up Ext 36",     "down Key \\n", "up Key \\n",
      "down Mod 1",  // Ctrl
      "down Key x +1", "up Mod 1",     "up Key x",
      "down Ext 3",  // Delete
      "up Ext 3",
      "down Ext 31",  // keypad 7
      "up Ext 31",
      "down Mod 8",  // Super
      "up Mod 8",      "down Key 1",   "up Key 1",
  };
  ASSERT_TRUE(runUntil([&] { return recorder_.keys.size() >= expected.size(); }))
      << recorder_.keys.size() << " key events";
  std::vector<std::string> seen;
  for (const auto& k : recorder_.keys) seen.push_back(describe(k));
  EXPECT_EQ(seen, expected);
}

TEST_F(Area, AHandledKeyStopsTheToolkitAndAnUnhandledOneGoesOn) {
  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
  recorder_.keyResult = [](const uiAreaKeyEvent& e) {
    return e.Key == 'a' || e.ExtKey == uiExtKeyUp ? 1 : 0;
  };
  // GTK's handling after the area's: a handler connected later on the same signal.
  std::vector<guint> after;
  g_signal_connect(drawing_, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
                     static_cast<std::vector<guint>*>(data)->push_back(e->keyval);
                     return FALSE;
                   }),
                   &after);
  ASSERT_TRUE(focusOn(drawing_));
  ASSERT_TRUE(Xdotool().then({"key", "--delay", "20", "a", "b", "Up", "Down"}).run());
  ASSERT_TRUE(runUntil([&] { return after.size() >= 2 && recorder_.keys.size() >= 7; }));
  runPending();
  EXPECT_EQ(after, (std::vector<guint>{GDK_KEY_b, GDK_KEY_Down}));
  std::vector<std::string> presses;
  for (const auto& k : recorder_.keys) {
    if (k.Up == 0) presses.push_back(describe(k));
  }
  EXPECT_EQ(presses,
            (std::vector<std::string>{"down Key a", "down Key b", "down Ext 8", "down Ext 9"}));
  g_signal_handlers_disconnect_by_data(drawing_, &after);
}

TEST_F(Area, NothingReachesTheHandlerOnceDestroyed) {
  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
  ASSERT_TRUE(Xdotool().moveTo(drawing_, 20, 20).run());
  ASSERT_TRUE(runUntil([&] { return !recorder_.crossed.empty(); }));
  uiControlDestroy(uiControl(area_));
  area_ = nullptr;
  const std::size_t draws = recorder_.draws.size();
  const std::size_t crossings = recorder_.crossed.size();
  const std::size_t mouse = recorder_.mouse.size();
  // The window stays, empty: a click where the area was, and a redraw.
  ASSERT_TRUE(Xdotool().moveTo(toplevel_, 40, 40).click(1).run());
  gtk_widget_queue_draw(toplevel_);
  runPending();
  EXPECT_EQ(recorder_.draws.size(), draws);
  EXPECT_EQ(recorder_.crossed.size(), crossings);
  EXPECT_EQ(recorder_.mouse.size(), mouse);
}

TEST_F(Area, DestroyedWithTheWindowThatHoldsIt) {
  uiArea* area = uiNewArea(&handler_.h);
  ASSERT_NE(area, nullptr);
  uiWindow* w = uiNewWindow("ui-area-window", 200, 150, 0);
  ASSERT_NE(w, nullptr);
  uiWindowSetChild(w, uiControl(area));
  EXPECT_EQ(uiControlParent(uiControl(area)), uiControl(w));
  uiControlShow(uiControl(w));
  ASSERT_TRUE(runUntil([&] { return !recorder_.draws.empty(); })) << "never drawn";
  GtkWidget* window = reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(w)));
  ASSERT_TRUE(Xdotool().moveTo(window, 30, 30).run());
  ASSERT_TRUE(runUntil([&] { return !recorder_.crossed.empty(); }));
  uiControlDestroy(uiControl(w));
  const std::size_t events = recorder_.draws.size() + recorder_.crossed.size() +
                             recorder_.mouse.size() + recorder_.keys.size();
  ASSERT_TRUE(Xdotool().then({"mousemove", "--sync", "60", "60", "click", "1", "key", "a"}).run());
  runPending();
  EXPECT_EQ(recorder_.draws.size() + recorder_.crossed.size() + recorder_.mouse.size() +
                recorder_.keys.size(),
            events);
}

}  // namespace

// ---- The keyboard and the theme ----------------------------------------------------------------

namespace {

// Pixels of w that are not the colour of its middle (where these cases draw nothing).
int inkedPixels(GtkWidget* w) {
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(gtk_widget_get_window(w), gtk_widget_get_allocated_width(w) / 2,
                                 gtk_widget_get_allocated_height(w) / 2, 1, 1);
  if (pixbuf == nullptr) return -1;
  const guchar* p = gdk_pixbuf_read_pixels(pixbuf);
  const int r0 = p[0], g0 = p[1], b0 = p[2];
  g_object_unref(pixbuf);
  return countPixels(w, [&](int r, int g, int b) {
    return std::abs(r - r0) + std::abs(g - g0) + std::abs(b - b0) > 24;
  });
}

}  // namespace

// Whether an area takes keys: its handler's KeyEvent says by default, uiAreaSetTakesKeys
// overrides. One that takes keys is a Tab stop, gets the keys and shows the focus ring; one that
// takes none is skipped by Tab and not focused by a click, and its KeyEvent is never called.
TEST_F(Area, OnlyAnAreaThatTakesKeysIsATabStopWithAFocusRing) {
  struct Case {
    const char* name;
    bool keyEvent;     // the handler has one
    int setTakesKeys;  // -1: not called
    bool takesKeys;
  };
  const Case cases[] = {
      {"a handler with KeyEvent", true, -1, true},
      {"a handler without KeyEvent", false, -1, false},
      {"a handler with KeyEvent, told to take none", true, 0, false},
      {"a handler without KeyEvent, told to take keys", false, 1, true},
  };
  int nth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++nth;
    recorder_ = Recorder{};
    handler_.h.KeyEvent = c.keyEvent ? onKey : nullptr;
    ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));
    if (c.setTakesKeys >= 0) uiAreaSetTakesKeys(area_, c.setTakesKeys);
    EXPECT_EQ(gtk_widget_get_can_focus(drawing_) != FALSE, c.takesKeys);
    gtk_window_set_focus(GTK_WINDOW(toplevel_), nullptr);
    std::size_t seen = recorder_.draws.size();
    gtk_widget_queue_draw(drawing_);
    ASSERT_TRUE(runUntil([&] { return recorder_.draws.size() > seen; }));
    runPending();
    EXPECT_EQ(inkedPixels(drawing_), 0) << "a ring without the focus";

    // A click focuses it only where it takes keys. (A point of its own each time: xdotool's
    // synchronous move waits for the pointer to move.)
    ASSERT_TRUE(Xdotool().focus(toplevel_).moveTo(drawing_, 20 + nth, 20).click(1).run());
    ASSERT_TRUE(runUntil([&] { return !recorder_.presses().empty(); }));
    EXPECT_EQ(gtk_widget_is_focus(drawing_) != FALSE, c.takesKeys);
    gtk_window_set_focus(GTK_WINDOW(toplevel_), nullptr);

    // Tab from nothing focused: the area is the only control there is.
    seen = recorder_.draws.size();
    ASSERT_TRUE(Xdotool().then({"key", "--delay", "20", "Tab", "a"}).run());
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(gtk_widget_has_focus(drawing_) != FALSE, c.takesKeys);
    bool gotA = false;
    for (const auto& k : recorder_.keys) gotA = gotA || k.Key == 'a';
    EXPECT_EQ(gotA, c.takesKeys && c.keyEvent) << "a key for an area that takes none";
    if (c.takesKeys) {
      ASSERT_TRUE(runUntil([&] { return recorder_.draws.size() > seen; }));
      EXPECT_TRUE(runUntil([&] { return inkedPixels(drawing_) > 20; })) << "no focus ring";
    } else {
      EXPECT_EQ(inkedPixels(drawing_), 0);
    }
    uiControlDestroy(uiControl(area_));
    area_ = nullptr;
    gtk_widget_destroy(toplevel_);
    toplevel_ = nullptr;
    runPending();
  }
  handler_.h.KeyEvent = onKey;
}

// Text without a colour attribute takes the area's foreground as its style gives it (here a CSS
// colour of the case's own, as a theme would set it), not black; a colour attribute still wins.
TEST_F(Area, TextWithoutAColourTakesTheAreasForeground) {
  uiAttributedString* s = uiNewAttributedString("Plain Red");
  uiAttributedStringSetAttribute(s, uiNewColorAttribute(1, 0, 0, 1), 6, 9);
  uiAttributedStringSetAttribute(s, uiNewWeightAttribute(uiTextWeightBold), 0, 9);
  char family[] = "DejaVu Sans";
  uiFontDescriptor font{family, 30, uiTextWeightBold, uiTextItalicNormal, uiTextStretchNormal};
  uiDrawTextLayoutParams params{s, &font, -1, uiDrawTextAlignLeft};
  recorder_.text = uiDrawNewTextLayout(&params);
  uiFreeAttributedString(s);
  ASSERT_NE(recorder_.text, nullptr);
  ASSERT_NO_FATAL_FAILURE(show(uiNewArea(&handler_.h)));

  const auto dark = [](int r, int g, int b) { return r < 60 && g < 60 && b < 60; };
  const auto green = [](int r, int g, int b) { return g > 140 && r < 60 && b < 60; };
  const auto red = [](int r, int g, int b) { return r > 180 && g < 80 && b < 80; };
  // The default theme's foreground is dark.
  EXPECT_TRUE(runUntil([&] { return countPixels(drawing_, dark) > 100; }));
  EXPECT_EQ(countPixels(drawing_, green), 0);

  GtkCssProvider* css = gtk_css_provider_new();
  ASSERT_TRUE(gtk_css_provider_load_from_data(css, "* { color: rgb(0, 180, 0); }", -1, nullptr));
  gtk_style_context_add_provider(gtk_widget_get_style_context(drawing_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_widget_queue_draw(drawing_);
  EXPECT_TRUE(runUntil([&] { return countPixels(drawing_, green) > 100; }))
      << countPixels(drawing_, green) << " green pixels";
  EXPECT_EQ(countPixels(drawing_, dark), 0) << "black text on a theme that says otherwise";
  EXPECT_GT(countPixels(drawing_, red), 100) << "the colour attribute lost";
}
