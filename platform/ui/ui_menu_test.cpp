// Menus and menubars over a real GTK in a real X server (each case beside its own Xvfb, without a
// window manager): the menubar each window shows, read back from GTK's widget tree and its
// accessible objects, and the items chosen by real X input (F10, mnemonics, arrow keys, Enter,
// clicks).
//
// libui fixes the menus once a window with a menubar exists, so every case makes its own menus and
// ends with uiUninit (which frees them) and a fresh uiInit.
#include <atk/atk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace platform::ui::testing;
using namespace std::chrono_literals;

// ---- Reading GTK's menus ----------------------------------------------------------------------

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

GtkWidget* menubarOf(uiWindow* w) {
  return findWidget(widgetOf(w), GTK_TYPE_MENU_BAR);
}

// The menubar's n-th menu title, and the items of its menu.
GtkWidget* title(uiWindow* w, std::size_t n) {
  return children(menubarOf(w)).at(n);
}
std::vector<GtkWidget*> items(uiWindow* w, std::size_t n) {
  return children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(title(w, n))));
}
GtkWidget* submenu(uiWindow* w, std::size_t n) {
  return gtk_menu_item_get_submenu(GTK_MENU_ITEM(title(w, n)));
}

std::string accessibleName(GtkWidget* w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w));
  return name != nullptr ? name : "";
}

std::string label(GtkWidget* item) {
  const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
  return text != nullptr ? text : "";
}

bool active(GtkWidget* item) {
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != FALSE;
}

// ---- The fixture --------------------------------------------------------------------------

// What an item's callback was given.
struct Click {
  uiMenuItem* item;
  uiWindow* window;
};

struct Clicks {
  std::vector<Click> seen;
  static void record(uiMenuItem* item, uiWindow* window, void* data) {
    static_cast<Clicks*>(data)->seen.push_back({item, window});
  }
};

class Menus : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    logged_.takeAll();
    uiMainSteps();
  }
  void TearDown() override {
    for (uiWindow* w : windows_) uiControlDestroy(uiControl(w));
    windows_.clear();
    // Frees the menus, so the next case may make its own.
    if (!IsSkipped()) {
      uiUninit();
      uiInitOptions options{};
      const char* err = uiInit(&options);
      EXPECT_EQ(err, nullptr) << err;
      if (err != nullptr) uiFreeInitError(err);
    }
    for (const GLibMessages::Message& m : logged_.takeAll())
      ADD_FAILURE() << m.domain << ": " << m.text;
  }
  std::vector<std::string> takeMisuses() { return logged_.takeMisuses(); }

  // A window of the case, destroyed by TearDown; shown, and on the screen when this returns true.
  uiWindow* window(const char* name, bool menubar) {
    uiWindow* w = uiNewWindow(name, 320, 200, menubar ? 1 : 0);
    // Side by side: without a window manager, windows would all open at the top left, one over
    // the other, and a click meant for one would reach the one on top.
    gtk_window_move(GTK_WINDOW(widgetOf(w)), 340 * static_cast<int>(windows_.size()), 0);
    windows_.push_back(w);
    uiWindowSetChild(w, uiControl(uiNewLabel(name)));
    return w;
  }
  [[nodiscard]] bool showAll() {
    for (uiWindow* w : windows_) uiControlShow(uiControl(w));
    for (uiWindow* w : windows_)
      if (!waitShown(gtk_bin_get_child(GTK_BIN(widgetOf(w))))) return false;
    runPending();
    return true;
  }
  void forget(uiWindow* w) { std::erase(windows_, w); }

 private:
  GLibMessages logged_;
  std::vector<uiWindow*> windows_;
};

// F10 with w focused opens its first menu; true once it shows.
[[nodiscard]] bool pressF10(uiWindow* w) {
  return Xdotool().focus(widgetOf(w)).then({"key", "F10"}).run() &&
         runUntil([&] { return gtk_widget_get_mapped(submenu(w, 0)) != FALSE; });
}

// Presses `key` in the open menu until `target` is its selected item (at most 10 times).
[[nodiscard]] bool selectWith(const char* key, GtkWidget* menu, GtkWidget* target) {
  for (int i = 0; i < 10; ++i) {
    if (gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == target) return true;
    GtkWidget* before = gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu));
    if (!Xdotool().then({"key", key}).run()) return false;
    if (!runUntil([&] { return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) != before; }))
      return false;
  }
  return gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == target;
}

// ---- The menubar, as GTK shows it ---------------------------------------------------------

