// Drawing areas: a GtkDrawingArea (inside a GtkScrolledWindow for a scrolling area) whose draw,
// pointer, crossing and key signals call the area's uiAreaHandler.
//
//   - Draw gets the area's allocated size (for a scrolling area, the size of its content) and
//     the clip rectangle of this draw, with a uiDrawContext around GTK's cairo context.
//   - A button press or release is a MouseEvent with Down or Up set to the button. Count is
//     counted here: it grows by one for each press of the same button within GTK's double-click
//     time and distance of the last (2 on the second press of a double click); GTK's own
//     GDK_2BUTTON_PRESS / GDK_3BUTTON_PRESS events, which repeat presses already delivered, are
//     dropped. Held1To64 has the buttons held, less the one pressed or released. Motion is a
//     MouseEvent with Down, Up and Count 0. A press also gives the area the keyboard focus, where
//     it takes keys.
//   - The pointer entering or leaving is MouseCrossed (left non-zero on leaving).
//   - A key is a KeyEvent: Key the key's character as it is without modifiers, in lower case
//     (with '\n' for Return, '\t' for Tab, '\b' for BackSpace), or ExtKey, or Modifier for a
//     modifier key on its own (which is then left out of Modifiers). A key that is none of these
//     is not delivered. A non-zero answer ends GTK's handling of the key; zero lets GTK go on
//     (the next handlers, key bindings, focus moves).
//   - DragBroken is never called: GTK tells an area nothing of the kind.
//   - An area takes keys (a Tab stop, KeyEvent called) when its handler has a KeyEvent, until
//     uiAreaSetTakesKeys says otherwise; while it has the focus and the window shows focus, GTK's
//     focus ring is drawn over what Draw drew. Draw runs inside cairo_save / cairo_restore, and
//     text it draws without a colour attribute takes the area's foreground colour.
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/draw.h>
#include <panel-platform/ui/ui.h>

#include <cmath>
#include <cstdint>

namespace ui = platform::ui::internal;

struct uiArea {
  ui::Control control;
  uiAreaHandler* handler;
  GtkWidget* area;  // the GtkDrawingArea: control.widget, or inside it when scrolling
  bool scrolling;
  // A Tab stop that gets key events and shows a focus ring (uiAreaSetTakesKeys).
  bool takesKeys;
  // The last press, for Count.
  guint lastButton;
  guint32 lastTime;
  double lastX;
  double lastY;
  int count;
};

namespace {

uiModifiers modifiers(guint state) {
  uiModifiers m = 0;
  if ((state & GDK_CONTROL_MASK) != 0) m |= uiModifierCtrl;
  if ((state & GDK_MOD1_MASK) != 0) m |= uiModifierAlt;
  if ((state & GDK_SHIFT_MASK) != 0) m |= uiModifierShift;
  // X reports the Super keys as Mod4; GDK names that Super only on request.
  if ((state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0) m |= uiModifierSuper;
  return m;
}

std::uint64_t held(guint state) {
  // GDK knows the state of buttons 1 to 5 only.
  std::uint64_t h = 0;
  for (guint button = 1; button <= 5; ++button) {
    if ((state & (static_cast<guint>(GDK_BUTTON1_MASK) << (button - 1))) != 0)
      h |= std::uint64_t{1} << (button - 1);
  }
  return h;
}

std::uint64_t buttonBit(guint button) {
  return button >= 1 && button <= 64 ? std::uint64_t{1} << (button - 1) : 0;
}

uiAreaMouseEvent mouseEvent(const uiArea* a, double x, double y, guint state) {
  uiAreaMouseEvent e{};
  e.X = x;
  e.Y = y;
  e.AreaWidth = gtk_widget_get_allocated_width(a->area);
  e.AreaHeight = gtk_widget_get_allocated_height(a->area);
  e.Modifiers = modifiers(state);
  e.Held1To64 = held(state);
  return e;
}

void deliver(uiArea* a, uiAreaMouseEvent& e) {
  if (a->handler->MouseEvent != nullptr) a->handler->MouseEvent(a->handler, a, &e);
}

gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* a = static_cast<uiArea*>(data);
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  GdkRGBA fg{0, 0, 0, 1};
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &fg);
  uiDrawContext context{cr, {fg.red, fg.green, fg.blue, fg.alpha}};
  uiAreaDrawParams p{};
  p.Context = &context;
  p.AreaWidth = gtk_widget_get_allocated_width(widget);
  p.AreaHeight = gtk_widget_get_allocated_height(widget);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  p.ClipX = x0;
  p.ClipY = y0;
  p.ClipWidth = x1 - x0;
  p.ClipHeight = y1 - y0;
  if (a->handler->Draw != nullptr) {
    cairo_save(cr);
    a->handler->Draw(a->handler, a, &p);
    cairo_restore(cr);
  }
  // Over what the handler drew, so that no drawing hides it.
  if (a->takesKeys && gtk_widget_has_visible_focus(widget)) {
    gtk_render_focus(style, cr, 0, 0, p.AreaWidth, p.AreaHeight);
  }
  return FALSE;
}

