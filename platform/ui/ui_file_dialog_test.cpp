// File dialogs over a real GTK in a real X server (each case beside its own Xvfb, without a window
// manager), answered by real X input: a path typed into the dialog's location entry (Ctrl+L,
// the path, Enter), Escape, and the question before a file is replaced.
//
// The dialog runs a loop of its own until it is answered, so the input comes from timers that run
// inside that loop, one per step, each waiting for what it answers to be on the screen.
//
// Paths are typed relative to the folder the dialogs start in (the current folder, a private one):
// the location entry lists every folder a typed path passes through, and GTK 3.24 loses the texts
// of entries that go from such a list while it shows (as they do in /tmp, busy with other
// programs), which LeakSanitizer would report.
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;

// ---- The dialogs on the screen --------------------------------------------------------------

// Whether GTK has drawn w since it was mapped: the X server then shows it (X refuses the focus
// to a window not yet viewable, and GTK draws a window once the server exposes it).
bool drawn(GtkWidget* w) {
  static const char* const kKey = "ui-file-dialog-test-drawn";
  if (g_object_get_data(G_OBJECT(w), kKey) == nullptr) {
    g_object_set_data(G_OBJECT(w), kKey, GINT_TO_POINTER(1));
    g_signal_connect_after(w, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer) {
                             g_object_set_data(G_OBJECT(widget), kKey, GINT_TO_POINTER(2));
                             return FALSE;
                           }),
                           nullptr);
    gtk_widget_queue_draw(w);  // it may have been drawn already
  }
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), kKey)) == 2;
}

// The toplevels on the screen, drawn.
std::vector<GtkWidget*> mappedToplevels() {
  std::vector<GtkWidget*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    auto* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(w) && drawn(w)) out.push_back(w);
  }
  g_list_free(all);
  return out;
}

// Cancels every dialog still showing, so that a case whose input went wrong ends instead of
// waiting for an answer that never comes.
void cancelDialogs() {
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next)
    if (GTK_IS_DIALOG(l->data)) gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
  g_list_free(all);
}

GtkWidget* fileChooser() {
  for (GtkWidget* w : mappedToplevels())
    if (GTK_IS_FILE_CHOOSER_DIALOG(w)) return w;
  return nullptr;
}

// GTK's question before a file is replaced: a message dialog over the file chooser.
GtkWidget* replaceQuestion() {
  GtkWidget* chooser = fileChooser();
  for (GtkWidget* w : mappedToplevels())
    if (GTK_IS_MESSAGE_DIALOG(w) && chooser != nullptr &&
        gtk_window_get_transient_for(GTK_WINDOW(w)) == GTK_WINDOW(chooser))
      return w;
  return nullptr;
}

// One answer to a dialog: once `ready` gives a window, `act` runs xdotool at it. Each step is a
// timer of its own, so that a step can still run while an earlier one waits inside a nested
// dialog's loop (GTK asks about replacing a file from within the Enter that chose it). A step
// that has not run when it goes takes its timer with it.
struct Step {
  std::function<GtkWidget*()> ready;
  std::function<bool(GtkWidget*)> act;
  bool done = false;
  bool ok = false;
  int ticks = 0;
  guint source = 0;

  Step() = default;
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  ~Step() {
    if (source != 0) g_source_remove(source);
  }
};

void schedule(Step& step) {
  step.source = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Step*>(data);
        if (++s->ticks > 1000) {  // 20 s: given up (the case then fails on done)
          s->source = 0;
          cancelDialogs();
          return G_SOURCE_REMOVE;
        }
        GtkWidget* w = s->ready();
        if (w == nullptr) return G_SOURCE_CONTINUE;
        s->source = 0;
        s->done = true;
        s->ok = s->act(w);
        if (!s->ok) cancelDialogs();
        return G_SOURCE_REMOVE;
      },
      &step);
}

// Ctrl+L, then the path, then Enter, in the file chooser w; true once the dialog answered (or
// `answered` holds: GTK asked about replacing a file).
//
// GTK's save dialog passes over an Enter that comes just after the typing (its name entry is still
// busy with the text), as a user who is quick sees: Enter is pressed again until the dialog
// answers, as the user would.
bool typePath(
    GtkWidget* w, const std::string& path,
    const std::function<bool()>& answered = [] { return false; }) {
  bool responded = false;
  // After GTK's own handler, which stops the signal when the dialog does not answer yet.
  const gulong probe = g_signal_connect(
      w, "response",
      G_CALLBACK(+[](GtkDialog*, gint, gpointer data) { *static_cast<bool*>(data) = true; }),
      &responded);
  // xdotool's type takes every word after it as text: the keys around it are runs of their own.
  bool ok = Xdotool().focus(w).then({"key", "ctrl+l"}).run() && Xdotool().type(path, 20).run();
  for (int tries = 0; ok && tries < 20 && !responded && !answered(); ++tries) {
    ok = Xdotool().then({"key", "Return"}).run();
    (void)runUntil([&] { return responded || answered(); }, std::chrono::seconds(1));
  }
  g_signal_handler_disconnect(w, probe);
  return ok && (responded || answered());
}

