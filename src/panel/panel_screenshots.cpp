// panel-screenshots: a PNG of each of the panel's windows, as the panel shows them on this host.
//
//   panel-screenshots [--look-up NAME] DIR
//
// The main window shows the host as the watcher reads it; each task window is opened as the
// main window's button opens it (TaskWindows), one after the other, and taken once it shows its
// content: Names after it has looked NAME up (typed into its entry, then Enter) and shows the
// answer; SSH once it lists the keys and known hosts of ~/.ssh. Each window is hidden once it is
// taken, so that the next one is alone on the screen (the pictures are read from the X server,
// and a window over another would be in its picture). Debug comes last, so that its tree holds
// every other window.
//
// Writes DIR/panel-main.png, DIR/panel-names.png, ..., one line per file on standard output.
// Exit status: 0 once every file is written; 1 when one could not be taken (why, on standard
// error: a window that did not show its content within 30 s, pixels that could not be read or
// written); 2 on a usage error; 77 without a display.
//
// scripts/panel-screenshots runs it on a host of its own (namespaces, a private X server).
#include <gtk/gtk.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/ui/ui.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/gui.h"
#include "gui/node.h"
#include "gui/screenshot.h"
#include "panel/main_window.h"
#include "panel/task_windows.h"
#include "panel/watcher.h"
#include "panel/window_handles.h"

namespace {

using panel::gui::Node;

constexpr const char* kProgram = "panel-screenshots";
constexpr auto kContentTimeout = std::chrono::seconds(30);

void say(const std::string& line) {
  platform::stdlog::standard().writeLine(kProgram + (": " + line));
}

void widgetsOfType(GtkWidget* w, GType type, std::vector<GtkWidget*>& out) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) out.push_back(w);
  if (!GTK_IS_CONTAINER(w)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* c = children; c != nullptr; c = c->next) {
    widgetsOfType(GTK_WIDGET(c->data), type, out);
  }
  g_list_free(children);
}

std::vector<GtkWidget*> widgetsOfType(const Node* window, GType type) {
  std::vector<GtkWidget*> out;
  if (GtkWindow* w = panel::gtkWindowOf(window)) widgetsOfType(GTK_WIDGET(w), type, out);
  return out;
}

// Whether the window has tables and every one of them has rows.
bool everyTableHasRows(const Node* window) {
  const std::vector<GtkWidget*> views = widgetsOfType(window, GTK_TYPE_TREE_VIEW);
  if (views.empty()) return false;
  for (GtkWidget* v : views) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(v));
    if (model == nullptr || gtk_tree_model_iter_n_children(model, nullptr) == 0) return false;
  }
  return true;
}

// One window to take: how to open it, and when it shows what it is taken for.
struct Shot {
  std::string file;
  std::function<Node*()> open;
  std::function<bool(const Node*)> ready;
};

class Shots {
 public:
  Shots(std::string dir, std::vector<Shot> shots)
      : dir_(std::move(dir)), shots_(std::move(shots)) {}

  // Runs the main loop until every window is taken or one could not be; the exit status.
  int run() {
    next();
    uiMain();
    return status_;
  }

 private:
  void next() {
    if (index_ == shots_.size()) {
      uiQuit();
      return;
    }
    const Shot& s = shots_[index_];
    window_ = s.open();
    if (window_ == nullptr || !panel::isOpen(window_)) {
      fail("cannot open the window of " + s.file);
      return;
    }
    deadline_ = std::chrono::steady_clock::now() + kContentTimeout;
    poll_ = g_timeout_add(20, onPoll, this);
  }