// The press's click count: one more than the last when it is the same button again within the
// double-click time and distance, else 1.
int clickCount(uiArea* a, const GdkEventButton* e) {
  gint time = 400;
  gint distance = 5;
  g_object_get(gtk_widget_get_settings(a->area), "gtk-double-click-time", &time,
               "gtk-double-click-distance", &distance, nullptr);
  const bool again = a->count > 0 && e->button == a->lastButton &&
                     e->time - a->lastTime <= static_cast<guint32>(time) &&
                     std::fabs(e->x - a->lastX) <= distance &&
                     std::fabs(e->y - a->lastY) <= distance;
  a->count = again ? a->count + 1 : 1;
  a->lastButton = e->button;
  a->lastTime = e->time;
  a->lastX = e->x;
  a->lastY = e->y;
  return a->count;
}

gboolean onButtonPress(GtkWidget* widget, GdkEventButton* e, gpointer data) {
  auto* a = static_cast<uiArea*>(data);
  if (e->type != GDK_BUTTON_PRESS) return FALSE;  // a repeat of presses already delivered
  if (a->takesKeys) gtk_widget_grab_focus(widget);
  uiAreaMouseEvent me = mouseEvent(a, e->x, e->y, e->state);
  me.Down = static_cast<int>(e->button);
  me.Count = clickCount(a, e);
  me.Held1To64 &= ~buttonBit(e->button);
  deliver(a, me);
  return FALSE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* a = static_cast<uiArea*>(data);
  uiAreaMouseEvent me = mouseEvent(a, e->x, e->y, e->state);
  me.Up = static_cast<int>(e->button);
  me.Held1To64 &= ~buttonBit(e->button);
  deliver(a, me);
  return FALSE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* a = static_cast<uiArea*>(data);
  uiAreaMouseEvent me = mouseEvent(a, e->x, e->y, e->state);
  deliver(a, me);
  return FALSE;
}

gboolean onCrossing(GtkWidget*, GdkEventCrossing* e, gpointer data) {
  auto* a = static_cast<uiArea*>(data);
  if (a->handler->MouseCrossed != nullptr) {
    a->handler->MouseCrossed(a->handler, a, e->type == GDK_LEAVE_NOTIFY ? 1 : 0);
  }
  return FALSE;
}

struct KeyName {
  guint keyval;
  unsigned int value;
};

