// Spinboxes, sliders and progress bars over a real GTK in a real X server: made through ui.h,
// read back from GTK, driven by real X input (xdotool), and destroyed whole, an indeterminate
// progress bar's pulse timer with it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <chrono>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;
using namespace std::chrono_literals;

// Adds nothing to ControlTest; the name only groups the cases below.
class Ranges : public ControlTest {};

// A spin button and a scale both keep their range, value and step in a GtkAdjustment, but each
// hands it out by its own getter. Whatever is not a spin button is taken for a GtkRange, so pass
// only spinboxes and sliders: a progress bar has no adjustment.
GtkAdjustment* adjustmentOf(uiControl* c) {
  GtkWidget* w = widgetOf(c);
  return GTK_IS_SPIN_BUTTON(w) ? gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(w))
                               : gtk_range_get_adjustment(GTK_RANGE(w));
}

// Whether a GLib timeout whose data is `data` is attached to the default main context: an
// indeterminate progress bar's pulse timer has the bar's record as its data.
bool timeoutWithData(const void* data) {
  // The match needs both GLib's timeout function table and the same data pointer, so other timers
  // and idle sources do not count. The pointer is only compared, never followed, which lets a case
  // ask about a bar that is already destroyed. A null context means the default one.
  return g_main_context_find_source_by_funcs_user_data(nullptr, &g_timeout_funcs,
                                                       const_cast<void*>(data)) != nullptr;
}

// ---- As GTK sees them -------------------------------------------------------------------------

