#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <mutex>

// After GoogleTest (through ui_testing.h): Xlib defines macros (None, Bool) that GoogleTest's
// names would meet.
// clang-format off
#include <gdk/gdkx.h>
// clang-format on

namespace platform::ui::testing {

// ---- The toolkit -------------------------------------------------------------------------------

const std::string& startToolkit() {
  // A function-local static, so uiInit runs once and each test sees the same answer. Empty means
  // started; an error with no text therefore becomes "uiInit failed", or it would pass for
  // success. The text is copied before uiFreeInitError releases it.
  static const std::string why = [] {
    uiInitOptions options{};
    const char* err = uiInit(&options);
    if (err == nullptr) return std::string();
    std::string text = err;
    uiFreeInitError(err);
    return text.empty() ? std::string("uiInit failed") : text;
  }();
  return why;
}

void ToolkitTest::SetUp() {
  const std::string& why = startToolkit();
  if (why.empty()) return;
  // A missing display is the environment's doing and skips the test; with DISPLAY set, the same
  // error counts as a failure.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display: " << why;
  FAIL() << "uiInit failed with a display: " << why;
}

// ---- The main loop -----------------------------------------------------------------------------

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const gint64 deadline = g_get_monotonic_time() + gint64{timeout.count()} * 1000;
  // Wakes the loop now and then, so that a blocking iteration sees the deadline and a condition
  // that changed without any event of the loop's own.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // Asked once more, so a condition met by the last iteration counts even if the deadline passed
  // with it. done may thus be called again after it has been true.
  return done();
}

void runFor(std::chrono::milliseconds time) {
  // The condition never holds: the loop runs for `time`, and false is the expected answer.
  (void)runUntil([] { return false; }, time);
}

void runPending() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// ---- Real X input ------------------------------------------------------------------------------

namespace {

// Where (x, y) of w is on the screen: through w's toplevel to the toplevel's X window.
bool screenPoint(GtkWidget* w, int x, int y, int* screenX, int* screenY) {
  if (w == nullptr) {
    ADD_FAILURE() << "no widget to point at";
    return false;
  }
  GtkWidget* top = gtk_widget_get_toplevel(w);
  GdkWindow* window = gtk_widget_is_toplevel(top) ? gtk_widget_get_window(top) : nullptr;
  int topX = 0;
  int topY = 0;
  if (window == nullptr || !gtk_widget_get_realized(w) ||
      !gtk_widget_translate_coordinates(w, top, x, y, &topX, &topY)) {
    ADD_FAILURE() << G_OBJECT_TYPE_NAME(w) << " is not on the screen";
    return false;
  }
  int originX = 0;
  int originY = 0;
  // With the window's origin at (200, 100) and the point at (15, 45) within the toplevel, the
  // screen point is (215, 145).
  gdk_window_get_origin(window, &originX, &originY);
  *screenX = originX + topX;
  *screenY = originY + topY;
  return true;
}

// How a started xdotool ended, kept until its child watch has run (which may be after run()
// gave up on it).
struct Exit {
  bool done = false;
  bool abandoned = false;  // run() returned before the end: the watch deletes this
  int status = -1;
};

}  // namespace

Xdotool& Xdotool::focus(GtkWidget* w) {
  const std::string id = windowId(w);
  if (id.empty()) ok_ = false;
  // The X server may not show the window yet (a window is viewable only once the server has
  // mapped it, and the focus cannot go to one that is not): wait for that first.
  return then({"windowmap", "--sync", id, "windowfocus", "--sync", id});
}

// Aims at the middle, (40, 15) for an 80 by 30 widget. The position is worked out now, not in
// run(), so the widget has to be laid out already and stay where it is.
Xdotool& Xdotool::moveTo(GtkWidget* w) {
  if (w == nullptr) return moveTo(w, 0, 0);  // reported there
  return moveTo(w, gtk_widget_get_allocated_width(w) / 2, gtk_widget_get_allocated_height(w) / 2);
}

Xdotool& Xdotool::moveTo(GtkWidget* w, int x, int y) {
  int sx = 0;
  int sy = 0;
  if (!screenPoint(w, x, y, &sx, &sy)) ok_ = false;
  return then({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)});
}

Xdotool& Xdotool::click(int button) {
  return then({"click", std::to_string(button)});
}