bool press(GtkWidget* w, const char* key) {
  return Xdotool().focus(w).then({"key", key}).run();
}

std::optional<std::string> take(char* path) {
  if (path == nullptr) return std::nullopt;
  std::string s = path;
  uiFreeText(path);
  return s;
}

// ---- The fixture: a folder of files to choose from ----------------------------------------

class FileDialogs : public ToolkitTest {
 protected:
  static void SetUpTestSuite() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("ui-file-dialog-XXXXXX", &error);
    ASSERT_NE(dir, nullptr) << error->message;
    root_ = dir;
    g_free(dir);
    // GTK keeps recent files, bookmarks and settings in the user's folders: here, in ours.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const std::string home = root_ + "/" + name;
      g_mkdir(home.c_str(), 0700);
      g_setenv(name, home.c_str(), TRUE);
    }
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    files_ = root_ + "/files";
    g_mkdir(files_.c_str(), 0700);
    g_mkdir((files_ + "/docs").c_str(), 0700);
    ASSERT_TRUE(g_file_set_contents((files_ + "/existing.txt").c_str(), "old", -1, nullptr));
    // Dialogs start in the current folder.
    gchar* here = g_get_current_dir();
    startedIn_ = here;
    g_free(here);
    ASSERT_EQ(g_chdir(files_.c_str()), 0);
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(g_chdir(startedIn_.c_str()), 0);
    gchar* argv[] = {const_cast<gchar*>("rm"), const_cast<gchar*>("-rf"), root_.data(), nullptr};
    g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr);
  }
  void SetUp() override {
    ToolkitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logged_.takeAll();
  }
  void TearDown() override {
    EXPECT_EQ(fileChooser(), nullptr);  // gone once answered
    for (const GLibMessages::Message& m : logged_.takeAll())
      ADD_FAILURE() << m.domain << ": " << m.text;
  }
  std::vector<std::string> takeMisuses() { return logged_.takeMisuses(); }

  static std::string root_;
  static std::string files_;
  static std::string startedIn_;

 private:
  GLibMessages logged_;
};

std::string FileDialogs::root_;
std::string FileDialogs::files_;
std::string FileDialogs::startedIn_;

// ---- Cases --------------------------------------------------------------------------------

