// Date and time pickers. GTK 3 has no such widget, so a picker is a GtkMenuButton that shows the
// date and/or time (in the locale's formats) and opens a GtkPopover holding what the picker
// edits: a GtkCalendar for the date, and GtkSpinButtons for the hours, minutes and seconds.
//
//   - The picker's state is a whole local date and time (year 1..9999, whole seconds), kept in
//     the record; the widgets show it. The user's change in a widget updates the state, the text
//     on the button and then calls OnChanged, once for each change the user makes; a widget
//     signal that leaves the state as it was (the calendar's month and day signals that follow
//     one another for one move) calls nothing. While ui.h's functions set the widgets, `setting`
//     is on and their signals change nothing.
//   - One move in the calendar can make it signal several dates: choosing a day of the month
//     before or after the one shown signals the new month with the old day first, then the day.
//     So a calendar signal only schedules a look at the calendar, at an idle moment once the
//     move's events are handled, and that look reports the date the calendar settled on (when it
//     differs). The look is removed when the picker is destroyed.
//   - The keyboard: the button opens the popover (Space, Return), the popover is modal and takes
//     the focus to its first part, Tab moves between the parts, and Escape closes it; the focus
//     then returns to the button (GTK's popover does all of this). GTK's calendar keeps a
//     keyboard cursor of its own that no function sets: until the user chooses a day, the first
//     arrow key puts it on the calendar's first cell, not beside the day selected.
//   - The popover is owned by the record (a reference of its own, besides the one the button
//     holds), so it is destroyed with the picker whether it is open or not.
//   - Screen readers: the button is named after the text it shows (GTK names a button after its
//     label), and the popover's parts are named "Date", "Hours", "Minutes" and "Seconds".
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/toolkit.h>
#include <panel-platform/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>

namespace ui = platform::ui::internal;

namespace {

// A local date and time: month 1..12, day 1..31, hour 0..23, minute and second 0..59.
struct Fields {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  bool operator==(const Fields&) const = default;
};

constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

}  // namespace

struct uiDateTimePicker {
  ui::Control control;  // the GtkMenuButton
  GtkWidget* shown;     // the GtkLabel in the button
  GtkWidget* popover;   // owned: one reference
  GtkWidget* calendar;  // null in a time picker
  GtkWidget* hours;     // the three spin buttons: null in a date picker
  GtkWidget* minutes;
  GtkWidget* seconds;
  Fields now;
  bool setting;
  guint calendarLook;  // the scheduled look at the calendar (an idle source's id), or 0
  void (*onChanged)(uiDateTimePicker*, void*);
  void* onChangedData;
};

namespace {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  return a - floorDiv(a, b) * b;
}

guint32 julian(int year, int month, int day) {
  GDate d;
  g_date_clear(&d, 1);
  g_date_set_dmy(&d, static_cast<GDateDay>(day), static_cast<GDateMonth>(month),
                 static_cast<GDateYear>(year));
  return g_date_get_julian(&d);
}

// t's fields with those out of range carried into the larger ones, as mktime does; nothing when
// the year lands outside kFirstYear..kLastYear.
std::optional<Fields> normalized(const struct tm& t) {
  std::int64_t second = t.tm_sec;
  std::int64_t minute = std::int64_t{t.tm_min} + floorDiv(second, 60);
  second = floorMod(second, 60);
  std::int64_t hour = std::int64_t{t.tm_hour} + floorDiv(minute, 60);
  minute = floorMod(minute, 60);
  const std::int64_t days = floorDiv(hour, 24);
  hour = floorMod(hour, 24);
  const std::int64_t year = std::int64_t{t.tm_year} + 1900 + floorDiv(t.tm_mon, 12);
  const std::int64_t month = floorMod(t.tm_mon, 12) + 1;
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  const std::int64_t day =
      std::int64_t{julian(static_cast<int>(year), static_cast<int>(month), 1)} +
      (std::int64_t{t.tm_mday} - 1) + days;
  if (day < 1 || day > std::int64_t{julian(kLastYear, 12, 31)}) return std::nullopt;
  GDate d;
  g_date_clear(&d, 1);
  g_date_set_julian(&d, static_cast<guint32>(day));
  return Fields{g_date_get_year(&d),    g_date_get_month(&d),     g_date_get_day(&d),
                static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second)};
}

