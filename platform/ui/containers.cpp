// The containers: windows, boxes, tabs, groups and grids.
//
//   - A window (GtkWindow), a group (GtkFrame) and each tab page (a GtkNotebook page) hold their
//     child in a "holder", a GtkBox of their own whose border is the margin (kMargin when
//     margined, else 0), so that margins never touch the child's own widget.
//     A window with a menubar holds it and the holder in a vertical box, the menubar on top; its
//     content size is the holder's part.
//   - A box is a GtkBox; a stretchy child expands along the box's direction and shares the
//     space left with the other stretchy ones, a non-stretchy one keeps its natural size. A grid
//     is a GtkGrid, its children attached with their spans, expansion and alignment. Padding is
//     kPadding between children.
//   - Setting a window's or group's child again takes the old child out: it has no parent then,
//     and the caller may destroy it or put it elsewhere. uiBoxDelete and uiTabDelete do the same.
//   - Destroying a container destroys its children first (each taken out of the GTK container,
//     then destroyed), then the container's widget.
//   - A window's "delete-event" (the user closing it, or gtk_window_close) asks the on-closing
//     callback: non-zero destroys the window, as uiControlDestroy does; zero, or no callback,
//     keeps it. GTK's own handling of the event never runs, so GTK never destroys a window
//     behind its control's back. The callback may destroy the window, or run a main loop in
//     which the window is closed again (a nested call); every call still running learns that the
//     window is gone and leaves it alone.
//   - A window's keys, after the focused control and GTK's bindings had them: Ctrl+W, and Escape
//     in a dialog (uiWindowSetDialog), close it as the user does (gtk_window_close, so the
//     on-closing callback decides); Ctrl+Q asks to quit where uiSetQuitShortcut asked for it.
//     On its first map, a window without a focused control (or with only a scrolling box's frame
//     focused, which GTK picked while the window was still empty) focuses its first control.
//   - A scrolling box is a GtkBox in a GtkScrolledWindow (its widget) that propagates its
//     content's natural size, so that it fits where there is room and scrolls where there is not.
//   - A tab page's label may read a mnemonic (uiTabAppendWithMnemonic); GTK switches to the page
//     when it is pressed.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/menus.h>
#include <panel-platform/ui/toolkit.h>
#include <panel-platform/ui/ui.h>

namespace ui = platform::ui::internal;

namespace {

// The holder is shown here because newControl shows just a control's own widget, and a holder is
// not a control: left hidden, it would hide the child inside it. Its reference floats until the
// caller adds it to a window, frame or notebook, which then owns it.
GtkWidget* newHolder(bool margined) {
  GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(holder), margined ? guint{ui::kMargin} : 0u);
  gtk_widget_show(holder);
  return holder;
}

// Expand and fill are both TRUE, so the child gets the whole area inside the border. The widget
// must have no GTK parent yet; callers run ui::canAdopt first, which checks that.
void holderPut(GtkWidget* holder, uiControl* child) {
  GtkWidget* w = reinterpret_cast<ui::Control*>(child)->widget;
  gtk_box_pack_start(GTK_BOX(holder), w, TRUE, TRUE, 0);
}

// Takes the widget out without destroying it: GTK drops its reference, while the one the control
// owns keeps the widget alive. The parent check skips the removal when the widget is no longer in
// this holder, because a GTK container may only be asked to remove a widget it holds.
void holderTake(GtkWidget* holder, uiControl* child) {
  GtkWidget* w = reinterpret_cast<ui::Control*>(child)->widget;
  if (gtk_widget_get_parent(w) == holder) gtk_container_remove(GTK_CONTAINER(holder), w);
}

void setMargined(GtkWidget* holder, int margined) {
  gtk_container_set_border_width(GTK_CONTAINER(holder), margined != 0 ? guint{ui::kMargin} : 0u);
}

// The border width is the sole record of the margin, so there is no flag to keep in step:
// setMargined writes it and this reads it back.
int margined(GtkWidget* holder) {
  return gtk_container_get_border_width(GTK_CONTAINER(holder)) > 0;
}