TEST_F(Ranges, EachKindIsItsGtkWidgetOverItsRange) {
  struct Kind {
    const char* name;
    // A function rather than a ready control, so that each control is made inside the loop and
    // gone before the next one exists.
    std::function<uiControl*()> make;
    GType type;
    // Doubles because GtkAdjustment stores doubles; whole numbers this small are exact in them, so
    // EXPECT_EQ is enough.
    double lower, upper;  // GTK's range; the value starts at lower
  };
  // The rows with swapped bounds expect the range in order: uiNewSpinbox(10, -5) gives lower -5
  // and upper 10. Equal bounds are a valid range with a single value.
  const std::vector<Kind> kinds = {
      {"spinbox", [] { return uiControl(uiNewSpinbox(0, 10)); }, GTK_TYPE_SPIN_BUTTON, 0, 10},
      {"spinbox, bounds swapped", [] { return uiControl(uiNewSpinbox(10, -5)); },
       GTK_TYPE_SPIN_BUTTON, -5, 10},
      {"spinbox of one value", [] { return uiControl(uiNewSpinbox(3, 3)); }, GTK_TYPE_SPIN_BUTTON,
       3, 3},
      {"slider", [] { return uiControl(uiNewSlider(0, 100)); }, GTK_TYPE_SCALE, 0, 100},
      {"slider, bounds swapped", [] { return uiControl(uiNewSlider(9, -1)); }, GTK_TYPE_SCALE, -1,
       9},
      {"slider of one value", [] { return uiControl(uiNewSlider(5, 5)); }, GTK_TYPE_SCALE, 5, 5},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    uiControl* c = k.make();
    ASSERT_NE(c, nullptr);
    GtkWidget* w = widgetOf(c);
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, k.type)) << G_OBJECT_TYPE_NAME(w);
    GtkAdjustment* a = adjustmentOf(c);
    EXPECT_EQ(gtk_adjustment_get_lower(a), k.lower);
    EXPECT_EQ(gtk_adjustment_get_upper(a), k.upper);
    // The start is the lower bound even when zero lies inside the range: -5 to 10 starts at -5,
    // not at 0.
    EXPECT_EQ(gtk_adjustment_get_value(a), k.lower);
    EXPECT_EQ(gtk_adjustment_get_step_increment(a), 1);
    if (GTK_IS_SPIN_BUTTON(w)) {
      EXPECT_EQ(uiSpinboxValue(uiSpinbox(c)), k.lower);
      // No decimals, so what the user sees is the whole number that uiSpinboxValue returns.
      EXPECT_EQ(gtk_spin_button_get_digits(GTK_SPIN_BUTTON(w)), 0u);
    } else {
      EXPECT_EQ(uiSliderValue(uiSlider(c)), k.lower);
      EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(w)), GTK_ORIENTATION_HORIZONTAL);
      EXPECT_EQ(gtk_scale_get_digits(GTK_SCALE(w)), 0);
      EXPECT_EQ(uiSliderHasToolTip(uiSlider(c)), 1);
    }
    EXPECT_EQ(uiControlVisible(c), 1);
    // Has to be set up while the widget still exists; it is asked again after the destroy, when a
    // reference left behind would keep the widget from being finalized.
    Finalized gone(w);
    uiControlDestroy(c);
    EXPECT_TRUE(gone());
  }
  // Kept out of the table because a progress bar has no adjustment: its position is read from GTK
  // as a fraction from 0 to 1.
  uiProgressBar* p = uiNewProgressBar();
  ASSERT_TRUE(GTK_IS_PROGRESS_BAR(widgetOf(p)));
  EXPECT_EQ(uiProgressBarValue(p), 0);
  EXPECT_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(widgetOf(p))), 0.0);
  uiControlDestroy(uiControl(p));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ranges, ValuesFromCodeAreClampedAndCallNothing) {
  // One pair of bounds is swapped and the other is not, yet both controls end up with -5 to 10, so
  // a single table of cases serves both.
  uiSpinbox* spin = uiNewSpinbox(10, -5);
  uiSlider* slider = uiNewSlider(-5, 10);
  Calls<uiSpinbox> spinCalls;
  Calls<uiSlider> sliderCalls;
  Calls<uiSlider> released;
  // The callbacks are connected before the first change from code, so the zero counts at the end
  // cover each setter called in between.
  uiSpinboxOnChanged(spin, Calls<uiSpinbox>::record, &spinCalls);
  uiSliderOnChanged(slider, Calls<uiSlider>::record, &sliderCalls);
  uiSliderOnReleased(slider, Calls<uiSlider>::record, &released);
  struct Case {
    int set;
    int read;
  };
  // Just past each bound and at the limits of int, the value stops at the bound: 11 and INT_MAX
  // read 10, -6 and INT_MIN read -5. The last case shows that a clamped control still takes an
  // ordinary value.
  const Case cases[] = {{7, 7},   {10, 10},      {11, 10},      {-5, -5},
                        {-6, -5}, {INT_MAX, 10}, {INT_MIN, -5}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    uiSpinboxSetValue(spin, c.set);
    uiSliderSetValue(slider, c.set);
    EXPECT_EQ(uiSpinboxValue(spin), c.read);
    EXPECT_EQ(uiSliderValue(slider), c.read);
    EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(widgetOf(spin))), c.read);
    EXPECT_EQ(gtk_range_get_value(GTK_RANGE(widgetOf(slider))), c.read);
  }

  // A slider's range changes from code too: swapped, the value brought into it, quietly.
  uiSliderSetValue(slider, 8);
  struct Range {
    int min, max;
    double lower, upper;
    int value;
  };
  // Each range starts from the value the one before it left, so the order matters. From 8, the
  // range 0 to 5 lowers the value to 5; 20 and 10, swapped, raise it to 10; -3 to 30 already holds
  // 10 and keeps it; 4 to 4 forces it to 4.
  const Range ranges[] = {
      {0, 5, 0, 5, 5}, {20, 10, 10, 20, 10}, {-3, 30, -3, 30, 10}, {4, 4, 4, 4, 4}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(std::to_string(r.min) + ".." + std::to_string(r.max));
    uiSliderSetRange(slider, r.min, r.max);
    GtkAdjustment* a = adjustmentOf(uiControl(slider));
    EXPECT_EQ(gtk_adjustment_get_lower(a), r.lower);
    EXPECT_EQ(gtk_adjustment_get_upper(a), r.upper);
    EXPECT_EQ(uiSliderValue(slider), r.value);
  }

  uiSliderSetHasToolTip(slider, 0);
  EXPECT_EQ(uiSliderHasToolTip(slider), 0);
  // The slider's tooltip is the value GTK draws beside the scale, so the flag is checked there
  // too.
  EXPECT_FALSE(gtk_scale_get_draw_value(GTK_SCALE(widgetOf(slider))));
  // Any nonzero int would do for "on"; the getter answers 1, not the 2 passed in.
  uiSliderSetHasToolTip(slider, 2);
  EXPECT_EQ(uiSliderHasToolTip(slider), 1);
  EXPECT_TRUE(gtk_scale_get_draw_value(GTK_SCALE(widgetOf(slider))));

  EXPECT_EQ(spinCalls.count, 0);
  EXPECT_EQ(sliderCalls.count, 0);
  EXPECT_EQ(released.count, 0);
  uiControlDestroy(uiControl(spin));
  uiControlDestroy(uiControl(slider));
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Real input -------------------------------------------------------------------------------