GDateTime* localTime(const Fields& f) {
  return g_date_time_new_local(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

void showText(uiDateTimePicker* d) {
  const char* format = d->calendar == nullptr ? "%X" : d->hours == nullptr ? "%x" : "%x %X";
  GDateTime* t = localTime(d->now);
  gchar* text = t != nullptr ? g_date_time_format(t, format) : nullptr;
  gtk_label_set_text(GTK_LABEL(d->shown), text != nullptr ? text : "");
  g_free(text);
  if (t != nullptr) g_date_time_unref(t);
}

// Shows the state in the popover's widgets, without their signals changing anything.
void showInWidgets(uiDateTimePicker* d) {
  d->setting = true;
  if (d->calendar != nullptr) {
    auto* calendar = GTK_CALENDAR(d->calendar);
    // A day the new month has, before the month changes.
    gtk_calendar_select_day(calendar, 1);
    gtk_calendar_select_month(calendar, static_cast<guint>(d->now.month - 1),
                              static_cast<guint>(d->now.year));
    gtk_calendar_select_day(calendar, static_cast<guint>(d->now.day));
  }
  if (d->hours != nullptr) {
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(d->hours), d->now.hour);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(d->minutes), d->now.minute);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(d->seconds), d->now.second);
  }
  d->setting = false;
}

// The user changed a widget: takes `next` as the state when it differs, and reports it.
void userChanged(uiDateTimePicker* d, const Fields& next) {
  if (next == d->now) return;
  d->now = next;
  showText(d);
  if (d->onChanged != nullptr) d->onChanged(d, d->onChangedData);
}

gboolean calendarSettled(gpointer data) {
  auto* d = static_cast<uiDateTimePicker*>(data);
  d->calendarLook = 0;
  guint year = 0;
  guint month = 0;  // 0..11
  guint day = 0;    // 0 while no day is selected
  gtk_calendar_get_date(GTK_CALENDAR(d->calendar), &year, &month, &day);
  if (day != 0 && year >= kFirstYear && year <= kLastYear &&
      g_date_valid_dmy(static_cast<GDateDay>(day), static_cast<GDateMonth>(month + 1),
                       static_cast<GDateYear>(year))) {
    Fields next = d->now;
    next.year = static_cast<int>(year);
    next.month = static_cast<int>(month + 1);
    next.day = static_cast<int>(day);
    userChanged(d, next);
  }
  return G_SOURCE_REMOVE;
}

void calendarChanged(GtkCalendar*, gpointer data) {
  auto* d = static_cast<uiDateTimePicker*>(data);
  if (d->setting || d->calendarLook != 0) return;
  d->calendarLook = g_idle_add(calendarSettled, d);
}

void timeChanged(GtkSpinButton*, gpointer data) {
  auto* d = static_cast<uiDateTimePicker*>(data);
  if (d->setting) return;
  Fields next = d->now;
  next.hour = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d->hours));
  next.minute = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d->minutes));
  next.second = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d->seconds));
  userChanged(d, next);
}

// Shows a spin button's value with two digits ("07"), as clocks do.
gboolean twoDigits(GtkSpinButton* spin, gpointer) {
  gchar text[16];
  g_snprintf(text, sizeof text, "%02d", gtk_spin_button_get_value_as_int(spin));
  if (std::strcmp(gtk_entry_get_text(GTK_ENTRY(spin)), text) != 0)
    gtk_entry_set_text(GTK_ENTRY(spin), text);
  return TRUE;
}

void name(GtkWidget* w, const char* accessibleName) {
  atk_object_set_name(gtk_widget_get_accessible(w), accessibleName);
}

GtkWidget* newTimePart(uiDateTimePicker* d, int last, const char* accessibleName) {
  GtkWidget* spin = gtk_spin_button_new_with_range(0, last, 1);
  auto* s = GTK_SPIN_BUTTON(spin);
  gtk_spin_button_set_digits(s, 0);
  gtk_spin_button_set_numeric(s, TRUE);
  gtk_spin_button_set_wrap(s, TRUE);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(spin), GTK_ORIENTATION_VERTICAL);
  gtk_entry_set_width_chars(GTK_ENTRY(spin), 2);
  g_signal_connect(spin, "output", G_CALLBACK(twoDigits), nullptr);
  g_signal_connect(spin, "value-changed", G_CALLBACK(timeChanged), d);
  name(spin, accessibleName);
  return spin;
}