constexpr KeyName kExtKeys[] = {
    {GDK_KEY_Escape, uiExtKeyEscape},
    {GDK_KEY_Insert, uiExtKeyInsert},
    {GDK_KEY_Delete, uiExtKeyDelete},
    {GDK_KEY_Home, uiExtKeyHome},
    {GDK_KEY_End, uiExtKeyEnd},
    {GDK_KEY_Page_Up, uiExtKeyPageUp},
    {GDK_KEY_Page_Down, uiExtKeyPageDown},
    {GDK_KEY_Up, uiExtKeyUp},
    {GDK_KEY_Down, uiExtKeyDown},
    {GDK_KEY_Left, uiExtKeyLeft},
    {GDK_KEY_Right, uiExtKeyRight},
    {GDK_KEY_F1, uiExtKeyF1},
    {GDK_KEY_F2, uiExtKeyF2},
    {GDK_KEY_F3, uiExtKeyF3},
    {GDK_KEY_F4, uiExtKeyF4},
    {GDK_KEY_F5, uiExtKeyF5},
    {GDK_KEY_F6, uiExtKeyF6},
    {GDK_KEY_F7, uiExtKeyF7},
    {GDK_KEY_F8, uiExtKeyF8},
    {GDK_KEY_F9, uiExtKeyF9},
    {GDK_KEY_F10, uiExtKeyF10},
    {GDK_KEY_F11, uiExtKeyF11},
    {GDK_KEY_F12, uiExtKeyF12},
    // The keypad, with Num Lock on and off: a keypad key is the same ExtKey either way.
    {GDK_KEY_KP_0, uiExtKeyN0},
    {GDK_KEY_KP_Insert, uiExtKeyN0},
    {GDK_KEY_KP_1, uiExtKeyN1},
    {GDK_KEY_KP_End, uiExtKeyN1},
    {GDK_KEY_KP_2, uiExtKeyN2},
    {GDK_KEY_KP_Down, uiExtKeyN2},
    {GDK_KEY_KP_3, uiExtKeyN3},
    {GDK_KEY_KP_Page_Down, uiExtKeyN3},
    {GDK_KEY_KP_4, uiExtKeyN4},
    {GDK_KEY_KP_Left, uiExtKeyN4},
    {GDK_KEY_KP_5, uiExtKeyN5},
    {GDK_KEY_KP_Begin, uiExtKeyN5},
    {GDK_KEY_KP_6, uiExtKeyN6},
    {GDK_KEY_KP_Right, uiExtKeyN6},
    {GDK_KEY_KP_7, uiExtKeyN7},
    {GDK_KEY_KP_Home, uiExtKeyN7},
    {GDK_KEY_KP_8, uiExtKeyN8},
    {GDK_KEY_KP_Up, uiExtKeyN8},
    {GDK_KEY_KP_9, uiExtKeyN9},
    {GDK_KEY_KP_Page_Up, uiExtKeyN9},
    {GDK_KEY_KP_Decimal, uiExtKeyNDot},
    {GDK_KEY_KP_Delete, uiExtKeyNDot},
    {GDK_KEY_KP_Enter, uiExtKeyNEnter},
    {GDK_KEY_KP_Add, uiExtKeyNAdd},
    {GDK_KEY_KP_Subtract, uiExtKeyNSubtract},
    {GDK_KEY_KP_Multiply, uiExtKeyNMultiply},
    {GDK_KEY_KP_Divide, uiExtKeyNDivide},
};

constexpr KeyName kModifierKeys[] = {
    {GDK_KEY_Control_L, uiModifierCtrl}, {GDK_KEY_Control_R, uiModifierCtrl},
    {GDK_KEY_Alt_L, uiModifierAlt},      {GDK_KEY_Alt_R, uiModifierAlt},
    {GDK_KEY_Meta_L, uiModifierAlt},     {GDK_KEY_Meta_R, uiModifierAlt},
    {GDK_KEY_Shift_L, uiModifierShift},  {GDK_KEY_Shift_R, uiModifierShift},
    {GDK_KEY_Super_L, uiModifierSuper},  {GDK_KEY_Super_R, uiModifierSuper},
};

template <std::size_t N>
unsigned int lookUp(const KeyName (&table)[N], guint keyval) {
  for (const KeyName& k : table) {
    if (k.keyval == keyval) return k.value;
  }
  return 0;
}

// The key's keyval without modifiers (Shift, Caps Lock, Num Lock), in the event's layout group.
guint plainKeyval(const GdkEventKey* e) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(e->window));
  guint keyval = 0;
  if (!gdk_keymap_translate_keyboard_state(keymap, e->hardware_keycode,
                                           static_cast<GdkModifierType>(0), e->group, &keyval,
                                           nullptr, nullptr, nullptr)) {
    keyval = e->keyval;
  }
  return keyval;
}

// Fills k's Key, ExtKey or Modifier from e; false for a key that is none of them.
bool mapKey(const GdkEventKey* e, uiAreaKeyEvent& k) {
  if (unsigned int ext = lookUp(kExtKeys, e->keyval); ext != 0) {
    k.ExtKey = ext;
    return true;
  }
  if (unsigned int modifier = lookUp(kModifierKeys, e->keyval); modifier != 0) {
    k.Modifier = modifier;
    k.Modifiers &= ~modifier;
    return true;
  }
  const guint plain = plainKeyval(e);
  if (unsigned int ext = lookUp(kExtKeys, plain); ext != 0) {
    k.ExtKey = ext;
    return true;
  }
  switch (plain) {
    case GDK_KEY_Return:
      k.Key = '\n';
      return true;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
      k.Key = '\t';
      return true;
    case GDK_KEY_BackSpace:
      k.Key = '\b';
      return true;
    default:
      break;
  }
  const guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_lower(plain));
  if (c >= 0x20 && c < 0x7F) {
    k.Key = static_cast<char>(c);
    return true;
  }
  return false;
}

gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  auto* a = static_cast<uiArea*>(data);
  if (!a->takesKeys) return FALSE;
  uiAreaKeyEvent k{};
  k.Up = e->type == GDK_KEY_RELEASE ? 1 : 0;
  k.Modifiers = modifiers(e->state);
  if (!mapKey(e, k) || a->handler->KeyEvent == nullptr) return FALSE;
  return a->handler->KeyEvent(a->handler, a, &k) != 0 ? TRUE : FALSE;
}