TEST_F(Ranges, SpinboxTakesTypedAndSteppedValues) {
  uiSpinbox* spin = uiNewSpinbox(-20, 100);
  Calls<uiSpinbox> calls;
  uiSpinboxOnChanged(spin, Calls<uiSpinbox>::record, &calls);
  uiWindow* win = showInWindow(uiControl(spin));
  GtkWidget* w = widgetOf(spin);
  ASSERT_TRUE(focusOn(w));
  // Typed over what the spinbox shows, then entered. xdotool's type takes the rest of its
  // command line as the text, so Return is a run of its own; "--" lets a text start with "-".
  auto typed = [](const char* text) {
    return Xdotool().then({"key", "ctrl+a", "type", "--delay", "30", "--", text}).run() &&
           key("Return");
  };
  // The count is the running total since the callback was connected, not the calls of this step
  // alone.
  struct Step {
    const char* name;
    std::function<bool()> act;
    int value;
    int calls;
  };
  // The steps build on each other and cannot be reordered. Typing 250 over 42 is one change, to
  // 100, so the total goes from 3 to 4; Up at 100 changes nothing and it stays 4. Setting 5 from
  // code moves the value but leaves the total at 6, and Page Up then gives 5 + 10 = 15 with the
  // seventh call.
  const std::vector<Step> steps = {
      {"typed and entered", [&] { return typed("42"); }, 42, 1},
      {"Up steps up", [&] { return key("Up"); }, 43, 2},
      {"Down steps down", [&] { return key("Down"); }, 42, 3},
      {"typed beyond the range", [&] { return typed("250"); }, 100, 4},
      {"Up at the top stays", [&] { return key("Up"); }, 100, 4},
      {"a negative number typed", [&] { return typed("-7"); }, -7, 5},
      {"typed below the range", [&] { return typed("-99"); }, -20, 6},
      {"set from code",
       [&] {
         uiSpinboxSetValue(spin, 5);
         return true;
       },
       5, 6},
      {"Page Up steps by ten", [&] { return key("Page_Up"); }, 15, 7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.act());
    // Real input arrives through the X server some time after the key is sent, hence the wait.
    // Where a step expects no call, the condition can hold at once; a stray call arriving later
    // pushes the total past what the following steps or the last count expect.
    EXPECT_TRUE(runUntil([&] { return calls.count == s.calls && uiSpinboxValue(spin) == s.value; }))
        << "calls " << calls.count << ", value " << uiSpinboxValue(spin);
  }
  EXPECT_EQ(calls.sender, spin);
  runFor(100ms);
  EXPECT_EQ(calls.count, 7);
  Finalized gone(w);
  // Only the window is destroyed: the spinbox is its child and has to go with it.
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(gone());
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ranges, SliderMovesWithKeysAndDragsAndReportsReleases) {
  uiSlider* slider = uiNewSlider(0, 100);
  Calls<uiSlider> changed;
  Calls<uiSlider> released;
  uiSliderOnChanged(slider, Calls<uiSlider>::record, &changed);
  uiSliderOnReleased(slider, Calls<uiSlider>::record, &released);
  uiWindow* win = showInWindow(uiControl(slider), 400, 100);
  GtkWidget* w = widgetOf(slider);
  ASSERT_TRUE(focusOn(w));
  // Measured after the window is shown, since a widget has no real size before it is laid out. The
  // drags below are worked out from it.
  const int width = gtk_widget_get_allocated_width(w);
  const int middle = gtk_widget_get_allocated_height(w) / 2;
  // Goes by way of a halfway point so that GTK sees motion while the button is down. With a width
  // of 400, drag(width / 4, width + 50) presses at 100, passes 275 and lets go at 450, beyond the
  // widget's edge.
  auto drag = [&](int fromX, int toX) {
    return Xdotool()
        .then({"mousemove", "0", "0"})
        .moveTo(w, fromX, middle)
        .then({"mousedown", "1"})
        .moveTo(w, (fromX + toX) / 2, middle)
        .moveTo(w, toX, middle)
        .then({"mouseup", "1"})
        .run();
  };
  // Changes and releases are running totals here as well, so a step that moves nothing repeats the
  // numbers of the step before.
  struct Step {
    const char* name;
    std::function<bool()> act;
    int value;          // -1: any above 0
    int fewestChanges;  // a drag goes through values on its way
    int mostChanges;
    int released;
  };
  // A key that moves the slider counts as one change and one release, and a key that moves nothing
  // as neither. Page Down raises the value, from 1 to 11. A drag is one release however many
  // changes it makes, and how many depends on the motion events that arrive, hence the wide upper
  // bounds.
  const std::vector<Step> steps = {
      {"Right steps up", [&] { return key("Right"); }, 1, 1, 1, 1},
      {"Page Down pages up", [&] { return key("Page_Down"); }, 11, 2, 2, 2},
      {"Home at once", [&] { return key("Home"); }, 0, 3, 3, 3},
      {"Home again moves nothing", [&] { return key("Home"); }, 0, 3, 3, 3},
      {"dragged past the end", [&] { return drag(width / 4, width + 50); }, 100, 4, 200, 4},
      {"set from code",
       [&] {
         uiSliderSetValue(slider, 50);
         return true;
       },
       50, 4, 200, 4},
      {"dragged to the start", [&] { return drag(width * 3 / 4, 1); }, 0, 5, 400, 5},
      {"Left at the start moves nothing", [&] { return focusOn(w) && key("Left"); }, 0, 5, 400, 5},
      // A wheel has no release: each turn is a change and a release (GTK moves a wheel's way by
      // a step of its own choosing).
      {"the wheel turned up", [&] { return Xdotool().moveTo(w).click(4).run(); }, -1, 6, 401, 6},
  };
  int before = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.act());
    // The release total must match exactly, while changes need only reach their minimum; the upper
    // bound is checked once the wait is over.
    EXPECT_TRUE(runUntil([&] {
      const bool value =
          s.value >= 0 ? uiSliderValue(slider) == s.value : uiSliderValue(slider) > 0;
      return value && changed.count >= s.fewestChanges && released.count == s.released;
    })) << "value "
        << uiSliderValue(slider) << ", changes " << changed.count << ", releases "
        << released.count;
    EXPECT_LE(changed.count, s.mostChanges);
    EXPECT_GE(changed.count, before);
    before = changed.count;
  }
  EXPECT_EQ(changed.sender, slider);
  EXPECT_EQ(released.sender, slider);
  runFor(100ms);
  // Three keys that moved the slider, two drags and one turn of the wheel.
  EXPECT_EQ(released.count, 6);
  Finalized gone(w);
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(gone());
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Progress bar -----------------------------------------------------------------------------