// Does no checking of its own: callers pass a control that canAdopt has accepted or that comes
// from a children array.
GtkWidget* widgetOf(uiControl* c) {
  return reinterpret_cast<ui::Control*>(c)->widget;
}

// Destroys and forgets every child in a GPtrArray of uiControl*, then the array.
void destroyChildren(GPtrArray* children) {
  // Destroying a child changes the GTK container but not this array, so the indices stay valid
  // throughout the loop.
  for (guint i = 0; i < children->len; ++i)
    ui::destroyChild(static_cast<uiControl*>(g_ptr_array_index(children, i)));
  // TRUE frees the pointer storage too. The arrays are made without an element free function, so
  // this does not touch the controls, which destroyChild has dealt with.
  g_ptr_array_free(children, TRUE);
}

}  // namespace

// ---- Window ---------------------------------------------------------------------------------

namespace {

// One running on-closing call of a window. The calls running at once form a chain, innermost
// first, and destroying the window marks every one of them: none may touch the window after its
// callback returns.
struct ClosingCall {
  bool destroyed = false;
  ClosingCall* outer = nullptr;
};

}  // namespace

struct uiWindow {
  ui::Control control;
  GtkWidget* holder;
  uiControl* child;
  int (*onClosing)(uiWindow*, void*);
  void* onClosingData;
  // The innermost on-closing call still running, while one runs: the callback may destroy the
  // window itself, or close it again from a loop it runs (a modal dialog's), which nests a call.
  ClosingCall* closing;
  // Marked with uiWindowSetDialog: Escape asks to close it.
  bool dialog;
  // The window was on the screen before (its first focus is given).
  bool mappedBefore;
  // The menus (menus.h) above the holder, in a box of their own; null without a menubar.
  GtkWidget* menubar;
};

namespace {

gboolean windowDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<uiWindow*>(data);
  if (w->onClosing == nullptr) return TRUE;
  ClosingCall call;
  call.outer = w->closing;
  w->closing = &call;
  const int close = w->onClosing(w, w->onClosingData);
  if (call.destroyed) return TRUE;
  w->closing = call.outer;
  if (close != 0) uiControlDestroy(uiControl(w));
  return TRUE;
}

// The window is on the screen for the first time. GTK gave the focus to the first control in the
// Tab order when the window was shown; a window shown before its controls were put in has then
// nothing focused, or a scrolling box's frame, which takes the focus only while nothing inside
// it can. The first control in the Tab order gets it now, as in a window built before it was
// shown.
gboolean windowMapped(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<uiWindow*>(data);
  if (w->mappedBefore) return FALSE;
  w->mappedBefore = true;
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  if (focus == nullptr || GTK_IS_SCROLLED_WINDOW(focus)) {
    gtk_window_set_focus(window, nullptr);
    (void)gtk_widget_child_focus(widget, GTK_DIR_TAB_FORWARD);
  }
  return FALSE;
}

// A key that neither the focused control nor GTK's own bindings took (this runs after them):
// Ctrl+W closes the window and Escape a dialog's, as the user's close does (the on-closing
// callback decides); Ctrl+Q asks to quit where the program asked for the shortcut.
gboolean windowKey(GtkWidget* widget, GdkEventKey* e, gpointer data) {
  auto* w = static_cast<uiWindow*>(data);
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  const guint key = gdk_keyval_to_lower(e->keyval);
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_w) {
    gtk_window_close(GTK_WINDOW(widget));
    return TRUE;
  }
  if (mods == 0 && key == GDK_KEY_Escape && w->dialog) {
    gtk_window_close(GTK_WINDOW(widget));
    return TRUE;
  }
  if (mods == GDK_CONTROL_MASK && key == GDK_KEY_q && ui::quitShortcut()) {
    ui::askToQuit();
    return TRUE;
  }
  return FALSE;
}

// Hands the child back alive and without a parent. The field is cleared last because the two steps
// before it still read it.
void windowTakeChild(uiWindow* w) {
  if (w->child == nullptr) return;
  holderTake(w->holder, w->child);
  ui::setParent(w->child, nullptr);
  w->child = nullptr;
}

}  // namespace