// libui's own names show as they are, underscores included; the extensions' ...WithMnemonic
// read a mnemonic, as the built-in items do.
TEST_F(Menus, EveryWindowWithAMenubarShowsEveryMenu) {
  uiMenu* file = uiNewMenuWithMnemonic("_File");
  uiMenuAppendItemWithMnemonic(file, "_Open");
  uiMenuAppendCheckItemWithMnemonic(file, "_Wrap lines");
  uiMenuAppendSeparator(file);
  uiMenuAppendItemWithMnemonic(file, "Plain__name");
  uiMenuAppendItem(file, "libui_item");
  uiMenuAppendCheckItem(file, "libui_check");
  uiMenuAppendQuitItem(file);
  uiMenu* edit = uiNewMenu("_Edit");
  uiMenuAppendPreferencesItem(edit);
  uiMenu* help = uiNewMenuWithMnemonic("Help");
  uiMenuAppendAboutItem(help);
  ASSERT_TRUE(takeMisuses().empty());

  uiWindow* a = window("A", true);
  uiWindow* b = window("B", true);
  uiWindow* plain = window("Plain", false);
  ASSERT_TRUE(showAll());

  struct Item {
    GType type;
    const char* label;       // as GTK keeps it, mnemonic marks and all
    const char* accessible;  // the name assistive technologies read
    bool mnemonic;           // GTK reads '_' in the label as a marker
  };
  const std::vector<std::vector<Item>> expected = {
      {{GTK_TYPE_MENU_ITEM, "_Open", "Open", true},
       {GTK_TYPE_CHECK_MENU_ITEM, "_Wrap lines", "Wrap lines", true},
       {GTK_TYPE_SEPARATOR_MENU_ITEM, nullptr, nullptr, false},
       {GTK_TYPE_MENU_ITEM, "Plain__name", "Plain_name", true},
       {GTK_TYPE_MENU_ITEM, "libui_item", "libui_item", false},
       {GTK_TYPE_CHECK_MENU_ITEM, "libui_check", "libui_check", false},
       {GTK_TYPE_SEPARATOR_MENU_ITEM, nullptr, nullptr, false},  // libui's, before Quit
       {GTK_TYPE_MENU_ITEM, "_Quit", "Quit", true}},
      {{GTK_TYPE_MENU_ITEM, "_Preferences...", "Preferences...", true}},
      {{GTK_TYPE_MENU_ITEM, "_About", "About", true}},
  };
  const struct {
    const char* label;
    const char* accessible;
    bool mnemonic;
  } titles[] = {{"_File", "File", true}, {"_Edit", "_Edit", false}, {"Help", "Help", true}};
  for (uiWindow* w : {a, b}) {
    SCOPED_TRACE(w == a ? "window A" : "window B");
    // The window holds a box: the menubar on top, then the holder of its child.
    GtkWidget* column = gtk_bin_get_child(GTK_BIN(widgetOf(w)));
    ASSERT_TRUE(GTK_IS_BOX(column));
    const std::vector<GtkWidget*> parts = children(column);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], menubarOf(w));
    ASSERT_EQ(children(parts[1]).size(), 1u);
    EXPECT_TRUE(GTK_IS_LABEL(children(parts[1])[0]));
    ASSERT_EQ(children(menubarOf(w)).size(), 3u);
    for (std::size_t m = 0; m < 3; ++m) {
      SCOPED_TRACE(titles[m].accessible);
      EXPECT_EQ(label(title(w, m)), titles[m].label);
      EXPECT_EQ(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(title(w, m))) != FALSE,
                titles[m].mnemonic);
      EXPECT_EQ(accessibleName(title(w, m)), titles[m].accessible);
      const std::vector<GtkWidget*> shown = items(w, m);
      ASSERT_EQ(shown.size(), expected[m].size());
      for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(G_OBJECT_TYPE(shown[i]), expected[m][i].type) << G_OBJECT_TYPE_NAME(shown[i]);
        if (expected[m][i].label == nullptr) continue;
        EXPECT_EQ(label(shown[i]), expected[m][i].label);
        EXPECT_EQ(accessibleName(shown[i]), expected[m][i].accessible);
        EXPECT_EQ(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(shown[i])) != FALSE,
                  expected[m][i].mnemonic);
      }
    }
  }
  // Each window has widgets of its own.
  EXPECT_NE(items(a, 0)[0], items(b, 0)[0]);
  // A window without a menubar is as it always was: its holder straight inside.
  EXPECT_EQ(menubarOf(plain), nullptr);
  EXPECT_TRUE(GTK_IS_BOX(gtk_bin_get_child(GTK_BIN(widgetOf(plain)))));
  EXPECT_EQ(children(gtk_bin_get_child(GTK_BIN(widgetOf(plain)))).size(), 1u);
  EXPECT_TRUE(GTK_IS_LABEL(children(gtk_bin_get_child(GTK_BIN(widgetOf(plain)))).at(0)));

  // The content size leaves the menubar out, before and after a resize.
  const int bar = gtk_widget_get_allocated_height(menubarOf(a));
  ASSERT_GT(bar, 1);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(runUntil([&] {
    uiWindowContentSize(a, &width, &height);
    return width == 320 && height == 200;
  })) << width
      << "x" << height;
  EXPECT_EQ(gtk_widget_get_allocated_height(widgetOf(a)), 200 + bar);
  uiWindowSetContentSize(a, 400, 260);
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_allocated_height(widgetOf(a)) == 260 + bar; }));
  uiWindowContentSize(a, &width, &height);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 260);
  uiWindowContentSize(plain, &width, &height);
  EXPECT_EQ(height, 200);

  // The menus are fixed now.
  EXPECT_EQ(uiNewMenu("Late"), nullptr);
  EXPECT_EQ(uiMenuAppendItem(file, "Late"), nullptr);
  uiMenuAppendSeparator(file);
  EXPECT_EQ(takeMisuses().size(), 3u);
  EXPECT_EQ(items(a, 0).size(), expected[0].size());
}