TEST_F(Ranges, ProgressBarShowsItsValueOrPulses) {
  uiProgressBar* p = uiNewProgressBar();
  auto* bar = GTK_PROGRESS_BAR(widgetOf(p));
  int draws = 0;
  // Returning FALSE lets GTK go on to draw the bar; TRUE would end the signal there. The plus sign
  // turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(bar, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                     ++*static_cast<int*>(data);
                     return FALSE;
                   }),
                   &draws);
  uiWindow* win = showInWindow(uiControl(p), 300, 60);
  // 29 tells a stored value from one computed back out of the fraction: 0.29 * 100 is slightly
  // under 29 in a double, and cutting it to an int would give 28.
  const int values[] = {0, 37, 100, 29, 1};
  for (int v : values) {
    SCOPED_TRACE(v);
    uiProgressBarSetValue(p, v);
    EXPECT_EQ(uiProgressBarValue(p), v);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), v / 100.0);
  }
  EXPECT_FALSE(timeoutWithData(p));

  // Indeterminate: the timer pulses the bar, which redraws as its block moves.
  uiProgressBarSetValue(p, -1);
  EXPECT_EQ(uiProgressBarValue(p), -1);
  EXPECT_TRUE(timeoutWithData(p));
  uiProgressBarSetValue(p, -1);  // still one timer (see below: none is left after a value)
  // Forgets the draws made while the window was being shown, so the three awaited here happen
  // while the bar pulses.
  draws = 0;
  EXPECT_TRUE(runUntil([&] { return draws >= 3; })) << draws << " draws";

  // A value again: the timer goes, and the bar stands still.
  uiProgressBarSetValue(p, 60);
  EXPECT_EQ(uiProgressBarValue(p), 60);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.6);
  // The search finds any timer with this bar as its data, so a second one started by the repeated
  // -1 would still turn up after the first was removed.
  EXPECT_FALSE(timeoutWithData(p));
  // Gives redraws already under way time to finish before the count is reset; only then does a
  // silent 400 ms show that the bar stands still.
  runFor(300ms);
  draws = 0;
  runFor(400ms);
  EXPECT_EQ(draws, 0);

  // Out of range: refused, and the bar keeps its value.
  for (int v : {-2, 101, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(v);
    uiProgressBarSetValue(p, v);
    // Taking the misuses also empties the log, so each value has to account for exactly one report
    // of its own.
    EXPECT_EQ(takeMisuses().size(), 1u);
    EXPECT_EQ(uiProgressBarValue(p), 60);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.6);
  }
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Ranges, APulsingBarsTimerGoesWithTheBar) {
  struct Case {
    const char* name;
    bool inWindow;
  };
  const Case cases[] = {{"the bar destroyed", false}, {"its window destroyed", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiProgressBar* p = uiNewProgressBar();
    uiWindow* win = c.inWindow ? showInWindow(uiControl(p), 300, 60) : nullptr;
    uiProgressBarSetValue(p, -1);
    ASSERT_TRUE(timeoutWithData(p));
    runFor(250ms);  // pulsing
    Finalized gone(widgetOf(p));
    // In the window case the bar is left to its parent; destroying it here as well would destroy
    // it twice.
    uiControlDestroy(c.inWindow ? uiControl(win) : uiControl(p));
    EXPECT_TRUE(gone());
    EXPECT_FALSE(timeoutWithData(p));
    // A timer left behind would pulse a freed record here (AddressSanitizer reports it).
    runFor(350ms);
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Misuse ---------------------------------------------------------------------------------

TEST_F(Ranges, MisuseIsReportedAndChangesNothing) {
  uiSpinbox* spin = uiNewSpinbox(0, 10);
  uiSlider* slider = uiNewSlider(0, 10);
  uiProgressBar* bar = uiNewProgressBar();
  // Three different values, none of them a starting value, so a call that reached the wrong
  // control or reset one would show in the checks after each case.
  uiSpinboxSetValue(spin, 3);
  uiSliderSetValue(slider, 4);
  uiProgressBarSetValue(bar, 5);
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;
  };
  // The casts hand over a live control of the wrong kind, which the compiler can no longer notice,
  // so the call itself has to tell the kinds apart at run time. Getters given NULL answer 0.
  const std::vector<Case> cases = {
      {"a NULL spinbox", [] { uiSpinboxSetValue(nullptr, 1); }, "uiSpinboxSetValue"},
      {"a NULL spinbox's value", [] { EXPECT_EQ(uiSpinboxValue(nullptr), 0); }, "uiSpinboxValue"},
      {"a slider as a spinbox", [&] { uiSpinboxSetValue(reinterpret_cast<uiSpinbox*>(slider), 1); },
       "uiSpinboxSetValue"},
      {"a NULL slider", [] { uiSliderSetValue(nullptr, 1); }, "uiSliderSetValue"},
      {"a NULL slider's range", [] { uiSliderSetRange(nullptr, 1, 2); }, "uiSliderSetRange"},
      {"a NULL slider's tooltip", [] { EXPECT_EQ(uiSliderHasToolTip(nullptr), 0); },
       "uiSliderHasToolTip"},
      {"a spinbox as a slider", [&] { uiSliderSetRange(reinterpret_cast<uiSlider*>(spin), 0, 1); },
       "uiSliderSetRange"},
      {"a NULL progress bar", [] { uiProgressBarSetValue(nullptr, 1); }, "uiProgressBarSetValue"},
      {"a NULL progress bar's value", [] { EXPECT_EQ(uiProgressBarValue(nullptr), 0); },
       "uiProgressBarValue"},
      {"a slider as a progress bar",
       [&] { uiProgressBarSetValue(reinterpret_cast<uiProgressBar*>(slider), -1); },
       "uiProgressBarSetValue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    // Must stop the case on failure, because the next check reads the first element.
    ASSERT_EQ(misuses.size(), 1u);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The colon is part of it, so a longer function name that begins the same way does not
    // pass.
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    EXPECT_EQ(uiSpinboxValue(spin), 3);
    EXPECT_EQ(uiSliderValue(slider), 4);
    EXPECT_EQ(gtk_adjustment_get_upper(adjustmentOf(uiControl(slider))), 10);
    EXPECT_EQ(uiProgressBarValue(bar), 5);
  }
  // The last case asked for an indeterminate bar while passing the slider; no pulse timer may have
  // been started on the slider's record.
  EXPECT_FALSE(timeoutWithData(slider));
  // None of the three was put in a window, so each has to be destroyed by itself.
  for (uiControl* c : {uiControl(spin), uiControl(slider), uiControl(bar)}) uiControlDestroy(c);
  EXPECT_TRUE(takeMisuses().empty());
}

}  // namespace