uiDateTimePicker* newPicker(const char* function, bool date, bool time) {
  if (!ui::mayCreate(function)) return nullptr;
  GtkWidget* button = gtk_menu_button_new();
  auto* d = ui::newControl<uiDateTimePicker>(ui::kDateTimePickerSignature, button);
  if (d == nullptr) return nullptr;

  // The button shows the text and an arrow (a child of the picker's own in place of the menu
  // button's arrow).
  GtkWidget* face = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, ui::kPadding);
  d->shown = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(d->shown), 0.0f);
  gtk_box_pack_start(GTK_BOX(face), d->shown, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(face),
                   gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_BUTTON), FALSE,
                   FALSE, 0);
  gtk_container_add(GTK_CONTAINER(button), face);
  gtk_widget_show_all(face);

  GtkWidget* parts = gtk_box_new(GTK_ORIENTATION_VERTICAL, ui::kPadding);
  gtk_container_set_border_width(GTK_CONTAINER(parts), guint{ui::kPadding});
  if (date) {
    d->calendar = gtk_calendar_new();
    g_signal_connect(d->calendar, "day-selected", G_CALLBACK(calendarChanged), d);
    g_signal_connect(d->calendar, "month-changed", G_CALLBACK(calendarChanged), d);
    name(d->calendar, "Date");
    gtk_box_pack_start(GTK_BOX(parts), d->calendar, FALSE, FALSE, 0);
  }
  if (time) {
    GtkWidget* clock = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, ui::kPadding);
    gtk_widget_set_halign(clock, GTK_ALIGN_CENTER);
    d->hours = newTimePart(d, 23, "Hours");
    d->minutes = newTimePart(d, 59, "Minutes");
    d->seconds = newTimePart(d, 59, "Seconds");
    gtk_box_pack_start(GTK_BOX(clock), d->hours, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(clock), gtk_label_new(":"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(clock), d->minutes, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(clock), gtk_label_new(":"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(clock), d->seconds, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(parts), clock, FALSE, FALSE, 0);
  }
  gtk_widget_show_all(parts);
  d->popover = GTK_WIDGET(g_object_ref_sink(gtk_popover_new(nullptr)));
  gtk_container_add(GTK_CONTAINER(d->popover), parts);
  name(d->popover, date && time ? "Date and time" : date ? "Date" : "Time");
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), d->popover);

  d->control.destroyContents = [](ui::Control* k) {
    auto* self = reinterpret_cast<uiDateTimePicker*>(k);
    for (GtkWidget* w : {self->calendar, self->hours, self->minutes, self->seconds}) {
      if (w != nullptr) g_signal_handlers_disconnect_by_data(w, self);
    }
    if (self->calendarLook != 0) g_source_remove(self->calendarLook);
    self->calendarLook = 0;
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(self->control.widget), nullptr);
    gtk_widget_destroy(self->popover);
    g_object_unref(self->popover);
    self->popover = nullptr;
  };

  GDateTime* current = g_date_time_new_now_local();
  d->now = Fields{g_date_time_get_year(current),         g_date_time_get_month(current),
                  g_date_time_get_day_of_month(current), g_date_time_get_hour(current),
                  g_date_time_get_minute(current),       g_date_time_get_second(current)};
  g_date_time_unref(current);
  showInWidgets(d);
  showText(d);
  return d;
}

}  // namespace

extern "C" {

uiDateTimePicker* uiNewDateTimePicker(void) {
  return newPicker("uiNewDateTimePicker", true, true);
}

uiDateTimePicker* uiNewDatePicker(void) {
  return newPicker("uiNewDatePicker", true, false);
}

uiDateTimePicker* uiNewTimePicker(void) {
  return newPicker("uiNewTimePicker", false, true);
}

void uiDateTimePickerTime(uiDateTimePicker* d, struct tm* time) {
  constexpr const char* kFunction = "uiDateTimePickerTime";
  d = ui::as<uiDateTimePicker>(d, kFunction, ui::kDateTimePickerSignature);
  if (d == nullptr) return;
  if (time == nullptr) {
    ui::misuse(kFunction, "NULL time");
    return;
  }
  std::memset(time, 0, sizeof *time);
  time->tm_year = d->now.year - 1900;
  time->tm_mon = d->now.month - 1;
  time->tm_mday = d->now.day;
  time->tm_hour = d->now.hour;
  time->tm_min = d->now.minute;
  time->tm_sec = d->now.second;
  GDate date;
  g_date_clear(&date, 1);
  g_date_set_dmy(&date, static_cast<GDateDay>(d->now.day), static_cast<GDateMonth>(d->now.month),
                 static_cast<GDateYear>(d->now.year));
  time->tm_wday = g_date_get_weekday(&date) % 7;  // GLib's Sunday is 7, struct tm's 0
  time->tm_yday = static_cast<int>(g_date_get_day_of_year(&date)) - 1;
  GDateTime* t = localTime(d->now);
  time->tm_isdst = t != nullptr && g_date_time_is_daylight_savings(t) ? 1 : 0;
  if (t != nullptr) g_date_time_unref(t);
}

void uiDateTimePickerSetTime(uiDateTimePicker* d, const struct tm* time) {
  constexpr const char* kFunction = "uiDateTimePickerSetTime";
  d = ui::as<uiDateTimePicker>(d, kFunction, ui::kDateTimePickerSignature);
  if (d == nullptr) return;
  if (time == nullptr) {
    ui::misuse(kFunction, "NULL time");
    return;
  }
  const std::optional<Fields> next = normalized(*time);
  if (!next) {
    ui::misuse(kFunction, "the year is outside 1..9999");
    return;
  }
  d->now = *next;
  showInWidgets(d);
  showText(d);
}

void uiDateTimePickerOnChanged(uiDateTimePicker* d, void (*f)(uiDateTimePicker* sender, void* data),
                               void* data) {
  d = ui::as<uiDateTimePicker>(d, "uiDateTimePickerOnChanged", ui::kDateTimePickerSignature);
  if (d == nullptr) return;
  d->onChanged = f;
  d->onChangedData = data;
}

}  // extern "C"