// ---- Choosing items by real input ---------------------------------------------------------

TEST_F(Menus, ChosenItemsCallBackWithTheirWindow) {
  uiMenu* file = uiNewMenuWithMnemonic("_File");
  uiMenuItem* open = uiMenuAppendItemWithMnemonic(file, "_Open");
  uiMenuItem* wrap = uiMenuAppendCheckItemWithMnemonic(file, "_Wrap lines");
  // libui's own names: "_Edit" and "_Copy" show their underscores, and Alt+E opens nothing.
  uiMenu* edit = uiNewMenu("_Edit");
  uiMenuItem* copy = uiMenuAppendItem(edit, "_Copy");
  uiMenuItem* paste = uiMenuAppendItem(edit, "_Paste");
  Clicks clicks;
  for (uiMenuItem* item : {open, wrap, copy, paste})
    uiMenuItemOnClicked(item, Clicks::record, &clicks);
  uiWindow* a = window("A", true);
  uiWindow* b = window("B", true);
  ASSERT_TRUE(showAll());

  // F10, then Down to Open, then Enter: in window A.
  ASSERT_TRUE(pressF10(a));
  ASSERT_TRUE(selectWith("Down", submenu(a, 0), items(a, 0)[0]));
  ASSERT_TRUE(Xdotool().then({"key", "Return"}).run());
  ASSERT_TRUE(runUntil([&] { return clicks.seen.size() == 1; }));
  EXPECT_EQ(clicks.seen[0].item, open);
  EXPECT_EQ(clicks.seen[0].window, a);
  ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(submenu(a, 0)); }));

  // Clicks on Edit, then Paste: in window B.
  ASSERT_TRUE(Xdotool().focus(widgetOf(b)).moveTo(title(b, 1)).click(1).run());
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(items(b, 1)[1]) != FALSE; }));
  ASSERT_TRUE(Xdotool().moveTo(items(b, 1)[1]).click(1).run());
  ASSERT_TRUE(runUntil([&] { return clicks.seen.size() == 2; }));
  EXPECT_EQ(clicks.seen[1].item, paste);
  EXPECT_EQ(clicks.seen[1].window, b);
  ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(submenu(b, 1)); }));

  // A name without a mnemonic answers no Alt key.
  ASSERT_TRUE(Xdotool().focus(widgetOf(a)).then({"key", "alt+e"}).run());
  runFor(200ms);
  EXPECT_FALSE(gtk_widget_get_mapped(submenu(a, 1))) << "Alt+E opened \"_Edit\"";

  // Mnemonics: Alt+F opens File, W chooses Wrap lines, which checks itself in every window.
  EXPECT_EQ(uiMenuItemChecked(wrap), 0);
  ASSERT_TRUE(Xdotool().focus(widgetOf(a)).then({"key", "alt+f"}).run());
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(submenu(a, 0)) != FALSE; }));
  ASSERT_TRUE(Xdotool().then({"key", "w"}).run());
  ASSERT_TRUE(runUntil([&] { return clicks.seen.size() == 3; }));
  EXPECT_EQ(clicks.seen[2].item, wrap);
  EXPECT_EQ(clicks.seen[2].window, a);
  EXPECT_EQ(uiMenuItemChecked(wrap), 1);
  EXPECT_TRUE(active(items(a, 0)[1]));
  EXPECT_TRUE(active(items(b, 0)[1]));
  // And again, from B's menubar: unchecked everywhere.
  ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(submenu(a, 0)); }));
  ASSERT_TRUE(Xdotool().focus(widgetOf(b)).then({"key", "alt+f"}).run());
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(submenu(b, 0)) != FALSE; }));
  ASSERT_TRUE(Xdotool().then({"key", "w"}).run());
  ASSERT_TRUE(runUntil([&] { return clicks.seen.size() == 4; }));
  EXPECT_EQ(clicks.seen[3].window, b);
  EXPECT_EQ(uiMenuItemChecked(wrap), 0);
  EXPECT_FALSE(active(items(a, 0)[1]));
  EXPECT_FALSE(active(items(b, 0)[1]));

  // Setting it from code changes every window's item, and calls nothing.
  uiMenuItemSetChecked(wrap, 1);
  EXPECT_EQ(uiMenuItemChecked(wrap), 1);
  EXPECT_TRUE(active(items(a, 0)[1]));
  EXPECT_TRUE(active(items(b, 0)[1]));
  runPending();
  EXPECT_EQ(clicks.seen.size(), 4u);
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Menus, DisabledItemsAreInsensitiveInEveryWindow) {
  uiMenu* file = uiNewMenu("_File");
  uiMenuItem* first = uiMenuAppendItem(file, "_First");
  uiMenuItem* second = uiMenuAppendItem(file, "_Second");
  Clicks clicks;
  uiMenuItemOnClicked(first, Clicks::record, &clicks);
  uiMenuItemOnClicked(second, Clicks::record, &clicks);
  uiMenuItemDisable(first);  // before the windows: they start so
  uiWindow* a = window("A", true);
  uiWindow* b = window("B", true);
  ASSERT_TRUE(showAll());
  for (uiWindow* w : {a, b}) {
    EXPECT_FALSE(gtk_widget_get_sensitive(items(w, 0)[0]));
    EXPECT_TRUE(gtk_widget_get_sensitive(items(w, 0)[1]));
  }
  // A click on the disabled item does nothing; the next one on Second is the only call.
  ASSERT_TRUE(Xdotool().focus(widgetOf(a)).moveTo(title(a, 0)).click(1).run());
  ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(items(a, 0)[0]) != FALSE; }));
  ASSERT_TRUE(Xdotool().moveTo(items(a, 0)[0]).click(1).moveTo(items(a, 0)[1]).click(1).run());
  ASSERT_TRUE(runUntil([&] { return !clicks.seen.empty(); }));
  runPending();
  ASSERT_EQ(clicks.seen.size(), 1u);
  EXPECT_EQ(clicks.seen[0].item, second);

  uiMenuItemEnable(first);
  uiMenuItemDisable(second);
  for (uiWindow* w : {a, b}) {
    EXPECT_TRUE(gtk_widget_get_sensitive(items(w, 0)[0]));
    EXPECT_FALSE(gtk_widget_get_sensitive(items(w, 0)[1]));
  }
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Quit -----------------------------------------------------------------------------------