// Belongs at the end of a chain: xdotool's type takes all the words after its options as text, so
// a later click would be typed out.
Xdotool& Xdotool::type(std::string_view text, int delayMs) {
  return then({"type", "--delay", std::to_string(delayMs), std::string(text)});
}

Xdotool& Xdotool::then(const std::vector<std::string>& words) {
  words_.insert(words_.end(), words.begin(), words.end());
  return *this;
}

bool Xdotool::run() {
  if (!ok_) return false;  // what went wrong is reported already
  gchar* path = g_find_program_in_path("xdotool");
  if (path == nullptr) {
    ADD_FAILURE() << "xdotool is not installed (scripts/install-deps test installs it)";
    return false;
  }
  std::vector<std::string> args = words_;
  std::vector<gchar*> argv{path};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // Started without waiting, so that the loop in runUntil can handle the input while xdotool sends
  // it. G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch to collect.
  const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                         nullptr, nullptr, &pid, &error);
  g_free(path);
  if (!started) {
    ADD_FAILURE() << "xdotool: " << (error != nullptr ? error->message : "not started");
    if (error != nullptr) g_error_free(error);
    return false;
  }
  // Has one of two owners at the end: run() deletes it after seeing done, or the watch does once
  // abandoned is set. Both run on the loop's thread, so the flags need no lock.
  auto* exit = new Exit;
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        auto* e = static_cast<Exit*>(data);
        g_spawn_close_pid(child);
        if (e->abandoned) {
          delete e;
          return;
        }
        e->done = true;
        e->status = status;
      },
      exit);
  if (!runUntil([exit] { return exit->done; }, std::chrono::seconds(30))) {
    // The watch stays attached: a later loop iteration runs it for the killed child, and it then
    // frees exit.
    exit->abandoned = true;
    kill(pid, SIGKILL);
    ADD_FAILURE() << "xdotool did not end within 30 s";
    return false;
  }
  const int status = exit->status;
  delete exit;
  // A wait status is not an exit code: exit code 1 arrives as 256, death by SIGKILL as 9.
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ok) ADD_FAILURE() << "xdotool failed: wait status " << status;
  return ok;
}

std::string windowId(GtkWidget* w) {
  GtkWidget* top = w != nullptr ? gtk_widget_get_toplevel(w) : nullptr;
  GdkWindow* window =
      top != nullptr && gtk_widget_is_toplevel(top) ? gtk_widget_get_window(top) : nullptr;
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) {
    ADD_FAILURE() << "no X window to aim at";
    return "";
  }
  return std::to_string(gdk_x11_window_get_xid(window));
}

bool waitShown(GtkWidget* w) {
  if (w == nullptr) {
    ADD_FAILURE() << "no widget to wait for";
    return false;
  }
  const bool shown = runUntil([w] {
    if (!gtk_widget_get_mapped(w) || gtk_widget_get_window(w) == nullptr ||
        gtk_widget_get_allocated_width(w) <= 1) {
      return false;
    }
    // GTK marks a window mapped when it asks the X server to map it; the server has done so (and
    // will take the focus for it) once GDK has seen its MapNotify, which clears "withdrawn".
    GtkWidget* top = gtk_widget_get_toplevel(w);
    GdkWindow* window = gtk_widget_is_toplevel(top) ? gtk_widget_get_window(top) : nullptr;
    return window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_WITHDRAWN) == 0;
  });
  if (!shown) ADD_FAILURE() << G_OBJECT_TYPE_NAME(w) << " was not shown";
  return shown;
}

bool clickOn(GtkWidget* w) {
  return waitShown(w) && Xdotool().moveTo(w).click(1).run();
}

bool focusOn(GtkWidget* w) {
  if (!waitShown(w)) return false;
  // Two steps: this picks w within its window, then xdotool gives the window the X focus.
  // gtk_widget_has_focus needs both, and the focus event still has to pass through the loop, hence
  // the wait.
  gtk_widget_grab_focus(w);
  if (!Xdotool().focus(w).run()) return false;
  const bool focused = runUntil([w] { return gtk_widget_has_focus(w) != FALSE; });
  if (!focused) ADD_FAILURE() << G_OBJECT_TYPE_NAME(w) << " did not get the keyboard focus";
  return focused;
}

bool typeInto(GtkWidget* w, std::string_view text, int delayMs) {
  return focusOn(w) && Xdotool().type(text, delayMs).run();
}

