// Start-up and the main loop: uiInit over gtk_init_check, uiMain / uiMainStep over GTK's loop,
// uiQueueMain and uiTimer as GLib sources on the default main context, and the texts' release.
//
// Quitting: uiQuit marks the loop as quitting and, inside uiMain, ends GTK's loop
// (gtk_main_quit), which returns once the current callback has returned. uiMainStep reports 0
// from then on, until uiMainSteps starts stepping afresh. A uiQuit before uiMain makes uiMain
// return at once. uiMain clears the mark when it returns, so a program may run it again.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/menus.h>
#include <panel-platform/ui/toolkit.h>
#include <panel-platform/ui/ui.h>

#include <cstdlib>

namespace ui = platform::ui::internal;

namespace {

bool gQuitting = false;

int (*gShouldQuit)(void*) = nullptr;
void* gShouldQuitData = nullptr;
bool gQuitShortcut = false;

struct Queued {
  void (*f)(void*);
  void* data;
};

gboolean runQueued(gpointer p) {
  auto* q = static_cast<Queued*>(p);
  q->f(q->data);
  return G_SOURCE_REMOVE;
}

struct Timer {
  int (*f)(void*);
  void* data;
};

gboolean runTimer(gpointer p) {
  auto* t = static_cast<Timer*>(p);
  return t->f(t->data) != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

bool onLoopThread(const char* function) {
  if (!ui::started()) {
    ui::misuse(function, "called before uiInit succeeded");
    return false;
  }
  if (!ui::onToolkitThread()) {
    ui::misuse(function, "called from a thread other than the one that called uiInit");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

const char* uiInit(uiInitOptions* /*options: nothing in it is used*/) {
  if (ui::started()) return g_strdup("uiInit: the toolkit is already started");
  // gtk_init would end the process without a display; gtk_init_check reports it.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const char* name = gdk_get_display_arg_name();
    if (name == nullptr) name = std::getenv("DISPLAY");
    return g_strdup_printf("Cannot open display: %s", name != nullptr ? name : "");
  }
  gQuitting = false;
  ui::setStarted(true);
  return nullptr;
}

void uiUninit(void) {
  if (!onLoopThread("uiUninit")) return;
  ui::freeMenus();
  ui::setStarted(false);
  gQuitting = false;
  gShouldQuit = nullptr;
  gShouldQuitData = nullptr;
  gQuitShortcut = false;
}

void uiFreeInitError(const char* err) {
  g_free(const_cast<char*>(err));
}

void uiMain(void) {
  if (!onLoopThread("uiMain")) return;
  if (!gQuitting) gtk_main();
  gQuitting = false;
}

void uiMainSteps(void) {
  if (!onLoopThread("uiMainSteps")) return;
  gQuitting = false;
}

int uiMainStep(int wait) {
  if (!onLoopThread("uiMainStep")) return 0;
  if (gQuitting) return 0;
  gtk_main_iteration_do(wait != 0 ? TRUE : FALSE);
  return gQuitting ? 0 : 1;
}

void uiQuit(void) {
  if (!onLoopThread("uiQuit")) return;
  gQuitting = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void uiQueueMain(void (*f)(void* data), void* data) {
  if (f == nullptr) {
    ui::misuse("uiQueueMain", "NULL function");
    return;
  }
  // g_idle_add is safe from any thread: it attaches to the default context, which the toolkit's
  // loop runs, and wakes that loop.
  auto* q = g_new(Queued, 1);
  q->f = f;
  q->data = data;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runQueued, q, g_free);
}

void uiTimer(int milliseconds, int (*f)(void* data), void* data) {
  constexpr const char* kFunction = "uiTimer";
  if (!onLoopThread(kFunction)) return;
  if (f == nullptr) {
    ui::misuse(kFunction, "NULL function");
    return;
  }
  if (milliseconds < 0) {
    ui::misuse(kFunction, "negative interval");
    return;
  }
  auto* t = g_new(Timer, 1);
  t->f = f;
  t->data = data;
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(milliseconds), runTimer, t, g_free);
}

void uiOnShouldQuit(int (*f)(void* data), void* data) {
  if (!onLoopThread("uiOnShouldQuit")) return;
  gShouldQuit = f;
  gShouldQuitData = data;
}

void uiFreeText(char* text) {
  g_free(text);
}

void uiSetQuitShortcut(int enabled) {
  if (!onLoopThread("uiSetQuitShortcut")) return;
  gQuitShortcut = enabled != 0;
}

}  // extern "C"

namespace platform::ui::internal {

bool quitShortcut() {
  return gQuitShortcut;
}

void askToQuit() {
  // The callback may call uiQuit itself, or run a loop (a dialog asking to save).
  if (gShouldQuit != nullptr && gShouldQuit(gShouldQuitData) != 0) uiQuit();
}

}  // namespace platform::ui::internal
