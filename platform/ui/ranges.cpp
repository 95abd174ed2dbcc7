// The value controls: spinboxes, sliders and progress bars.
//
// A spinbox is a GtkSpinButton and a slider a horizontal GtkScale, over whole numbers (steps of
// 1; a slider's page is 10). Their OnChanged callbacks listen to GTK's "value-changed", which
// is blocked while ui.h's functions set a value or a range, so GTK's own clamping of a value
// set from code reports nothing either.
//
// A slider's OnReleased: a user's change marks the slider as moved; the next release of a mouse
// button or key on it reports the move once, and clears the mark. A turn of the mouse wheel has
// no release: its change is reported as released once GTK has handled the turn (an idle source,
// removed when the slider is destroyed).
//
// An indeterminate progress bar pulses every kPulseMs from a GLib timeout whose data is the
// control's record. The timeout is removed when a value is set again and when the control is
// destroyed (destroyContents), so it never runs on a freed record.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

#include <cmath>

namespace ui = platform::ui::internal;

namespace {

// A GTK value as the whole number ui.h reports (GTK keeps doubles; the steps are whole).
int whole(double value) {
  return static_cast<int>(std::lround(value));
}

}  // namespace

// ---- Spinbox ----------------------------------------------------------------------------------

struct uiSpinbox {
  ui::Control control;
  gulong changedHandler;
  void (*onChanged)(uiSpinbox*, void*);
  void* onChangedData;
};

namespace {

void spinboxChanged(GtkSpinButton*, gpointer data) {
  auto* s = static_cast<uiSpinbox*>(data);
  if (s->onChanged != nullptr) s->onChanged(s, s->onChangedData);
}

}  // namespace

extern "C" {

uiSpinbox* uiNewSpinbox(int min, int max) {
  if (!ui::mayCreate("uiNewSpinbox")) return nullptr;
  if (min > max) {
    const int swap = min;
    min = max;
    max = swap;
  }
  auto* s =
      ui::newControl<uiSpinbox>(ui::kSpinboxSignature, gtk_spin_button_new_with_range(min, max, 1));
  if (s == nullptr) return nullptr;
  auto* spin = GTK_SPIN_BUTTON(s->control.widget);
  gtk_spin_button_set_digits(spin, 0);
  // Digits (and a sign) only; typed values beyond the range are brought into it.
  gtk_spin_button_set_numeric(spin, TRUE);
  gtk_spin_button_set_update_policy(spin, GTK_UPDATE_ALWAYS);
  s->changedHandler =
      g_signal_connect(s->control.widget, "value-changed", G_CALLBACK(spinboxChanged), s);
  return s;
}

int uiSpinboxValue(uiSpinbox* s) {
  s = ui::as<uiSpinbox>(s, "uiSpinboxValue", ui::kSpinboxSignature);
  return s != nullptr ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s->control.widget)) : 0;
}

void uiSpinboxSetValue(uiSpinbox* s, int value) {
  s = ui::as<uiSpinbox>(s, "uiSpinboxSetValue", ui::kSpinboxSignature);
  if (s == nullptr) return;
  g_signal_handler_block(s->control.widget, s->changedHandler);
  // Clamped by GTK to the range.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(s->control.widget), value);
  g_signal_handler_unblock(s->control.widget, s->changedHandler);
}

void uiSpinboxOnChanged(uiSpinbox* s, void (*f)(uiSpinbox* sender, void* data), void* data) {
  s = ui::as<uiSpinbox>(s, "uiSpinboxOnChanged", ui::kSpinboxSignature);
  if (s == nullptr) return;
  s->onChanged = f;
  s->onChangedData = data;
}

}  // extern "C"

// ---- Slider -----------------------------------------------------------------------------------

struct uiSlider {
  ui::Control control;
  gulong changedHandler;
  bool moved;          // by the user, since the last release
  guint wheelRelease;  // the release a wheel's change scheduled (an idle source's id), or 0
  void (*onChanged)(uiSlider*, void*);
  void* onChangedData;
  void (*onReleased)(uiSlider*, void*);
  void* onReleasedData;
};

