// The control base: the shared record's helpers (control.h), the toolkit's state (toolkit.h) and
// libui's generic uiControl* functions.
//
// A control's default methods are GTK's widget functions on its widget. Destroying a control
// runs its kind's destroyContents (a container destroys its children there), takes the widget out
// of any GTK container still holding it, destroys the widget and drops the control's reference;
// the record is freed last. The widget is referenced by the control for all its life, so GTK
// destroying a container never frees a widget a control still points to.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/toolkit.h>
#include <panel-platform/ui/ui.h>

#include <atomic>
#include <cstdint>

namespace platform::ui::internal {

namespace {

// Written together with gToolkitThread by setStarted. Both are atomic because the checks that read
// them may run on a thread other than the toolkit's, which is the very case they are there to
// report.
std::atomic<bool> gStarted{false};
// Null while no toolkit thread is recorded. onToolkitThread is then false for every caller, since
// g_thread_self does not return null, but control() skips its thread check altogether.
std::atomic<GThread*> gToolkitThread{nullptr};

// Only words control()'s message about a wrong kind. The results are string literals, so nothing
// is freed, and a kind without a case here still passes or fails the check as before; it is merely
// reported as unknown.
const char* kindName(std::uint32_t type) {
  switch (type) {
    case kWindowSignature:
      return "uiWindow";
    case kButtonSignature:
      return "uiButton";
    case kBoxSignature:
      return "uiBox";
    case kLabelSignature:
      return "uiLabel";
    case kTabSignature:
      return "uiTab";
    case kGroupSignature:
      return "uiGroup";
    case kEntrySignature:
      return "uiEntry";
    case kComboboxSignature:
      return "uiEditableCombobox";
    case kSeparatorSignature:
      return "uiSeparator";
    case kColorButtonSignature:
      return "uiColorButton";
    case kFontButtonSignature:
      return "uiFontButton";
    case kGridSignature:
      return "uiGrid";
    case kAreaSignature:
      return "uiArea";
    case kCheckboxSignature:
      return "uiCheckbox";
    case kRadioButtonsSignature:
      return "uiRadioButtons";
    case kChoiceComboboxSignature:
      return "uiCombobox";
    case kSpinboxSignature:
      return "uiSpinbox";
    case kSliderSignature:
      return "uiSlider";
    case kProgressBarSignature:
      return "uiProgressBar";
    case kDateTimePickerSignature:
      return "uiDateTimePicker";
    case kMultilineEntrySignature:
      return "uiMultilineEntry";
    case kFormSignature:
      return "uiForm";
    case kTableSignature:
      return "uiTable";
    default:
      return "control of an unknown kind";
  }
}

Control* self(uiControl* c) {
  return reinterpret_cast<Control*>(c);
}

// Reached through uiControlDestroy, which has already refused a control with a parent. The order
// matters: contents go while the record and its widget are still whole, and the record goes when
// nothing can reach it any more.
void destroyMethod(uiControl* c) {
  Control* k = self(c);
  // The disconnection by data below covers only handlers on the outer widget that were connected
  // with this record as their data. A kind with handlers on an inner widget has to disconnect them
  // in its destroyContents.
  if (k->destroyContents != nullptr) k->destroyContents(k);
  GtkWidget* widget = k->widget;
  // Nothing of this record may be called while the widget goes.
  g_signal_handlers_disconnect_by_data(widget, k);
  // Removal makes the container drop its own reference. The control's reference keeps the widget
  // alive through this and the destroy that follows.
  GtkWidget* gtkParent = gtk_widget_get_parent(widget);
  if (gtkParent != nullptr && GTK_IS_CONTAINER(gtkParent))
    gtk_container_remove(GTK_CONTAINER(gtkParent), widget);
  // gtk_widget_destroy makes GTK let go of the widget, and the unref then gives up the control's
  // own reference. In the opposite order, the unref could free the widget before it was destroyed.
  gtk_widget_destroy(widget);
  g_object_unref(widget);
  k->widget = nullptr;
  // A stale pointer to a freed control then no longer passes for one where the memory is not
  // reused at once.
  k->c.Signature = 0;
  // Deletes the kind's whole record, so neither k nor c may be touched after it.
  k->release(k);
}

// The GtkWidget pointer is lent: no reference is added for the caller.
uintptr_t handleMethod(uiControl* c) {
  return reinterpret_cast<uintptr_t>(self(c)->widget);
}
uiControl* parentMethod(uiControl* c) {
  return self(c)->parent;
}
// Changes the record only. Moving the widget in or out of a GTK container is a separate step.
void setParentMethod(uiControl* c, uiControl* parent) {
  self(c)->parent = parent;
}
int toplevelMethod(uiControl* c) {
  return c->TypeSignature == kWindowSignature ? 1 : 0;
}
// The widget's own flag: a shown button inside a hidden box still gives 1.
int visibleMethod(uiControl* c) {
  return gtk_widget_get_visible(self(c)->widget) ? 1 : 0;
}
void showMethod(uiControl* c) {
  gtk_widget_show(self(c)->widget);
}
void hideMethod(uiControl* c) {
  gtk_widget_hide(self(c)->widget);
}
int enabledMethod(uiControl* c) {
  return gtk_widget_get_sensitive(self(c)->widget) ? 1 : 0;
}
void enableMethod(uiControl* c) {
  gtk_widget_set_sensitive(self(c)->widget, TRUE);
}
void disableMethod(uiControl* c) {
  gtk_widget_set_sensitive(self(c)->widget, FALSE);
}

}  // namespace

// Has to run on the thread that is to be the toolkit's, since it records the calling one. When
// starting, the thread is stored before the flag, so whoever reads started() as true also finds
// the thread set.
void setStarted(bool started) {
  gToolkitThread.store(started ? g_thread_self() : nullptr);
  gStarted.store(started);
}

bool onToolkitThread() {
  return gToolkitThread.load() == g_thread_self();
}

bool started() {
  return gStarted.load();
}

void misuse(const char* function, const char* what) {
  g_log("libui", G_LOG_LEVEL_CRITICAL, "%s: %s", function != nullptr ? function : "libui",
        what != nullptr ? what : "misused");
}

// The gate nearly every public function passes first. The checks run from null to signatures to
// kind to thread, and the first failure is the one reported. The signature test also catches a
// destroyed control whose zeroed Signature is still in place.
Control* control(uiControl* c, const char* function, std::uint32_t type) {
  if (c == nullptr) {
    misuse(function, "NULL control");
    return nullptr;
  }
  if (c->Signature != kControlSignature || c->OSSignature != kGtkSignature) {
    misuse(function, "not a control (or one already destroyed)");
    return nullptr;
  }
  // Passing a label to uiButtonText, for example, logs "uiButtonText: expected a uiButton, got a
  // uiLabel". A type of 0 accepts every kind.
  if (type != 0 && c->TypeSignature != type) {
    char* what =
        g_strdup_printf("expected a %s, got a %s", kindName(type), kindName(c->TypeSignature));
    misuse(function, what);
    g_free(what);
    return nullptr;
  }
  if (gToolkitThread.load() != nullptr && !onToolkitThread()) {
    misuse(function, "called from a thread other than the one that called uiInit");
    return nullptr;
  }
  return self(c);
}

// Leaves release, inner and destroyContents alone: newControl sets the first and its
// value-initialisation makes the others null. The uiControl functions call through these pointers,
// so a kind can replace a method after this call.
void initControl(Control& control, std::uint32_t type, GtkWidget* widget) {
  control.c.Signature = kControlSignature;
  control.c.OSSignature = kGtkSignature;
  control.c.TypeSignature = type;
  control.c.Destroy = destroyMethod;
  control.c.Handle = handleMethod;
  control.c.Parent = parentMethod;
  control.c.SetParent = setParentMethod;
  control.c.Toplevel = toplevelMethod;
  control.c.Visible = visibleMethod;
  control.c.Show = showMethod;
  control.c.Hide = hideMethod;
  control.c.Enabled = enabledMethod;
  control.c.Enable = enableMethod;
  control.c.Disable = disableMethod;
  // A new widget's reference is floating; a window's belongs to GTK's list of toplevels. Either
  // way the control now holds one of its own.
  control.widget = GTK_WIDGET(g_object_ref_sink(widget));
  control.parent = nullptr;
}

// Asks for the start first: before it no thread is recorded, and the thread check would fail with
// a misleading message.
bool mayCreate(const char* function) {
  if (!started()) {
    misuse(function, "called before uiInit succeeded");
    return false;
  }
  if (!onToolkitThread()) {
    misuse(function, "called from a thread other than the one that called uiInit");
    return false;
  }
  return true;
}

bool canAdopt(uiControl* child, const char* function) {
  Control* k = control(child, function);
  if (k == nullptr) return false;
  if (child->TypeSignature == kWindowSignature) {
    misuse(function, "a uiWindow cannot be put into a container");
    return false;
  }
  if (child->Parent(child) != nullptr) {
    misuse(function, "the control already has a parent");
    return false;
  }
  // uiControlHandle gives out the GTK widget, so a caller may have packed it into a container
  // directly. The record's parent is null then, and only GTK knows of the other container.
  if (gtk_widget_get_parent(k->widget) != nullptr) {
    misuse(function, "the control's widget is already inside another GTK container");
    return false;
  }
  return true;
}

// Walks from container up to its root looking for child. If box A holds box B, putting A into B
// visits B, then A, and is refused. A cycle would make walks along Parent, such as
// uiControlEnabledToUser's, run without end. The container itself is not checked here.
bool mayHold(uiControl* container, uiControl* child, const char* function) {
  if (!canAdopt(child, function)) return false;
  for (uiControl* at = container; at != nullptr; at = at->Parent(at)) {
    if (at == child) {
      misuse(function, "a control cannot be put inside itself");
      return false;
    }
  }
  return true;
}

// Makes none of uiControlSetParent's checks; canAdopt or mayHold has to be asked beforehand.
void setParent(uiControl* child, uiControl* parent) {
  child->SetParent(child, parent);
}

// The parent has to be cleared first because uiControlDestroy refuses a control that still has
// one.
void destroyChild(uiControl* child) {
  if (control(child, "uiControlDestroy") == nullptr) return;
  child->SetParent(child, nullptr);
  uiControlDestroy(child);
}

// Null text gives an allocated empty string, which the caller has to free like any other result.
char* copyText(const char* text) {
  return g_strdup(text != nullptr ? text : "");
}

}  // namespace platform::ui::internal

