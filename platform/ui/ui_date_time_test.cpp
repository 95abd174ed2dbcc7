// Date and time pickers over a real GTK in a real X server: made through ui.h, read back from the
// button and its popover, set through the popover with real X keys (xdotool), and destroyed
// whole, open or not.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/control_testing.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;
using namespace std::chrono_literals;

// The tests create the three kinds of picker, drive them with code or with X keys, and compare
// three views of one time: what the API returns, what the popover's widgets hold and what the
// button shows. When is the common currency: tmOf and whenOf convert it to and from struct tm,
// while widgetsOf digs the GTK widgets out of a picker. Keyboard tests run tables of steps in
// which each step starts from the state the previous one left. Refused calls are read back with
// takeMisuses, and the tests end by expecting no report left over.
class DateTime : public ControlTest {};

// A date and time as struct tm has it: year as is (not less 1900), month 1..12.
struct When {
  int year, month, day, hour, minute, second;
  // Equality covers all six fields, so one EXPECT_EQ checks the date and the time of day together.
  bool operator==(const When&) const = default;
};

// gtest prints a When through this in failure messages, zero-padded: {2024, 1, 5, 8, 3, 0} comes
// out as 2024-01-05 08:03:00.
std::ostream& operator<<(std::ostream& out, const When& w) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", w.year, w.month, w.day, w.hour,
                w.minute, w.second);
  return out << text;
}

// Only shifts the year and month and normalises nothing, so out-of-range input reaches the picker
// as written: month 13 becomes tm_mon 12, and day 0 stays 0.
struct tm tmOf(const When& w) {
  struct tm t {};
  t.tm_year = w.year - 1900;
  t.tm_mon = w.month - 1;
  t.tm_mday = w.day;
  t.tm_hour = w.hour;
  t.tm_min = w.minute;
  t.tm_sec = w.second;
  // A negative tm_isdst makes mktime work out for itself whether daylight saving applies. A fixed
  // 0 or 1 could move the hour on dates where the other holds.
  t.tm_isdst = -1;
  return t;
}