namespace {

constexpr double kSliderPage = 10;

void reportRelease(uiSlider* s) {
  if (!s->moved) return;
  s->moved = false;
  if (s->onReleased != nullptr) s->onReleased(s, s->onReleasedData);
}

// Whether GTK is handling a turn of the mouse wheel.
bool byWheel() {
  GdkEvent* event = gtk_get_current_event();
  if (event == nullptr) return false;
  const bool wheel = event->type == GDK_SCROLL;
  gdk_event_free(event);
  return wheel;
}

gboolean wheelReleased(gpointer data) {
  auto* s = static_cast<uiSlider*>(data);
  s->wheelRelease = 0;
  reportRelease(s);
  return G_SOURCE_REMOVE;
}

void sliderChanged(GtkRange*, gpointer data) {
  auto* s = static_cast<uiSlider*>(data);
  s->moved = true;
  if (byWheel() && s->wheelRelease == 0) s->wheelRelease = g_idle_add(wheelReleased, s);
  // Last: nothing of the record is read once the callback has run.
  if (s->onChanged != nullptr) s->onChanged(s, s->onChangedData);
}

gboolean sliderReleased(GtkWidget*, GdkEvent*, gpointer data) {
  reportRelease(static_cast<uiSlider*>(data));
  return FALSE;  // GTK's own handling (ending a drag) goes on
}

GtkRange* range(uiSlider* s) {
  return GTK_RANGE(s->control.widget);
}

void setQuietly(uiSlider* s, double min, double max, double value) {
  g_signal_handler_block(s->control.widget, s->changedHandler);
  gtk_range_set_range(range(s), min, max);
  gtk_range_set_value(range(s), value);
  g_signal_handler_unblock(s->control.widget, s->changedHandler);
}

}  // namespace

extern "C" {

uiSlider* uiNewSlider(int min, int max) {
  if (!ui::mayCreate("uiNewSlider")) return nullptr;
  if (min > max) {
    const int swap = min;
    min = max;
    max = swap;
  }
  // Built on an adjustment of its own: gtk_scale_new_with_range refuses min == max.
  GtkAdjustment* adjustment = gtk_adjustment_new(min, min, max, 1, kSliderPage, 0);
  auto* s = ui::newControl<uiSlider>(ui::kSliderSignature,
                                     gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adjustment));
  if (s == nullptr) return nullptr;
  auto* scale = GTK_SCALE(s->control.widget);
  gtk_scale_set_digits(scale, 0);
  gtk_scale_set_draw_value(scale, TRUE);
  // Dragged values land on whole numbers, not between them.
  gtk_range_set_round_digits(range(s), 0);
  s->changedHandler =
      g_signal_connect(s->control.widget, "value-changed", G_CALLBACK(sliderChanged), s);
  g_signal_connect(s->control.widget, "button-release-event", G_CALLBACK(sliderReleased), s);
  g_signal_connect(s->control.widget, "key-release-event", G_CALLBACK(sliderReleased), s);
  s->control.destroyContents = [](ui::Control* k) {
    auto* self = reinterpret_cast<uiSlider*>(k);
    if (self->wheelRelease != 0) g_source_remove(self->wheelRelease);
    self->wheelRelease = 0;
  };
  return s;
}

int uiSliderValue(uiSlider* s) {
  s = ui::as<uiSlider>(s, "uiSliderValue", ui::kSliderSignature);
  return s != nullptr ? whole(gtk_range_get_value(range(s))) : 0;
}

void uiSliderSetValue(uiSlider* s, int value) {
  s = ui::as<uiSlider>(s, "uiSliderSetValue", ui::kSliderSignature);
  if (s == nullptr) return;
  GtkAdjustment* a = gtk_range_get_adjustment(range(s));
  setQuietly(s, gtk_adjustment_get_lower(a), gtk_adjustment_get_upper(a), value);
}