  static gboolean onPoll(gpointer self) {
    auto* t = static_cast<Shots*>(self);
    const Shot& s = t->shots_[t->index_];
    if (!s.ready || s.ready(t->window_)) {
      t->poll_ = 0;
      t->take();
      return G_SOURCE_REMOVE;
    }
    if (std::chrono::steady_clock::now() > t->deadline_) {
      t->poll_ = 0;
      t->fail("the window of " + s.file + " did not show its content within 30 s");
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  void take() {
    const std::string path = dir_ + "/" + shots_[index_].file;
    GtkWidget* widget = GTK_WIDGET(panel::gtkWindowOf(window_));
    shot_ = std::make_unique<panel::gui::Screenshot>(widget, path, kProgram, [this, path](bool ok) {
      if (!ok) {
        fail("no picture of " + path);
        return;
      }
      std::printf("%s\n", path.c_str());
      std::fflush(stdout);
      // Later: the screenshot's own callback is still running.
      g_idle_add(
          [](gpointer self) -> gboolean {
            auto* t = static_cast<Shots*>(self);
            t->shot_.reset();
            if (GtkWindow* w = panel::gtkWindowOf(t->window_)) gtk_widget_hide(GTK_WIDGET(w));
            ++t->index_;
            t->next();
            return G_SOURCE_REMOVE;
          },
          this);
    });
  }

  void fail(const std::string& why) {
    say(why);
    status_ = 1;
    uiQuit();
  }

  std::string dir_;
  std::vector<Shot> shots_;
  std::size_t index_ = 0;
  Node* window_ = nullptr;
  std::unique_ptr<panel::gui::Screenshot> shot_;
  std::chrono::steady_clock::time_point deadline_;
  guint poll_ = 0;
  int status_ = 0;
};

// "DNS update" -> "dns-update"
std::string fileOf(std::string_view task) {
  std::string f = "panel-";
  for (char c : task) f += c == ' ' ? '-' : static_cast<char>(g_ascii_tolower(c));
  return f + ".png";
}

}  // namespace

int main(int argc, char** argv) {
  namespace gui = panel::gui;
  constexpr const char* kUsage = "usage: panel-screenshots [--look-up NAME] DIR";
  std::string lookUp = "localhost";
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--look-up") == 0 && i + 1 < argc && argv[i + 1][0] != '\0') {
      lookUp = argv[++i];
    } else if (dir.empty() && argv[i][0] != '-' && argv[i][0] != '\0') {
      dir = argv[i];
    } else {
      platform::stdlog::standard().writeLine(kUsage);
      return 2;
    }
  }
  if (dir.empty()) {
    platform::stdlog::standard().writeLine(kUsage);
    return 2;
  }

  gui::init();
  if (std::string err = gui::StartToolkit(); !err.empty()) {
    say(err);
    return 77;
  }
  panel::Watcher watcher;
  if (std::error_code ec = watcher.start()) {
    say("cannot read the host's links and addresses: " + ec.message());
    return 1;
  }
  panel::TaskWindows tasks;
  std::unique_ptr<panel::MainWindow> main;

  std::vector<Shot> shots;
  shots.push_back({"panel-main.png",
                   [&] {
                     main = std::make_unique<panel::MainWindow>(
                         watcher.state(), [&tasks](std::string_view task) { tasks.open(task); });
                     return main->node();
                   },
                   nullptr});
  for (std::string_view task : panel::kTasks) {
    if (task == "Debug") continue;
    Shot s{fileOf(task), [&tasks, task] { return tasks.open(task); }, nullptr};
    if (task == "Names") {
      s.open = [&tasks, lookUp] {
        Node* w = tasks.open("Names");
        // As a user asks: the name in the entry, then Enter.
        const std::vector<GtkWidget*> entries = widgetsOfType(w, GTK_TYPE_ENTRY);
        if (entries.size() != 1) return static_cast<Node*>(nullptr);
        gtk_entry_set_text(GTK_ENTRY(entries[0]), lookUp.c_str());
        g_signal_emit_by_name(entries[0], "activate");
        return w;
      };
      s.ready = everyTableHasRows;
    } else if (task == "SSH") {
      s.ready = everyTableHasRows;
    }
    shots.push_back(std::move(s));
  }
  shots.push_back({fileOf("Debug"), [&tasks] { return tasks.open("Debug"); }, nullptr});

  // The main window follows the host, as in the panel.
  watcher.onChange([&main](const panel::HostState& now, const panel::Change&) {
    if (main) main->update(now);
  });
  Shots run(dir, std::move(shots));
  return run.run();
}