// The reverse of tmOf. It drops the weekday, the day of the year and the daylight saving flag, so
// a test that cares about those must read the struct tm itself.
When whenOf(const struct tm& t) {
  return When{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// The struct starts zeroed, so a call that wrote nothing would yield {1900, 1, 0, 0, 0, 0}, a day
// 0 that equals none of the times expected here.
When timeOf(uiDateTimePicker* d) {
  struct tm t {};
  uiDateTimePickerTime(d, &t);
  return whenOf(t);
}

void setTime(uiDateTimePicker* d, const When& w) {
  const struct tm t = tmOf(w);
  uiDateTimePickerSetTime(d, &t);
}

// The widgets of a picker: the text on its button, its popover and what the popover holds.
struct PickerWidgets {
  GtkWidget* label = nullptr;
  GtkWidget* popover = nullptr;
  GtkWidget* calendar = nullptr;
  // The order is that in which collectSpins meets them. The tests index by position, so they check
  // the size first.
  std::vector<GtkWidget*> spins;  // hours, minutes, seconds
};

// Walks the tree depth first, in child order, and does not descend into a spin button once it has
// found one. That order is what makes index 0 the hours, 1 the minutes and 2 the seconds.
void collectSpins(GtkWidget* w, std::vector<GtkWidget*>& out) {
  if (GTK_IS_SPIN_BUTTON(w)) {
    out.push_back(w);
    return;
  }
  for (GtkWidget* c : childrenOf(w)) collectSpins(c, out);
}

// Returns plain pointers that are valid only while the picker lives. Parts that are not found stay
// null or empty, which is how the tests tell a date picker from a time picker.
PickerWidgets widgetsOf(uiDateTimePicker* d) {
  PickerWidgets p;
  GtkWidget* button = widgetOf(d);
  p.label = findWidget(button, GTK_TYPE_LABEL);
  // The popover is fetched from the menu button itself and searched separately from the button's
  // own tree. With any other widget it stays null, and the search below is skipped.
  if (GTK_IS_MENU_BUTTON(button))
    p.popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  if (p.popover != nullptr) {
    p.calendar = findWidget(p.popover, GTK_TYPE_CALENDAR);
    collectSpins(p.popover, p.spins);
  }
  return p;
}

std::string shownText(uiDateTimePicker* d) {
  GtkWidget* label = widgetsOf(d).label;
  return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "(no label)";
}

// What the button must show for w: the locale's date, time, or both.
std::string expectedText(const When& w, const char* format) {
  struct tm t = tmOf(w);
  // mktime fills in the weekday, the day of the year and the daylight saving flag, which strftime
  // may need: a locale's %x can include the weekday.
  std::mktime(&t);
  char text[128];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

// GTK counts calendar months from 0, so January arrives as 0 and leaves as 1. The time of day is
// left at midnight, and callers that need another must set it.
When calendarDate(GtkWidget* calendar) {
  guint y = 0, m = 0, d = 0;
  gtk_calendar_get_date(GTK_CALENDAR(calendar), &y, &m, &d);
  return When{static_cast<int>(y), static_cast<int>(m) + 1, static_cast<int>(d), 0, 0, 0};
}

// The date `days` after w's (time of day kept).
When daysAfter(const When& w, int days) {
  // GDate does the calendar arithmetic independently of mktime and the time zone. Its months count
  // from 1 like When's, so they need no shift: 26 January 2025 plus 8 days gives 3 February.
  GDate d;
  g_date_clear(&d, 1);
  g_date_set_dmy(&d, static_cast<GDateDay>(w.day), static_cast<GDateMonth>(w.month),
                 static_cast<GDateYear>(w.year));
  // The count is unsigned, so days must not be negative.
  g_date_add_days(&d, static_cast<guint>(days));
  return When{
      g_date_get_year(&d), g_date_get_month(&d), g_date_get_day(&d), w.hour, w.minute, w.second};
}

// One row for each way to make a picker. The date flag means a calendar is expected in the
// popover, the time flag means three spin buttons.
struct Kind {
  const char* name;
  uiDateTimePicker* (*make)();
  bool date;
  bool time;
  const char* format;  // what the button shows
};

const Kind kKinds[] = {
    {"date and time", uiNewDateTimePicker, true, true, "%x %X"},
    {"date", uiNewDatePicker, true, false, "%x"},
    {"time", uiNewTimePicker, false, true, "%X"},
};

// ---- What each kind holds -----------------------------------------------------------------

TEST_F(DateTime, EachKindShowsItsPartsNamedForScreenReaders) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    // Taken before the picker is made, so that its starting time can be bracketed between this
    // reading and one taken afterwards.
    const std::time_t before = std::time(nullptr);
    uiDateTimePicker* d = k.make();
    ASSERT_NE(d, nullptr);
    GtkWidget* button = widgetOf(d);
    EXPECT_TRUE(GTK_IS_MENU_BUTTON(button)) << G_OBJECT_TYPE_NAME(button);
    EXPECT_EQ(uiControlVisible(uiControl(d)), 1);
    const PickerWidgets p = widgetsOf(d);
    ASSERT_NE(p.popover, nullptr);
    ASSERT_NE(p.label, nullptr);
    EXPECT_EQ(p.calendar != nullptr, k.date);
    // This has to be an ASSERT: the name checks below index the first three entries and would read
    // past the end of a shorter vector.
    ASSERT_EQ(p.spins.size(), k.time ? 3u : 0u);
    if (p.calendar != nullptr) {
      EXPECT_EQ(accessibleName(p.calendar), "Date");
    }
    if (k.time) {
      EXPECT_EQ(accessibleName(p.spins[0]), "Hours");
      EXPECT_EQ(accessibleName(p.spins[1]), "Minutes");
      EXPECT_EQ(accessibleName(p.spins[2]), "Seconds");
    }
    // It starts at the time it was made, and shows it; the button is named after what it shows.
    struct tm t {};
    uiDateTimePickerTime(d, &t);
    // mktime rewrites the struct it is given, so it works on a copy and t keeps exactly what the
    // picker returned for the text comparison below.
    struct tm probe = t;
    probe.tm_isdst = -1;
    const std::time_t made = std::mktime(&probe);
    // One second of slack on either side allows for clock readings that fall across a second
    // boundary.
    EXPECT_GE(made, before - 1);
    EXPECT_LE(made, std::time(nullptr) + 1);
    const std::string text = expectedText(whenOf(t), k.format);
    EXPECT_EQ(shownText(d), text);
    EXPECT_EQ(accessibleName(button), text);
    // The watchers are set up while the widgets are alive. The popover gets its own, because the
    // button going away would not by itself show that the popover went too.
    Finalized buttonGone(button);
    Finalized popoverGone(p.popover);
    uiControlDestroy(uiControl(d));
    EXPECT_TRUE(buttonGone());
    EXPECT_TRUE(popoverGone());
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(DateTime, TimesFromCodeCarryAsMktimeDoesAndCallNothing) {
  struct Case {
    const char* name;
    When in;
    When out;
    int wday;  // 0 is Sunday
    int yday;  // 0 is the 1st of January
  };
  // Each result is the input carried over into the next larger units. Hour 48 of 30 December 2024
  // is two whole days, giving 1 January 2025, a Wednesday (3) and day 0 of its year. INT_MAX
  // seconds are 24855 days and 03:14:07, which leads from 1 January 2020 to 19 January 2088.
  const Case cases[] = {
      {"a leap day", {2024, 2, 29, 13, 45, 30}, {2024, 2, 29, 13, 45, 30}, 4, 59},
      {"the 32nd of January", {2023, 1, 32, 0, 0, 0}, {2023, 2, 1, 0, 0, 0}, 3, 31},
      {"the 29th of February of a common year",
       {2023, 2, 29, 6, 0, 0},
       {2023, 3, 1, 6, 0, 0},
       3,
       59},
      {"day 0", {2024, 3, 0, 12, 0, 0}, {2024, 2, 29, 12, 0, 0}, 4, 59},
      {"75 seconds", {2024, 5, 5, 10, 20, 75}, {2024, 5, 5, 10, 21, 15}, 0, 125},
      {"a minute before midnight of New Year's Day",
       {2024, 1, 1, 0, -1, 0},
       {2023, 12, 31, 23, 59, 0},
       0,
       364},
      {"hour 48", {2024, 12, 30, 48, 0, 0}, {2025, 1, 1, 0, 0, 0}, 3, 0},
      {"month 13", {2024, 13, 10, 0, 0, 0}, {2025, 1, 10, 0, 0, 0}, 5, 9},
      {"month 0", {2024, 0, 10, 0, 0, 0}, {2023, 12, 10, 0, 0, 0}, 0, 343},
      {"the first day there is", {1, 1, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0}, 1, 0},
      {"the most seconds", {2020, 1, 1, 0, 0, INT_MAX}, {2088, 1, 19, 3, 14, 7}, 1, 18},
      {"the fewest seconds", {2020, 1, 1, 0, 0, INT_MIN}, {1951, 12, 13, 20, 45, 52}, 4, 346},
      {"the last second there is", {9999, 12, 31, 23, 59, 59}, {9999, 12, 31, 23, 59, 59}, 5, 364},
  };
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    uiDateTimePicker* d = k.make();
    // The picker is given this address, so calls must outlive it. It does: the picker is destroyed
    // at the end of the loop body, before calls goes out of scope.
    Calls<uiDateTimePicker> calls;
    uiDateTimePickerOnChanged(d, Calls<uiDateTimePicker>::record, &calls);
    const PickerWidgets p = widgetsOf(d);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      setTime(d, c.in);
      struct tm t {};
      // Neither the weekday nor the flag can properly be -7, so a field the getter fails to write
      // shows up in the checks below.
      t.tm_wday = -7;
      t.tm_isdst = -7;
      uiDateTimePickerTime(d, &t);
      // Every picker holds the whole date and time, whatever it shows.
      EXPECT_EQ(whenOf(t), c.out);
      EXPECT_EQ(t.tm_wday, c.wday);
      EXPECT_EQ(t.tm_yday, c.yday);
      // Which of the two it is depends on the time zone of the machine, so both are accepted. A
      // negative value would mean the flag was left undecided.
      EXPECT_TRUE(t.tm_isdst == 0 || t.tm_isdst == 1) << t.tm_isdst;
      if (p.calendar != nullptr) {
        const When shown = calendarDate(p.calendar);
        EXPECT_EQ(shown.year, c.out.year);
        EXPECT_EQ(shown.month, c.out.month);
        EXPECT_EQ(shown.day, c.out.day);
      }
      if (!p.spins.empty()) {
        EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(p.spins[0])), c.out.hour);
        EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(p.spins[1])), c.out.minute);
        EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(p.spins[2])), c.out.second);
      }
      // The year 1 case is the one that skips this comparison. The check after it still ties the
      // accessible name to the text on the button.
      if (c.out.year >= 1900) {
        EXPECT_EQ(shownText(d), expectedText(c.out, k.format));
      }
      EXPECT_EQ(accessibleName(widgetOf(d)), shownText(d));
    }
    runFor(50ms);  // anything a signal scheduled has run
    EXPECT_EQ(calls.count, 0);

    // Out of 1..9999, or no time at all: refused, and the picker keeps its time.
    setTime(d, {2020, 6, 15, 12, 0, 0});
    const When kept{2020, 6, 15, 12, 0, 0};
    struct Refused {
      const char* name;
      std::function<void()> act;
    };
    const std::vector<Refused> refused = {
        {"year 10000",
         [&] {
           setTime(d, {10000, 1, 1, 0, 0, 0});
         }},
        {"a second past the last",
         [&] {
           // Second 60 carries all the way up to 1 January 10000, so the limit applies to the
           // carried result and not just to the year passed in.
           setTime(d, {9999, 12, 31, 23, 59, 60});
         }},
        {"year 0",
         [&] {
           setTime(d, {0, 12, 31, 0, 0, 0});
         }},
        {"a day before the first",
         [&] {
           // Day 0 of January in year 1 is 31 December of year 0, one day below the range.
           setTime(d, {1, 1, 0, 0, 0, 0});
         }},
        {"the largest tm_year",
         [&] {
           struct tm t = tmOf(kept);
           // Set on the struct directly, because tmOf subtracts 1900 and could not reach this
           // value from a When year that fits an int.
           t.tm_year = INT_MAX;
           uiDateTimePickerSetTime(d, &t);
         }},
        {"the largest tm_mday",
         [&] {
           struct tm t = tmOf(kept);
           t.tm_mday = INT_MAX;
           uiDateTimePickerSetTime(d, &t);
         }},
        {"the smallest tm_min",
         [&] {
           struct tm t = tmOf(kept);
           // INT_MIN minutes reach back about 4083 years, from 2020 to before year 1. INT_MIN
           // seconds span only about 68 years, which is why that case is accepted above.
           t.tm_min = INT_MIN;
           uiDateTimePickerSetTime(d, &t);
         }},
        {"the largest tm_hour",
         [&] {
           struct tm t = tmOf(kept);
           t.tm_hour = INT_MAX;
           uiDateTimePickerSetTime(d, &t);
         }},
        {"NULL", [&] { uiDateTimePickerSetTime(d, nullptr); }},
    };
    for (const Refused& r : refused) {
      SCOPED_TRACE(r.name);
      r.act();
      const std::vector<std::string> misuses = takeMisuses();
      ASSERT_EQ(misuses.size(), 1u);
      // rfind with position 0 can match only at the start, so this tests that the message begins
      // with the function's name.
      EXPECT_EQ(misuses[0].rfind("uiDateTimePickerSetTime: ", 0), 0u) << misuses[0];
      EXPECT_EQ(timeOf(d), kept);
    }
    uiControlDestroy(uiControl(d));
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Through the popover, with the keyboard ----------------------------------------------------