extern "C" {

uiWindow* uiNewWindow(const char* title, int width, int height, int hasMenubar) {
  if (!ui::mayCreate("uiNewWindow")) return nullptr;
  GtkWidget* gw = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* w = ui::newControl<uiWindow>(ui::kWindowSignature, gw);
  if (w == nullptr) return nullptr;
  gtk_window_set_title(GTK_WINDOW(gw), title != nullptr ? title : "");
  w->holder = newHolder(false);
  if (hasMenubar != 0) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    w->menubar = ui::newMenubar(w);
    gtk_box_pack_start(GTK_BOX(column), w->menubar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), w->holder, TRUE, TRUE, 0);
    gtk_widget_show(column);
    gtk_container_add(GTK_CONTAINER(gw), column);
  } else {
    gtk_container_add(GTK_CONTAINER(gw), w->holder);
  }
  if (width > 0 && height > 0)
    gtk_window_set_default_size(GTK_WINDOW(gw), width, height + ui::menubarHeight(w->menubar));
  g_signal_connect(gw, "delete-event", G_CALLBACK(windowDelete), w);
  g_signal_connect(gw, "map-event", G_CALLBACK(windowMapped), w);
  g_signal_connect_after(gw, "key-press-event", G_CALLBACK(windowKey), w);
  w->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiWindow*>(c);
    for (ClosingCall* call = self->closing; call != nullptr; call = call->outer) {
      call->destroyed = true;
    }
    self->closing = nullptr;
    uiControl* child = self->child;
    self->child = nullptr;
    if (child != nullptr) ui::destroyChild(child);
  };
  return w;
}

char* uiWindowTitle(uiWindow* w) {
  w = ui::as<uiWindow>(w, "uiWindowTitle", ui::kWindowSignature);
  if (w == nullptr) return nullptr;
  // The caller frees the copy with uiFreeText. Null means that the window was rejected; a window
  // without a title gives an empty string, because copyText turns null into one.
  return ui::copyText(gtk_window_get_title(GTK_WINDOW(w->control.widget)));
}

void uiWindowSetTitle(uiWindow* w, const char* title) {
  w = ui::as<uiWindow>(w, "uiWindowSetTitle", ui::kWindowSignature);
  if (w == nullptr) return;
  gtk_window_set_title(GTK_WINDOW(w->control.widget), title != nullptr ? title : "");
}

void uiWindowContentSize(uiWindow* w, int* width, int* height) {
  int cw = 0;
  int ch = 0;
  w = ui::as<uiWindow>(w, "uiWindowContentSize", ui::kWindowSignature);
  // Without decorations drawn by GTK (the window manager's frame is outside the window), the
  // window's size is its content's and its menubar's.
  if (w != nullptr) {
    gtk_window_get_size(GTK_WINDOW(w->control.widget), &cw, &ch);
    ch -= ui::menubarHeight(w->menubar);
  }
  if (width != nullptr) *width = cw;
  if (height != nullptr) *height = ch;
}

void uiWindowSetContentSize(uiWindow* w, int width, int height) {
  constexpr const char* kFunction = "uiWindowSetContentSize";
  w = ui::as<uiWindow>(w, kFunction, ui::kWindowSignature);
  if (w == nullptr) return;
  if (width <= 0 || height <= 0) {
    ui::misuse(kFunction, "the size must be positive");
    return;
  }
  const int bar = ui::menubarHeight(w->menubar);
  gtk_window_set_default_size(GTK_WINDOW(w->control.widget), width, height + bar);
  gtk_window_resize(GTK_WINDOW(w->control.widget), width, height + bar);
}

void uiWindowOnClosing(uiWindow* w, int (*f)(uiWindow* sender, void* data), void* data) {
  w = ui::as<uiWindow>(w, "uiWindowOnClosing", ui::kWindowSignature);
  if (w == nullptr) return;
  w->onClosing = f;
  w->onClosingData = data;
}

void uiWindowSetChild(uiWindow* w, uiControl* child) {
  constexpr const char* kFunction = "uiWindowSetChild";
  w = ui::as<uiWindow>(w, kFunction, ui::kWindowSignature);
  if (w == nullptr) return;
  if (child != nullptr && child == w->child) return;
  if (child != nullptr && !ui::mayHold(uiControl(w), child, kFunction)) return;
  windowTakeChild(w);
  if (child == nullptr) return;
  holderPut(w->holder, child);
  ui::setParent(child, uiControl(w));
  w->child = child;
}