TEST_F(FileDialogs, ATypedPathComesBackAndEscapeGivesNull) {
  struct Case {
    const char* name;
    char* (*dialog)(uiWindow*);
    GtkFileChooserAction action;
    const char* typed;  // in the folder of files, where the dialog starts; null: Escape
    const char* expected;
  };
  const Case cases[] = {
      {"open a file", uiOpenFile, GTK_FILE_CHOOSER_ACTION_OPEN, "existing.txt", "existing.txt"},
      {"open, escaped", uiOpenFile, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr},
      {"open a folder", uiOpenFolder, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "docs", "docs"},
      {"open a folder, escaped", uiOpenFolder, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
       nullptr},
      {"save a new file", uiSaveFile, GTK_FILE_CHOOSER_ACTION_SAVE, "written.txt", "written.txt"},
      {"save, escaped", uiSaveFile, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool withParent : {false, true}) {
      SCOPED_TRACE(withParent ? "over a window" : "alone");
      uiWindow* parent = nullptr;
      if (withParent) {
        parent = uiNewWindow("Owner", 300, 200, 0);
        uiControlShow(uiControl(parent));
      }
      struct Seen {
        GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
        bool modal = false;
        bool overwriteConfirmation = false;
        GtkWindow* parent = nullptr;
      } seen;
      Step step;
      step.ready = fileChooser;
      step.act = [&](GtkWidget* w) {
        seen.action = gtk_file_chooser_get_action(GTK_FILE_CHOOSER(w));
        seen.modal = gtk_window_get_modal(GTK_WINDOW(w)) != FALSE;
        seen.overwriteConfirmation =
            gtk_file_chooser_get_do_overwrite_confirmation(GTK_FILE_CHOOSER(w)) != FALSE;
        seen.parent = gtk_window_get_transient_for(GTK_WINDOW(w));
        if (c.typed == nullptr) return press(w, "Escape");
        return typePath(w, c.typed);
      };
      schedule(step);
      const std::optional<std::string> chosen = take(c.dialog(parent));
      ASSERT_TRUE(step.done);
      EXPECT_TRUE(step.ok);
      EXPECT_EQ(seen.action, c.action);
      EXPECT_TRUE(seen.modal);
      EXPECT_TRUE(seen.overwriteConfirmation);
      EXPECT_EQ(seen.parent, parent != nullptr ? GTK_WINDOW(widgetOf(parent)) : nullptr);
      if (c.expected == nullptr) {
        EXPECT_EQ(chosen, std::nullopt);
      } else {
        EXPECT_EQ(chosen, files_ + "/" + c.expected);
      }
      if (parent != nullptr) uiControlDestroy(uiControl(parent));
    }
  }
  // Choosing a name to save under makes no file.
  EXPECT_FALSE(g_file_test((files_ + "/written.txt").c_str(), G_FILE_TEST_EXISTS));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(FileDialogs, SavingOverAFileAsksFirst) {
  const std::string existing = files_ + "/existing.txt";
  struct Case {
    const char* name;
    const char* answer;  // to the question
    bool replaced;
  };
  const Case cases[] = {
      {"replace", "Return", true},  // Replace is the question's default
      {"keep it", "Escape", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string question;
    Step answer;
    Step choose;
    choose.ready = fileChooser;
    choose.act = [&](GtkWidget* w) {
      return typePath(w, "existing.txt", [&] { return answer.done; });
    };
    answer.ready = replaceQuestion;
    answer.act = [&](GtkWidget* w) {
      question = readMessageDialog(w).text;
      return press(w, c.answer);
    };
    // Not replaced: back in the file chooser, which Escape then closes.
    Step close;
    close.ready = [&]() -> GtkWidget* {
      return answer.done && replaceQuestion() == nullptr ? fileChooser() : nullptr;
    };
    close.act = [](GtkWidget* w) { return press(w, "Escape"); };
    schedule(choose);
    schedule(answer);
    if (!c.replaced) schedule(close);
    const std::optional<std::string> chosen = take(uiSaveFile(nullptr));
    ASSERT_TRUE(choose.done && answer.done);
    EXPECT_TRUE(choose.ok && answer.ok);
    EXPECT_NE(question.find("existing.txt"), std::string::npos) << question;
    if (c.replaced) {
      EXPECT_EQ(chosen, existing);
    } else {
      ASSERT_TRUE(close.done);
      EXPECT_TRUE(close.ok);
      EXPECT_EQ(chosen, std::nullopt);
    }
    // The dialog only names the file: it is the program's to write.
    gchar* contents = nullptr;
    ASSERT_TRUE(g_file_get_contents(existing.c_str(), &contents, nullptr, nullptr));
    EXPECT_STREQ(contents, "old");
    g_free(contents);
  }
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(FileDialogs, ADialogWhoseParentGoesGivesNull) {
  uiWindow* parent = uiNewWindow("Owner", 300, 200, 0);
  uiControlShow(uiControl(parent));
  Step step;
  step.ready = fileChooser;
  step.act = [&](GtkWidget*) {
    uiControlDestroy(uiControl(parent));  // takes the dialog with it
    parent = nullptr;
    return true;
  };
  // Were the dialog to outlive its parent, it would wait for an answer: this one, which fails.
  bool outlived = false;
  Step stray;
  stray.ready = [&]() -> GtkWidget* { return step.done ? fileChooser() : nullptr; };
  stray.act = [&](GtkWidget*) {
    outlived = true;
    return false;  // cancels it
  };
  schedule(step);
  schedule(stray);
  EXPECT_EQ(take(uiOpenFile(parent)), std::nullopt);
  EXPECT_TRUE(step.done);
  EXPECT_FALSE(outlived);
  EXPECT_EQ(parent, nullptr);
  // Misuse: a parent that is not a window.
  uiLabel* label = uiNewLabel("not a window");
  EXPECT_EQ(uiSaveFile(reinterpret_cast<uiWindow*>(label)), nullptr);
  EXPECT_EQ(takeMisuses().size(), 1u);
  uiControlDestroy(uiControl(label));
}

}  // namespace