TEST_F(DateTime, TheKeyboardSetsTheDateAndTimeThroughThePopover) {
  uiDateTimePicker* d = uiNewDateTimePicker();
  setTime(d, {2024, 1, 15, 8, 30, 0});
  Calls<uiDateTimePicker> calls;
  uiDateTimePickerOnChanged(d, Calls<uiDateTimePicker>::record, &calls);
  uiWindow* win = showInWindow(uiControl(d), 520, 480);
  GtkWidget* button = widgetOf(d);
  const PickerWidgets p = widgetsOf(d);
  ASSERT_NE(p.calendar, nullptr);
  ASSERT_EQ(p.spins.size(), 3u);
  // Returns a condition to be evaluated later, so it can be polled while events are handled. The
  // widget pointer is captured by value because the parameter is gone by then.
  auto focused = [&](GtkWidget* w) { return [w] { return gtk_widget_has_focus(w) != FALSE; }; };
  // The first cell depends on the locale's first day of the week, so the date is known only at run
  // time. Later steps capture this variable by reference, and their expected dates are functions
  // so that they read it after it is set.
  When chosen{};  // the day the calendar's first cell shows, once chosen
  struct Step {
    const char* name;
    std::function<bool()> act;
    std::function<When()> expected;
    // The total since the test began, not the number for this step, so a missing or an extra call
    // fails the step in which it happens.
    int calls;
    std::function<bool()> also;  // what else holds afterwards
  };
  auto is = [](When w) { return [w] { return w; }; };
  const std::vector<Step> steps = {
      {"Space opens the popover on the calendar", [&] { return focusOn(button) && key("space"); },
       is({2024, 1, 15, 8, 30, 0}), 0,
       [&] { return gtk_widget_get_mapped(p.popover) && gtk_widget_has_focus(p.calendar); }},
      {"Control+Right: the next month", [&] { return key("ctrl+Right"); },
       is({2024, 2, 15, 8, 30, 0}), 1, focused(p.calendar)},
      {"Control+Down: the next year", [&] { return key("ctrl+Down"); }, is({2025, 2, 15, 8, 30, 0}),
       2, focused(p.calendar)},
      // GTK's calendar starts its keyboard cursor before the first cell, whatever day is
      // selected: Right goes to the first cell. Choosing a day moves the cursor there.
      {"Right and Space: the first day shown",
       [&] {
         if (!key("Right") || !key("space")) return false;
         // The key press is handled asynchronously. Reading the calendar before the third call has
         // arrived could pick up the old date.
         if (!runUntil([&] { return calls.count == 3; })) return false;
         chosen = calendarDate(p.calendar);
         chosen.hour = 8;
         chosen.minute = 30;
         // 1 February 2025 is a Saturday. A week that starts on Sunday therefore shows 26 January
         // first, one that starts on Monday shows 27 January, and one that starts on Saturday
         // shows 1 February itself.
         return chosen.year == 2025 && (chosen.month == 1 || chosen.month == 2) &&
                (chosen.month == 2 ? chosen.day == 1 : chosen.day >= 26);
       },
       [&] { return chosen; }, 3, focused(p.calendar)},
      {"Down, Right and Space: eight days later",
       [&] { return key("Down") && key("Right") && key("space"); },
       [&] { return daysAfter(chosen, 8); }, 4, focused(p.calendar)},
      {"Tab to the hours, 13 typed over them and Tab",
       [&] {
         // The focus must have reached the hours before anything is typed, or the keys would go to
         // the calendar. Control+A selects the old value so that 13 replaces it, and the last Tab
         // commits it and moves on to the minutes.
         return key("Tab") && runUntil(focused(p.spins[0])) &&
                Xdotool().then({"key", "ctrl+a", "type", "--delay", "30", "13"}).run() &&
                key("Tab");
       },
       [&] {
         // Eight days are one row down, which is seven, and one cell to the right.
         When w = daysAfter(chosen, 8);
         w.hour = 13;
         return w;
       },
       5, focused(p.spins[1])},
      {"Up on the minutes", [&] { return key("Up"); },
       [&] {
         When w = daysAfter(chosen, 8);
         w.hour = 13;
         w.minute = 31;
         return w;
       },
       6, focused(p.spins[1])},
      {"Escape closes the popover and gives the button the focus back",
       [&] { return key("Escape"); },
       [&] {
         When w = daysAfter(chosen, 8);
         w.hour = 13;
         w.minute = 31;
         return w;
       },
       6, [&] { return !gtk_widget_get_mapped(p.popover) && gtk_widget_has_focus(button); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // A failed step ends the test, since every later step builds on its date, focus and call
    // count.
    ASSERT_TRUE(s.act());
    // The call, the new time and the focus need not arrive together, so all are polled as one
    // condition while the main loop runs.
    EXPECT_TRUE(runUntil([&] {
      return calls.count == s.calls && timeOf(d) == s.expected() && s.also();
    })) << "calls "
        << calls.count << ", time " << timeOf(d) << ", expected " << s.expected();
    // The button shows what the picker holds.
    EXPECT_EQ(shownText(d), expectedText(s.expected(), "%x %X"));
  }
  EXPECT_EQ(calls.sender, d);
  runFor(100ms);
  // Still six after a further wait, so closing the popover has not led to a late call.
  EXPECT_EQ(calls.count, 6);
  Finalized gone(p.popover);
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(gone());
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(DateTime, ATimePickerOpensWithReturnAndItsClockWraps) {
  uiDateTimePicker* d = uiNewTimePicker();
  // The start values sit next to the limits: hour 23 and minute 0 wrap with one key press, and
  // second 58 still differs from 59, so stopping at 59 counts as a change and gives the third
  // call.
  setTime(d, {2030, 7, 4, 23, 0, 58});
  Calls<uiDateTimePicker> calls;
  uiDateTimePickerOnChanged(d, Calls<uiDateTimePicker>::record, &calls);
  uiWindow* win = showInWindow(uiControl(d), 300, 200);
  const PickerWidgets p = widgetsOf(d);
  ASSERT_EQ(p.spins.size(), 3u);
  struct Step {
    const char* name;
    std::function<bool()> act;
    // A wrap stays within its own field. Going from 23 to 0 leaves the date at 4 July, and going
    // from minute 0 to 59 leaves the hour at 0.
    When expected;
    int calls;
    GtkWidget* focus;
  };
  const std::vector<Step> steps = {
      {"Return opens the popover on the hours",
       [&] { return focusOn(widgetOf(d)) && key("Return"); },
       {2030, 7, 4, 23, 0, 58},
       0,
       p.spins[0]},
      {"Up past 23 wraps to 0", [&] { return key("Up"); }, {2030, 7, 4, 0, 0, 58}, 1, p.spins[0]},
      {"Down on the minutes wraps to 59",
       [&] { return key("Tab") && key("Down"); },
       {2030, 7, 4, 0, 59, 58},
       2,
       p.spins[1]},
      {"seconds typed beyond 59 stop at 59",
       [&] {
         // Typed seconds are limited where seconds set from code carry: 75 here gives 59, not 15
         // in the next minute. Return commits the text and leaves the focus on the seconds.
         return key("Tab") &&
                Xdotool().then({"key", "ctrl+a", "type", "--delay", "30", "75"}).run() &&
                key("Return");
       },
       {2030, 7, 4, 0, 59, 59},
       3,
       p.spins[2]},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(s.act());
    EXPECT_TRUE(runUntil([&] {
      return calls.count == s.calls && timeOf(d) == s.expected && gtk_widget_has_focus(s.focus);
    })) << "calls "
        << calls.count << ", time " << timeOf(d);
    EXPECT_EQ(shownText(d), expectedText(s.expected, "%X"));
  }
  uiControlDestroy(uiControl(win));
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Destroyed ------------------------------------------------------------------------------

TEST_F(DateTime, APickerGoesWholeWhileItsPopoverIsOpen) {
  uiDateTimePicker* d = uiNewDateTimePicker();
  Calls<uiDateTimePicker> calls;
  uiDateTimePickerOnChanged(d, Calls<uiDateTimePicker>::record, &calls);
  uiWindow* win = showInWindow(uiControl(d), 520, 480);
  const PickerWidgets p = widgetsOf(d);
  ASSERT_TRUE(focusOn(widgetOf(d)) && key("space"));
  // The popover is mapped only once the main loop has handled the key. Without this wait the
  // picker might be destroyed with its popover still closed.
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(p.popover) != FALSE; }));
  // A change the picker has yet to look at when it goes (the look is an idle source).
  gtk_calendar_select_month(GTK_CALENDAR(p.calendar), 0, 2001);
  // Shows that the look really is pending, with the picker as its user data. The main loop must
  // not run between here and the destruction, or the source would fire and the test would prove
  // nothing.
  ASSERT_NE(g_main_context_find_source_by_funcs_user_data(nullptr, &g_idle_funcs, d), nullptr);
  std::vector<std::unique_ptr<Finalized>> gone;
  // The pointers are collected while the widgets exist. at(0) throws if there is no spin button,
  // where plain indexing would read past the end.
  for (GtkWidget* w : {widgetOf(d), p.popover, p.calendar, p.spins.at(0), p.label})
    gone.push_back(std::make_unique<Finalized>(w));
  uiControlDestroy(uiControl(win));
  for (const auto& g : gone) EXPECT_TRUE((*g)());
  // The picker is gone by now. Its address serves only as a key to compare with the sources' user
  // data and is not dereferenced.
  EXPECT_EQ(g_main_context_find_source_by_funcs_user_data(nullptr, &g_idle_funcs, d), nullptr);
  // A look left behind would read a freed record here (AddressSanitizer reports it).
  runFor(100ms);
  EXPECT_EQ(calls.count, 0);
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Misuse ---------------------------------------------------------------------------------

TEST_F(DateTime, MisuseIsReportedAndChangesNothing) {
  uiDateTimePicker* d = uiNewDatePicker();
  // A date picker shows no time of day but still holds one, so the comparison after each case
  // covers all six fields.
  setTime(d, {2020, 2, 2, 2, 2, 2});
  uiLabel* label = uiNewLabel("not a picker");
  struct Case {
    const char* name;
    std::function<void()> act;
    // The function whose name must open the report, followed by a colon and a space.
    const char* function;
  };
  const std::vector<Case> cases = {
      {"a NULL picker's time",
       [] {
         struct tm t {};
         // 77 is no day of any month, so finding it afterwards shows that the refused call left
         // the caller's struct alone.
         t.tm_mday = 77;
         uiDateTimePickerTime(nullptr, &t);
         EXPECT_EQ(t.tm_mday, 77);
       },
       "uiDateTimePickerTime"},
      {"a NULL time to fill", [&] { uiDateTimePickerTime(d, nullptr); }, "uiDateTimePickerTime"},
      {"a NULL picker set",
       [] {
         const struct tm t = tmOf({2021, 1, 1, 0, 0, 0});
         uiDateTimePickerSetTime(nullptr, &t);
       },
       "uiDateTimePickerSetTime"},
      {"a label as a picker",
       [&] {
         const struct tm t = tmOf({2021, 1, 1, 0, 0, 0});
         // The cast silences the compiler's type check, so only a check at run time can tell that
         // the handle is not a picker. The label's text is compared afterwards to show that it was
         // not written to.
         uiDateTimePickerSetTime(reinterpret_cast<uiDateTimePicker*>(label), &t);
       },
       "uiDateTimePickerSetTime"},
      {"a NULL picker's callback", [] { uiDateTimePickerOnChanged(nullptr, nullptr, nullptr); },
       "uiDateTimePickerOnChanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
    // The parentheses are needed: without them the preprocessor would split the braced list at its
    // commas into extra macro arguments.
    EXPECT_EQ(timeOf(d), (When{2020, 2, 2, 2, 2, 2}));
    EXPECT_EQ(takeText(uiLabelText(label)), "not a picker");
  }
  uiControlDestroy(uiControl(d));
  uiControlDestroy(uiControl(label));
  EXPECT_TRUE(takeMisuses().empty());
}
}  // namespace