int uiWindowMargined(uiWindow* w) {
  w = ui::as<uiWindow>(w, "uiWindowMargined", ui::kWindowSignature);
  return w != nullptr ? margined(w->holder) : 0;
}

void uiWindowSetMargined(uiWindow* w, int isMargined) {
  w = ui::as<uiWindow>(w, "uiWindowSetMargined", ui::kWindowSignature);
  if (w != nullptr) setMargined(w->holder, isMargined);
}

void uiWindowSetDialog(uiWindow* w, int dialog) {
  w = ui::as<uiWindow>(w, "uiWindowSetDialog", ui::kWindowSignature);
  if (w == nullptr) return;
  w->dialog = dialog != 0;
  // The window manager reads the hint when the window is mapped first, and only then.
  if (!gtk_widget_get_realized(w->control.widget)) {
    gtk_window_set_type_hint(GTK_WINDOW(w->control.widget),
                             w->dialog ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_NORMAL);
  }
}

}  // extern "C"

// ---- Box --------------------------------------------------------------------------------------

struct uiBox {
  ui::Control control;
  GtkWidget* box;       // the GtkBox: control.widget, or inside it for a scrolling box
  // A child's position here is the index that uiBoxDelete takes. It matches the packing order
  // because uiBoxAppend adds at the end of both.
  GPtrArray* children;  // uiControl*, in order
  // Fixed at creation; tells uiBoxAppend which of a child's two expansion flags lies along the
  // box.
  bool vertical;
};

namespace {

uiBox* newBox(const char* function, bool vertical, bool scrolling) {
  if (!ui::mayCreate(function)) return nullptr;
  GtkWidget* gb = gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* outer = gb;
  if (scrolling) {
    outer = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(outer), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    // Sized by its content where there is room (a window without a size of its own fits it),
    // scrolled where there is not.
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(outer), TRUE);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(outer), TRUE);
    gtk_container_add(GTK_CONTAINER(outer), gb);  // in a viewport, which GTK adds
    gtk_widget_show_all(outer);
  }
  auto* b = ui::newControl<uiBox>(ui::kBoxSignature, outer);
  if (b == nullptr) return nullptr;
  b->box = gb;
  b->children = g_ptr_array_new();
  b->vertical = vertical;
  b->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiBox*>(c);
    GPtrArray* children = self->children;
    self->children = nullptr;
    destroyChildren(children);
  };
  return b;
}

}  // namespace

extern "C" {

uiBox* uiNewHorizontalBox(void) {
  return newBox("uiNewHorizontalBox", false, false);
}
uiBox* uiNewVerticalBox(void) {
  return newBox("uiNewVerticalBox", true, false);
}
uiBox* uiNewScrollingVerticalBox(void) {
  return newBox("uiNewScrollingVerticalBox", true, true);
}

void uiBoxAppend(uiBox* b, uiControl* child, int stretchy) {
  constexpr const char* kFunction = "uiBoxAppend";
  b = ui::as<uiBox>(b, kFunction, ui::kBoxSignature);
  if (b == nullptr || !ui::mayHold(uiControl(b), child, kFunction)) return;
  GtkWidget* w = widgetOf(child);
  // The child's own expansion flag along the box would override the box's packing.
  if (b->vertical) {
    gtk_widget_set_vexpand(w, stretchy != 0);
  } else {
    gtk_widget_set_hexpand(w, stretchy != 0);
  }
  gtk_box_pack_start(GTK_BOX(b->box), w, stretchy != 0, TRUE, 0);
  g_ptr_array_add(b->children, child);
  ui::setParent(child, uiControl(b));
}

void uiBoxDelete(uiBox* b, int index) {
  constexpr const char* kFunction = "uiBoxDelete";
  b = ui::as<uiBox>(b, kFunction, ui::kBoxSignature);
  if (b == nullptr) return;
  if (index < 0 || static_cast<guint>(index) >= b->children->len) {
    ui::misuse(kFunction, "index out of range");
    return;
  }
  auto* child = static_cast<uiControl*>(g_ptr_array_index(b->children, index));
  g_ptr_array_remove_index(b->children, static_cast<guint>(index));
  gtk_container_remove(GTK_CONTAINER(b->box), widgetOf(child));
  ui::setParent(child, nullptr);
}

int uiBoxPadded(uiBox* b) {
  b = ui::as<uiBox>(b, "uiBoxPadded", ui::kBoxSignature);
  return b != nullptr && gtk_box_get_spacing(GTK_BOX(b->box)) > 0 ? 1 : 0;
}

void uiBoxSetPadded(uiBox* b, int padded) {
  b = ui::as<uiBox>(b, "uiBoxSetPadded", ui::kBoxSignature);
  if (b != nullptr) gtk_box_set_spacing(GTK_BOX(b->box), padded != 0 ? ui::kPadding : 0);
}

}  // extern "C"