void setTakesKeys(uiArea* a, bool takesKeys) {
  a->takesKeys = takesKeys;
  if (!takesKeys && gtk_widget_is_focus(a->area)) {
    GtkWidget* top = gtk_widget_get_toplevel(a->area);
    if (GTK_IS_WINDOW(top)) gtk_window_set_focus(GTK_WINDOW(top), nullptr);
  }
  gtk_widget_set_can_focus(a->area, takesKeys ? TRUE : FALSE);
  gtk_widget_queue_draw(a->area);  // with or without its focus ring
}

uiArea* newArea(const char* function, uiAreaHandler* handler, bool scrolling, int width,
                int height) {
  if (!ui::mayCreate(function)) return nullptr;
  if (handler == nullptr) {
    ui::misuse(function, "NULL handler");
    return nullptr;
  }
  GtkWidget* area = gtk_drawing_area_new();
  GtkWidget* outer = area;
  if (scrolling) {
    outer = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    // A drawing area cannot scroll itself: the scrolled window puts it in a viewport.
    gtk_container_add(GTK_CONTAINER(outer), area);
    gtk_widget_show_all(outer);
    gtk_widget_set_size_request(area, width < 0 ? 0 : width, height < 0 ? 0 : height);
  }
  auto* a = ui::newControl<uiArea>(ui::kAreaSignature, outer);
  if (a == nullptr) return nullptr;
  a->handler = handler;
  a->area = area;
  a->scrolling = scrolling;
  if (scrolling) a->control.inner = area;
  // GTK may still emit a signal while the widget goes; the record is freed by then.
  a->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiArea*>(c);
    g_signal_handlers_disconnect_by_data(self->area, self);
  };
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                  GDK_KEY_RELEASE_MASK);
  setTakesKeys(a, handler->KeyEvent != nullptr);
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), a);
  g_signal_connect(area, "button-press-event", G_CALLBACK(onButtonPress), a);
  g_signal_connect(area, "button-release-event", G_CALLBACK(onButtonRelease), a);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(onMotion), a);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(onCrossing), a);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(onCrossing), a);
  g_signal_connect(area, "key-press-event", G_CALLBACK(onKey), a);
  g_signal_connect(area, "key-release-event", G_CALLBACK(onKey), a);
  return a;
}

}  // namespace

extern "C" {

uiArea* uiNewArea(uiAreaHandler* ah) {
  return newArea("uiNewArea", ah, false, 0, 0);
}

uiArea* uiNewScrollingArea(uiAreaHandler* ah, int width, int height) {
  return newArea("uiNewScrollingArea", ah, true, width, height);
}

void uiAreaSetSize(uiArea* a, int width, int height) {
  constexpr const char* kFunction = "uiAreaSetSize";
  a = ui::as<uiArea>(a, kFunction, ui::kAreaSignature);
  if (a == nullptr) return;
  if (!a->scrolling) {
    ui::misuse(kFunction, "not a scrolling area");
    return;
  }
  gtk_widget_set_size_request(a->area, width < 0 ? 0 : width, height < 0 ? 0 : height);
}

void uiAreaSetMinimumSize(uiArea* a, int width, int height) {
  constexpr const char* kFunction = "uiAreaSetMinimumSize";
  a = ui::as<uiArea>(a, kFunction, ui::kAreaSignature);
  if (a == nullptr) return;
  if (a->scrolling) {
    ui::misuse(kFunction, "a scrolling area's size is uiAreaSetSize's");
    return;
  }
  const int w = width > 0 ? width : -1;
  const int h = height > 0 ? height : -1;
  int nowW = 0, nowH = 0;
  gtk_widget_get_size_request(a->area, &nowW, &nowH);
  // Often called from Draw with what it measured: the same size again is no new layout.
  if (nowW != w || nowH != h) gtk_widget_set_size_request(a->area, w, h);
}

void uiAreaSetTakesKeys(uiArea* a, int takesKeys) {
  a = ui::as<uiArea>(a, "uiAreaSetTakesKeys", ui::kAreaSignature);
  if (a != nullptr) setTakesKeys(a, takesKeys != 0);
}

void uiAreaQueueRedrawAll(uiArea* a) {
  a = ui::as<uiArea>(a, "uiAreaQueueRedrawAll", ui::kAreaSignature);
  if (a == nullptr) return;
  gtk_widget_queue_draw(a->area);
}

}  // extern "C"