void uiSliderSetRange(uiSlider* s, int min, int max) {
  s = ui::as<uiSlider>(s, "uiSliderSetRange", ui::kSliderSignature);
  if (s == nullptr) return;
  if (min > max) {
    const int swap = min;
    min = max;
    max = swap;
  }
  // gtk_range_set_range brings the value into the new range.
  setQuietly(s, min, max, gtk_range_get_value(range(s)));
}

void uiSliderOnChanged(uiSlider* s, void (*f)(uiSlider* sender, void* data), void* data) {
  s = ui::as<uiSlider>(s, "uiSliderOnChanged", ui::kSliderSignature);
  if (s == nullptr) return;
  s->onChanged = f;
  s->onChangedData = data;
}

void uiSliderOnReleased(uiSlider* s, void (*f)(uiSlider* sender, void* data), void* data) {
  s = ui::as<uiSlider>(s, "uiSliderOnReleased", ui::kSliderSignature);
  if (s == nullptr) return;
  s->onReleased = f;
  s->onReleasedData = data;
}

int uiSliderHasToolTip(uiSlider* s) {
  s = ui::as<uiSlider>(s, "uiSliderHasToolTip", ui::kSliderSignature);
  return s != nullptr && gtk_scale_get_draw_value(GTK_SCALE(s->control.widget)) ? 1 : 0;
}

void uiSliderSetHasToolTip(uiSlider* s, int hasToolTip) {
  s = ui::as<uiSlider>(s, "uiSliderSetHasToolTip", ui::kSliderSignature);
  if (s != nullptr) gtk_scale_set_draw_value(GTK_SCALE(s->control.widget), hasToolTip != 0);
}

}  // extern "C"

// ---- Progress bar -----------------------------------------------------------------------------

struct uiProgressBar {
  ui::Control control;
  int value;     // 0..100, or -1 while indeterminate
  guint pulser;  // the pulse timeout's id while indeterminate, else 0
};

namespace {

constexpr guint kPulseMs = 100;

gboolean pulse(gpointer data) {
  auto* p = static_cast<uiProgressBar*>(data);
  gtk_progress_bar_pulse(GTK_PROGRESS_BAR(p->control.widget));
  return G_SOURCE_CONTINUE;
}

void stopPulsing(uiProgressBar* p) {
  if (p->pulser == 0) return;
  g_source_remove(p->pulser);
  p->pulser = 0;
}

}  // namespace

extern "C" {

uiProgressBar* uiNewProgressBar(void) {
  if (!ui::mayCreate("uiNewProgressBar")) return nullptr;
  auto* p = ui::newControl<uiProgressBar>(ui::kProgressBarSignature, gtk_progress_bar_new());
  if (p == nullptr) return nullptr;
  p->control.destroyContents = [](ui::Control* k) {
    stopPulsing(reinterpret_cast<uiProgressBar*>(k));
  };
  return p;
}

int uiProgressBarValue(uiProgressBar* p) {
  p = ui::as<uiProgressBar>(p, "uiProgressBarValue", ui::kProgressBarSignature);
  return p != nullptr ? p->value : 0;
}

void uiProgressBarSetValue(uiProgressBar* p, int n) {
  constexpr const char* kFunction = "uiProgressBarSetValue";
  p = ui::as<uiProgressBar>(p, kFunction, ui::kProgressBarSignature);
  if (p == nullptr) return;
  if (n < -1 || n > 100) {
    ui::misuse(kFunction, "value out of range (0..100, or -1 for indeterminate)");
    return;
  }
  p->value = n;
  if (n == -1) {
    if (p->pulser != 0) return;
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(p->control.widget));
    p->pulser = g_timeout_add(kPulseMs, pulse, p);
    return;
  }
  stopPulsing(p);
  // Setting a fraction also ends GTK's pulsing look.
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(p->control.widget), n / 100.0);
}

}  // extern "C"