// ---- Tab --------------------------------------------------------------------------------------

struct uiTab {
  ui::Control control;
  // Index i here and page i of the notebook must always mean the same page, so insertion and
  // deletion change both at the same position.
  GPtrArray* children;  // uiControl* of each page, in order; page i's holder is the notebook's
};

namespace {

GtkNotebook* notebook(uiTab* t) {
  return GTK_NOTEBOOK(t->control.widget);
}

// Holders are not stored but looked up by position. Callers check the index first, because GTK
// gives null for a page that does not exist and takes a negative number to mean the last page.
GtkWidget* pageHolder(uiTab* t, int page) {
  return gtk_notebook_get_nth_page(notebook(t), page);
}

// For pages that exist, so the page count itself is refused. insertPage has its own test because
// there the count is a valid position.
bool validPage(uiTab* t, int page, const char* function) {
  if (page < 0 || static_cast<guint>(page) >= t->children->len) {
    ui::misuse(function, "page out of range");
    return false;
  }
  return true;
}

void insertPage(const char* function, uiTab* t, const char* name, int before, uiControl* c,
                bool mnemonic) {
  t = ui::as<uiTab>(t, function, ui::kTabSignature);
  if (t == nullptr) return;
  if (before < 0 || static_cast<guint>(before) > t->children->len) {
    ui::misuse(function, "page out of range");
    return;
  }
  if (!ui::mayHold(uiControl(t), c, function)) return;
  GtkWidget* holder = newHolder(false);
  holderPut(holder, c);
  GtkWidget* label = gtk_label_new(nullptr);
  ui::setLabelText(label, name, mnemonic);
  // GTK switches to the page when the label's mnemonic is pressed.
  gtk_notebook_insert_page(notebook(t), holder, label, before);
  g_ptr_array_insert(t->children, before, c);
  ui::setParent(c, uiControl(t));
}

void appendPage(const char* function, uiTab* t, const char* name, uiControl* c, bool mnemonic) {
  t = ui::as<uiTab>(t, function, ui::kTabSignature);
  if (t == nullptr) return;
  insertPage(function, t, name, static_cast<int>(t->children->len), c, mnemonic);
}

}  // namespace

extern "C" {

uiTab* uiNewTab(void) {
  if (!ui::mayCreate("uiNewTab")) return nullptr;
  GtkWidget* nb = gtk_notebook_new();
  auto* t = ui::newControl<uiTab>(ui::kTabSignature, nb);
  if (t == nullptr) return nullptr;
  // When the tabs do not fit, GTK shows scroll arrows instead of making the notebook wide enough
  // for all of them.
  gtk_notebook_set_scrollable(GTK_NOTEBOOK(nb), TRUE);
  t->children = g_ptr_array_new();
  t->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiTab*>(c);
    GPtrArray* children = self->children;
    self->children = nullptr;
    destroyChildren(children);
  };
  return t;
}

void uiTabInsertAt(uiTab* t, const char* name, int before, uiControl* c) {
  insertPage("uiTabInsertAt", t, name, before, c, false);
}

void uiTabInsertAtWithMnemonic(uiTab* t, const char* name, int before, uiControl* c) {
  insertPage("uiTabInsertAtWithMnemonic", t, name, before, c, true);
}