TEST_F(Menus, QuitAsksShouldQuitAndQuitsWhenAllowed) {
  uiMenu* file = uiNewMenu("_File");
  uiMenuAppendItem(file, "_Open");
  uiMenuItem* quit = uiMenuAppendQuitItem(file);
  ASSERT_NE(quit, nullptr);
  uiMenuItemOnClicked(quit, Clicks::record, nullptr);  // refused: Quit asks uiOnShouldQuit
  EXPECT_EQ(takeMisuses().size(), 1u);
  uiWindow* a = window("A", true);
  ASSERT_TRUE(showAll());
  GtkWidget* quitItem = items(a, 0).back();
  ASSERT_EQ(label(quitItem), "_Quit");

  struct Asked {
    int calls = 0;
    int answer = 0;
  } asked;
  struct Case {
    const char* name;
    bool handler;
    int answer;
    bool quits;
  };
  const Case cases[] = {
      {"no handler: nothing happens", false, 0, false},
      {"the handler says no", true, 0, false},
      {"the handler says yes", true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uiMainSteps();
    if (c.handler) {
      asked.answer = c.answer;
      uiOnShouldQuit(
          [](void* data) {
            auto* seen = static_cast<Asked*>(data);
            ++seen->calls;
            return seen->answer;
          },
          &asked);
    } else {
      uiOnShouldQuit(nullptr, nullptr);
    }
    const int callsBefore = asked.calls;
    // F10, then Up: the menu wraps round to its last item, Quit.
    ASSERT_TRUE(pressF10(a));
    ASSERT_TRUE(selectWith("Up", submenu(a, 0), quitItem));
    bool activated = false;
    const gulong probe = g_signal_connect_after(
        quitItem, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer d) { *static_cast<bool*>(d) = true; }), &activated);
    ASSERT_TRUE(Xdotool().then({"key", "Return"}).run());
    ASSERT_TRUE(runUntil([&] { return activated; }));
    g_signal_handler_disconnect(quitItem, probe);
    EXPECT_EQ(asked.calls, callsBefore + (c.handler ? 1 : 0));
    // uiMainStep says whether uiQuit was called.
    EXPECT_EQ(uiMainStep(0), c.quits ? 0 : 1);
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(submenu(a, 0)); }));
  }
  uiMainSteps();
  EXPECT_TRUE(takeMisuses().empty());
}