// ---- GLib's messages ---------------------------------------------------------------------------

namespace {

// The recorders alive; never destroyed (GLib may log from static destructors and other threads).
struct Recorders {
  std::mutex mutex;
  std::vector<GLibMessages*> live;
};

Recorders& recorders() {
  static Recorders* r = new Recorders;
  return *r;
}

}  // namespace

GLogWriterOutput GLibMessages::writer(GLogLevelFlags level, const GLogField* fields, gsize n,
                                      gpointer data) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
    Message m{"", static_cast<GLogLevelFlags>(level & G_LOG_LEVEL_MASK), ""};
    for (gsize i = 0; i < n; ++i) {
      const std::string_view key = fields[i].key;
      if (key != "GLIB_DOMAIN" && key != "MESSAGE") continue;
      const auto* v = static_cast<const char*>(fields[i].value);
      // GLib gives a length of -1 for a null-terminated value and a byte count otherwise.
      std::string value = fields[i].length < 0
                              ? std::string(v)
                              : std::string(v, static_cast<std::size_t>(fields[i].length));
      (key == "GLIB_DOMAIN" ? m.domain : m.text) = std::move(value);
    }
    Recorders& r = recorders();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (GLibMessages* live : r.live) live->record_.push_back(m);
  }
  return g_log_writer_standard_streams(level, fields, n, data);
}

GLibMessages::GLibMessages() {
  // GLib allows the writer to be set only once per process, so the first recorder installs it for
  // good and later ones just join the live list.
  static const bool installed = [] {
    g_log_set_writer_func(writer, nullptr, nullptr);
    return true;
  }();
  (void)installed;
  Recorders& r = recorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.live.push_back(this);
}

GLibMessages::~GLibMessages() {
  Recorders& r = recorders();
  // The same mutex guards the live list and each record_, so the writer cannot be adding to a
  // recorder on its way out.
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase(r.live, this);
}

std::vector<std::string> GLibMessages::take(std::string_view domain, GLogLevelFlags levels) {
  Recorders& r = recorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<std::string> taken;
  std::vector<Message> rest;
  // Takes out the matches and keeps the others in order. With a critical from "libui" and a
  // warning from "Gtk" recorded, takeMisuses returns the first and leaves the second for takeAll.
  for (Message& m : record_) {
    if (m.domain == domain && (m.level & levels) != 0) {
      taken.push_back(std::move(m.text));
    } else {
      rest.push_back(std::move(m));
    }
  }
  record_.swap(rest);
  return taken;
}

std::vector<std::string> GLibMessages::takeMisuses() {
  return take("libui", G_LOG_LEVEL_CRITICAL);
}

std::vector<GLibMessages::Message> GLibMessages::takeAll() {
  Recorders& r = recorders();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<Message> all;
  all.swap(record_);
  return all;
}

// ---- GTK's widget tree -------------------------------------------------------------------------

GtkWidget* widgetOf(const void* control) {
  if (control == nullptr) return nullptr;
  return reinterpret_cast<GtkWidget*>(
      uiControlHandle(static_cast<uiControl*>(const_cast<void*>(control))));
}

GtkWidget* findWidget(GtkWidget* w, GType type) {
  if (w == nullptr) return nullptr;
  // Depth first, w itself included, and subclasses match: asking for GTK_TYPE_ENTRY also finds a
  // GtkSearchEntry. Children that gtk_container_get_children leaves out are not searched.
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
    found = findWidget(GTK_WIDGET(c->data), type);
  }
  g_list_free(children);
  return found;
}

std::vector<GtkWidget*> messageDialogs() {
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data)) out.push_back(GTK_WIDGET(l->data));
  }
  // Frees the list only. The returned pointers hold no reference and are good only while their
  // dialogs exist.
  g_list_free(all);
  return out;
}

MessageDialogText readMessageDialog(GtkWidget* dialog) {
  MessageDialogText seen;
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  // g_object_get returns copies of the strings, so both are freed once seen has its own.
  g_object_get(dialog, "message-type", &seen.type, "text", &text, "secondary-text", &secondary,
               nullptr);
  seen.text = text != nullptr ? text : "";
  seen.secondary = secondary != nullptr ? secondary : "";
  g_free(text);
  g_free(secondary);
  seen.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog)) != FALSE;
  return seen;
}

}  // namespace platform::ui::testing