void uiTabAppend(uiTab* t, const char* name, uiControl* c) {
  appendPage("uiTabAppend", t, name, c, false);
}

void uiTabAppendWithMnemonic(uiTab* t, const char* name, uiControl* c) {
  appendPage("uiTabAppendWithMnemonic", t, name, c, true);
}

void uiTabDelete(uiTab* t, int index) {
  constexpr const char* kFunction = "uiTabDelete";
  t = ui::as<uiTab>(t, kFunction, ui::kTabSignature);
  if (t == nullptr || !validPage(t, index, kFunction)) return;
  auto* child = static_cast<uiControl*>(g_ptr_array_index(t->children, index));
  g_ptr_array_remove_index(t->children, static_cast<guint>(index));
  // The array entry is gone, but the notebook still has the page, so the index still finds its
  // holder. The child has to leave the holder before the page is removed, as the holder goes with
  // the page.
  holderTake(pageHolder(t, index), child);
  gtk_notebook_remove_page(notebook(t), index);
  ui::setParent(child, nullptr);
}

int uiTabNumPages(uiTab* t) {
  t = ui::as<uiTab>(t, "uiTabNumPages", ui::kTabSignature);
  return t != nullptr ? static_cast<int>(t->children->len) : 0;
}

int uiTabMargined(uiTab* t, int page) {
  constexpr const char* kFunction = "uiTabMargined";
  t = ui::as<uiTab>(t, kFunction, ui::kTabSignature);
  if (t == nullptr || !validPage(t, page, kFunction)) return 0;
  // The margin belongs to one page's holder, so pages of the same tab can differ.
  return margined(pageHolder(t, page));
}

void uiTabSetMargined(uiTab* t, int page, int isMargined) {
  constexpr const char* kFunction = "uiTabSetMargined";
  t = ui::as<uiTab>(t, kFunction, ui::kTabSignature);
  if (t == nullptr || !validPage(t, page, kFunction)) return;
  setMargined(pageHolder(t, page), isMargined);
}

}  // extern "C"

// ---- Group ------------------------------------------------------------------------------------

struct uiGroup {
  ui::Control control;
  // Same arrangement as in a window: the frame owns the holder, and the child's widget goes inside
  // it.
  GtkWidget* holder;
  uiControl* child;
};

extern "C" {

uiGroup* uiNewGroup(const char* title) {
  if (!ui::mayCreate("uiNewGroup")) return nullptr;
  GtkWidget* frame = gtk_frame_new(title != nullptr ? title : "");
  auto* g = ui::newControl<uiGroup>(ui::kGroupSignature, frame);
  if (g == nullptr) return nullptr;
  g->holder = newHolder(false);
  gtk_container_add(GTK_CONTAINER(frame), g->holder);
  g->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiGroup*>(c);
    uiControl* child = self->child;
    self->child = nullptr;
    if (child != nullptr) ui::destroyChild(child);
  };
  return g;
}

char* uiGroupTitle(uiGroup* g) {
  g = ui::as<uiGroup>(g, "uiGroupTitle", ui::kGroupSignature);
  if (g == nullptr) return nullptr;
  // A copy for uiFreeText; a frame without a label gives an empty string, and null is left to mean
  // a rejected group.
  return ui::copyText(gtk_frame_get_label(GTK_FRAME(g->control.widget)));
}

void uiGroupSetTitle(uiGroup* g, const char* title) {
  g = ui::as<uiGroup>(g, "uiGroupSetTitle", ui::kGroupSignature);
  if (g != nullptr)
    gtk_frame_set_label(GTK_FRAME(g->control.widget), title != nullptr ? title : "");
}

void uiGroupSetChild(uiGroup* g, uiControl* c) {
  constexpr const char* kFunction = "uiGroupSetChild";
  g = ui::as<uiGroup>(g, kFunction, ui::kGroupSignature);
  if (g == nullptr) return;
  if (c != nullptr && c == g->child) return;
  if (c != nullptr && !ui::mayHold(uiControl(g), c, kFunction)) return;
  if (g->child != nullptr) {
    holderTake(g->holder, g->child);
    ui::setParent(g->child, nullptr);
    g->child = nullptr;
  }
  if (c == nullptr) return;
  holderPut(g->holder, c);
  ui::setParent(c, uiControl(g));
  g->child = c;
}