// ---- Lifetimes and misuse -----------------------------------------------------------------

TEST_F(Menus, AWindowThatGoesTakesOnlyItsOwnItems) {
  uiMenu* file = uiNewMenu("_File");
  uiMenuItem* wrap = uiMenuAppendCheckItem(file, "_Wrap");
  uiWindow* a = window("A", true);
  uiWindow* b = window("B", true);
  ASSERT_TRUE(showAll());
  GtkWidget* kept = items(b, 0)[0];
  // Even with its menu open (GTK would complain of a menubar closing outside its window).
  ASSERT_TRUE(pressF10(a));
  forget(a);
  uiControlDestroy(uiControl(a));
  runPending();
  // The item reaches the window that is left, and nothing of the one that went.
  uiMenuItemSetChecked(wrap, 1);
  uiMenuItemDisable(wrap);
  EXPECT_TRUE(active(kept));
  EXPECT_FALSE(gtk_widget_get_sensitive(kept));
  // uiUninit keeps the menus while a window shows them.
  uiUninit();
  EXPECT_EQ(takeMisuses().size(), 1u);
  uiInitOptions options{};
  const char* err = uiInit(&options);
  ASSERT_EQ(err, nullptr) << err;
  uiMenuItemSetChecked(wrap, 0);
  EXPECT_FALSE(active(kept));
  EXPECT_TRUE(takeMisuses().empty());
}

TEST_F(Menus, MisuseIsReportedAndIgnored) {
  uiMenu* file = uiNewMenu("_File");
  uiMenuItem* plain = uiMenuAppendItem(file, "_Plain");
  ASSERT_NE(uiMenuAppendQuitItem(file), nullptr);
  ASSERT_NE(uiMenuAppendPreferencesItem(file), nullptr);
  ASSERT_NE(uiMenuAppendAboutItem(file), nullptr);
  ASSERT_TRUE(takeMisuses().empty());
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* function;
  };
  const std::vector<Case> cases = {
      {"a second Quit", [&] { EXPECT_EQ(uiMenuAppendQuitItem(file), nullptr); },
       "uiMenuAppendQuitItem"},
      {"a second Preferences", [&] { EXPECT_EQ(uiMenuAppendPreferencesItem(file), nullptr); },
       "uiMenuAppendPreferencesItem"},
      {"a second About", [&] { EXPECT_EQ(uiMenuAppendAboutItem(file), nullptr); },
       "uiMenuAppendAboutItem"},
      {"an item of no menu", [] { EXPECT_EQ(uiMenuAppendItem(nullptr, "x"), nullptr); },
       "uiMenuAppendItem"},
      {"a separator of no menu", [] { uiMenuAppendSeparator(nullptr); }, "uiMenuAppendSeparator"},
      {"no item to enable", [] { uiMenuItemEnable(nullptr); }, "uiMenuItemEnable"},
      {"the state of a plain item", [&] { EXPECT_EQ(uiMenuItemChecked(plain), 0); },
       "uiMenuItemChecked"},
      {"checking a plain item", [&] { uiMenuItemSetChecked(plain, 1); }, "uiMenuItemSetChecked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act();
    const std::vector<std::string> misuses = takeMisuses();
    ASSERT_EQ(misuses.size(), 1u);
    EXPECT_EQ(misuses[0].rfind(std::string(c.function) + ": ", 0), 0u) << misuses[0];
  }
  uiWindow* a = window("A", true);
  EXPECT_EQ(items(a, 0).size(), 5u);  // Plain, the separator, Quit, Preferences, About
}

}  // namespace