namespace ui = platform::ui::internal;

extern "C" {

void uiControlDestroy(uiControl* c) {
  constexpr const char* kFunction = "uiControlDestroy";
  if (ui::control(c, kFunction) == nullptr) return;
  // Destroying a child on its own would leave its container holding a pointer to a freed record.
  if (c->Parent(c) != nullptr) {
    ui::misuse(kFunction,
               "the control still has a parent: take it out of its container, or destroy the "
               "container");
    return;
  }
  c->Destroy(c);
}

uintptr_t uiControlHandle(uiControl* c) {
  if (ui::control(c, "uiControlHandle") == nullptr) return 0;
  return c->Handle(c);
}

uiControl* uiControlParent(uiControl* c) {
  if (ui::control(c, "uiControlParent") == nullptr) return nullptr;
  return c->Parent(c);
}

// A parent cannot be replaced in one call: moving c from A to B takes a call with null, then one
// with B. Clearing a parent that is not set is reported too.
void uiControlSetParent(uiControl* c, uiControl* parent) {
  constexpr const char* kFunction = "uiControlSetParent";
  if (ui::control(c, kFunction) == nullptr) return;
  if (parent != nullptr) {
    if (ui::control(parent, kFunction) == nullptr) return;
    if (c->TypeSignature == ui::kWindowSignature) {
      ui::misuse(kFunction, "a uiWindow cannot have a parent");
      return;
    }
    if (c->Parent(c) != nullptr) {
      ui::misuse(kFunction, "the control already has a parent");
      return;
    }
  } else if (c->Parent(c) == nullptr) {
    ui::misuse(kFunction, "the control has no parent to remove");
    return;
  }
  c->SetParent(c, parent);
}

int uiControlToplevel(uiControl* c) {
  if (ui::control(c, "uiControlToplevel") == nullptr) return 0;
  return c->Toplevel(c);
}

int uiControlVisible(uiControl* c) {
  if (ui::control(c, "uiControlVisible") == nullptr) return 0;
  return c->Visible(c);
}

void uiControlShow(uiControl* c) {
  if (ui::control(c, "uiControlShow") == nullptr) return;
  c->Show(c);
}

void uiControlHide(uiControl* c) {
  if (ui::control(c, "uiControlHide") == nullptr) return;
  c->Hide(c);
}

int uiControlEnabled(uiControl* c) {
  if (ui::control(c, "uiControlEnabled") == nullptr) return 0;
  return c->Enabled(c);
}

// Starts with c itself and stops at the first disabled control: an enabled button in a disabled
// box gives 1, then 0, so the result is 0. uiControlEnabled would give 1 for that button.
int uiControlEnabledToUser(uiControl* c) {
  if (ui::control(c, "uiControlEnabledToUser") == nullptr) return 0;
  for (uiControl* at = c; at != nullptr; at = at->Parent(at)) {
    if (at->Enabled(at) == 0) return 0;
  }
  return 1;
}

void uiControlEnable(uiControl* c) {
  if (ui::control(c, "uiControlEnable") == nullptr) return;
  c->Enable(c);
}

void uiControlDisable(uiControl* c) {
  if (ui::control(c, "uiControlDisable") == nullptr) return;
  c->Disable(c);
}

}  // extern "C"