int uiGroupMargined(uiGroup* g) {
  g = ui::as<uiGroup>(g, "uiGroupMargined", ui::kGroupSignature);
  return g != nullptr ? margined(g->holder) : 0;
}

void uiGroupSetMargined(uiGroup* g, int isMargined) {
  g = ui::as<uiGroup>(g, "uiGroupSetMargined", ui::kGroupSignature);
  if (g != nullptr) setMargined(g->holder, isMargined);
}

}  // extern "C"

// ---- Grid -------------------------------------------------------------------------------------

struct uiGrid {
  ui::Control control;
  // Read just when the grid is destroyed, to find the children; their places in the grid are known
  // to GTK alone.
  GPtrArray* children;  // uiControl*, in the order attached
};

namespace {

// Writes out only for a known value. The default case catches numbers outside the enum, which a C
// caller can pass, and leaves the report to the caller.
bool gtkAlign(uiAlign align, GtkAlign& out) {
  switch (align) {
    case uiAlignFill:
      out = GTK_ALIGN_FILL;
      return true;
    case uiAlignStart:
      out = GTK_ALIGN_START;
      return true;
    case uiAlignCenter:
      out = GTK_ALIGN_CENTER;
      return true;
    case uiAlignEnd:
      out = GTK_ALIGN_END;
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

uiGrid* uiNewGrid(void) {
  if (!ui::mayCreate("uiNewGrid")) return nullptr;
  auto* g = ui::newControl<uiGrid>(ui::kGridSignature, gtk_grid_new());
  if (g == nullptr) return nullptr;
  g->children = g_ptr_array_new();
  g->control.destroyContents = [](ui::Control* c) {
    auto* self = reinterpret_cast<uiGrid*>(c);
    GPtrArray* children = self->children;
    self->children = nullptr;
    destroyChildren(children);
  };
  return g;
}

void uiGridAppend(uiGrid* g, uiControl* c, int left, int top, int xspan, int yspan, int hexpand,
                  uiAlign halign, int vexpand, uiAlign valign) {
  constexpr const char* kFunction = "uiGridAppend";
  g = ui::as<uiGrid>(g, kFunction, ui::kGridSignature);
  if (g == nullptr) return;
  if (xspan < 1 || yspan < 1) {
    ui::misuse(kFunction, "spans must be at least 1");
    return;
  }
  GtkAlign h = GTK_ALIGN_FILL;
  GtkAlign v = GTK_ALIGN_FILL;
  if (!gtkAlign(halign, h) || !gtkAlign(valign, v)) {
    ui::misuse(kFunction, "unknown uiAlign");
    return;
  }
  if (!ui::mayHold(uiControl(g), c, kFunction)) return;
  GtkWidget* w = widgetOf(c);
  gtk_widget_set_hexpand(w, hexpand != 0);
  gtk_widget_set_halign(w, h);
  gtk_widget_set_vexpand(w, vexpand != 0);
  gtk_widget_set_valign(w, v);
  gtk_grid_attach(GTK_GRID(g->control.widget), w, left, top, xspan, yspan);
  g_ptr_array_add(g->children, c);
  ui::setParent(c, uiControl(g));
}

int uiGridPadded(uiGrid* g) {
  g = ui::as<uiGrid>(g, "uiGridPadded", ui::kGridSignature);
  // Reading the row spacing is enough, because uiGridSetPadded gives rows and columns the same
  // value.
  return g != nullptr && gtk_grid_get_row_spacing(GTK_GRID(g->control.widget)) > 0 ? 1 : 0;
}

void uiGridSetPadded(uiGrid* g, int padded) {
  g = ui::as<uiGrid>(g, "uiGridSetPadded", ui::kGridSignature);
  if (g == nullptr) return;
  const guint spacing = padded != 0 ? guint{ui::kPadding} : 0u;
  gtk_grid_set_row_spacing(GTK_GRID(g->control.widget), spacing);
  gtk_grid_set_column_spacing(GTK_GRID(g->control.widget), spacing);
}

}  // extern "C"
