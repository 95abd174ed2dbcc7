// Menus: the program's list of menus and items, and the GTK widgets each window's menubar shows
// them with.
//
//   - A uiMenu and a uiMenuItem are records of their own; each window made with a menubar gets
//     GTK widgets of its own for all of them (a GtkMenuItem with a GtkMenu per menu, a
//     GtkMenuItem, GtkCheckMenuItem or GtkSeparatorMenuItem per item). An item keeps its widgets
//     ("instances"), each with its window, and forgets one when GTK destroys it with its window.
//   - State lives in the record and is copied to every instance: enabled, checked. Choosing a
//     check item toggles its widget (GTK's own activation does) and the record follows; the other
//     windows' widgets are set to match with our handler blocked, as gtk_check_menu_item_set_active
//     activates the item.
//   - Names go to GTK through setLabelText (control.h): libui's own functions show an underscore as
//     it is, the extension's ...WithMnemonic read it as a mnemonic's marker, as the built-in Quit,
//     Preferences and About items do; GTK's accessible name of an item is its label's text.
//   - The first window with a menubar fixes the menus (libui's rule); uiUninit frees them once no
//     window shows them.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/menus.h>
#include <panel-platform/ui/toolkit.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <new>
#include <vector>

namespace ui = platform::ui::internal;

namespace {

enum class ItemKind { Plain, Check, Quit, Preferences, About, Separator };

// One item's widget in one window's menubar.
struct Instance {
  uiMenuItem* item;
  uiWindow* window;
  GtkWidget* widget;
  gulong activateHandler;
};

}  // namespace

struct uiMenuItem {
  ItemKind kind;
  char* name;     // g_strdup; null for a separator
  bool mnemonic;  // name reads '_' as a mnemonic's marker
  bool disabled;
  bool checked;
  void (*onClicked)(uiMenuItem*, uiWindow*, void*);
  void* onClickedData;
  std::vector<Instance*> instances;
};

struct uiMenu {
  char* name;  // g_strdup
  bool mnemonic;
  std::vector<uiMenuItem*> items;
};

namespace {

struct Menus {
  std::vector<uiMenu*> menus;
  bool fixed = false;  // a window with a menubar was made
  bool hasQuit = false;
  bool hasPreferences = false;
  bool hasAbout = false;
};

// Never destroyed: windows may outlive static destructors' order.
Menus& all() {
  static Menus* menus = new Menus;
  return *menus;
}

// Whether menus may change now; reported as `function`'s misuse when not.
bool mayChange(const char* function) {
  if (!ui::mayCreate(function)) return false;
  if (all().fixed) {
    ui::misuse(function,
               "the menus are fixed once a window with a menubar exists: make them before it");
    return false;
  }
  return true;
}

bool isMenu(uiMenu* m, const char* function) {
  if (m == nullptr) {
    ui::misuse(function, "NULL menu");
    return false;
  }
  return true;
}

bool isItem(uiMenuItem* m, const char* function) {
  if (m == nullptr) {
    ui::misuse(function, "NULL menu item");
    return false;
  }
  if (!ui::onToolkitThread()) {
    ui::misuse(function, "called from a thread other than the one that called uiInit");
    return false;
  }
  return true;
}

uiMenuItem* append(uiMenu* m, ItemKind kind, const char* name, bool mnemonic,
                   const char* function) {
  if (!mayChange(function) || !isMenu(m, function)) return nullptr;
  auto* item = new (std::nothrow) uiMenuItem{};
  if (item == nullptr) {
    ui::misuse(function, "out of memory");
    return nullptr;
  }
  item->kind = kind;
  item->name = kind == ItemKind::Separator ? nullptr : g_strdup(name != nullptr ? name : "");
  item->mnemonic = mnemonic;
  try {
    m->items.push_back(item);
  } catch (const std::bad_alloc&) {
    g_free(item->name);
    delete item;
    ui::misuse(function, "out of memory");
    return nullptr;
  }
  return item;
}

void freeItem(uiMenuItem* item) {
  g_free(item->name);
  delete item;
}

// Sets every instance's check mark to the item's, without our activation handler.
void showChecked(uiMenuItem* item) {
  for (Instance* in : item->instances) {
    g_signal_handler_block(in->widget, in->activateHandler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(in->widget), item->checked ? TRUE : FALSE);
    g_signal_handler_unblock(in->widget, in->activateHandler);
  }
}

void activated(GtkMenuItem* widget, gpointer data) {
  auto* in = static_cast<Instance*>(data);
  uiMenuItem* item = in->item;
  uiWindow* window = in->window;
  if (item->kind == ItemKind::Check) {
    // GTK toggled this widget before the signal's handlers run.
    item->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != FALSE;
    showChecked(item);
  }
  if (item->kind == ItemKind::Quit) {
    ui::askToQuit();
    return;
  }
  // Last: the callback may destroy the window, and this instance with it.
  if (item->onClicked != nullptr) item->onClicked(item, window, item->onClickedData);
}

void instanceDestroyed(GtkWidget* widget, gpointer data) {
  auto* in = static_cast<Instance*>(data);
  std::erase(in->item->instances, in);
  g_signal_handlers_disconnect_by_data(widget, in);
  delete in;
}

GtkWidget* newInstance(uiMenuItem* item, uiWindow* window) {
  if (item->kind == ItemKind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget =
      item->kind == ItemKind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  ui::setLabelText(widget, item->name, item->mnemonic);
  if (item->kind == ItemKind::Check)
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item->checked ? TRUE : FALSE);
  gtk_widget_set_sensitive(widget, item->disabled ? FALSE : TRUE);
  auto* in = new (std::nothrow) Instance{item, window, widget, 0};
  if (in == nullptr) {
    // Shown, but inert: better than a window without its menubar.
    ui::misuse("uiNewWindow", "out of memory: a menu item will not respond");
    return widget;
  }
  try {
    item->instances.push_back(in);
  } catch (const std::bad_alloc&) {
    delete in;
    ui::misuse("uiNewWindow", "out of memory: a menu item will not respond");
    return widget;
  }
  in->activateHandler = g_signal_connect(widget, "activate", G_CALLBACK(activated), in);
  g_signal_connect(widget, "destroy", G_CALLBACK(instanceDestroyed), in);
  return widget;
}

}  // namespace

namespace platform::ui::internal {

GtkWidget* newMenubar(uiWindow* window) {
  Menus& menus = all();
  menus.fixed = true;
  GtkWidget* bar = gtk_menu_bar_new();
  for (uiMenu* m : menus.menus) {
    GtkWidget* top = gtk_menu_item_new();
    setLabelText(top, m->name, m->mnemonic);
    GtkWidget* menu = gtk_menu_new();
    for (uiMenuItem* item : m->items)
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), newInstance(item, window));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_widget_show_all(bar);
  // A menubar still open when its window goes would close itself once the window has let go of
  // it, and ask GTK for a window it no longer has: it closes first.
  g_signal_connect_object(reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(window))),
                          "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                            gtk_menu_shell_deactivate(GTK_MENU_SHELL(data));
                          }),
                          bar, static_cast<GConnectFlags>(0));
  return bar;
}

int menubarHeight(GtkWidget* menubar) {
  if (menubar == nullptr) return 0;
  // An allocation GTK has not made yet is 1 pixel high.
  const int allocated = gtk_widget_get_allocated_height(menubar);
  if (allocated > 1) return allocated;
  gint natural = 0;
  gtk_widget_get_preferred_height(menubar, nullptr, &natural);
  return natural;
}

void freeMenus() {
  Menus& menus = all();
  for (uiMenu* m : menus.menus) {
    for (uiMenuItem* item : m->items) {
      if (!item->instances.empty()) {
        misuse("uiUninit", "a window still shows the menus: destroy it first; the menus stay");
        return;
      }
    }
  }
  for (uiMenu* m : menus.menus) {
    for (uiMenuItem* item : m->items) freeItem(item);
    g_free(m->name);
    delete m;
  }
  menus = Menus{};
}

}  // namespace platform::ui::internal

extern "C" {}  // extern "C"

namespace {

uiMenu* newMenu(const char* name, bool mnemonic, const char* function) {
  if (!mayChange(function)) return nullptr;
  auto* m = new (std::nothrow) uiMenu{};
  if (m == nullptr) {
    ui::misuse(function, "out of memory");
    return nullptr;
  }
  m->name = g_strdup(name != nullptr ? name : "");
  m->mnemonic = mnemonic;
  try {
    all().menus.push_back(m);
  } catch (const std::bad_alloc&) {
    g_free(m->name);
    delete m;
    ui::misuse(function, "out of memory");
    return nullptr;
  }
  return m;
}

}  // namespace

extern "C" {

uiMenu* uiNewMenu(const char* name) {
  return newMenu(name, false, "uiNewMenu");
}

uiMenu* uiNewMenuWithMnemonic(const char* name) {
  return newMenu(name, true, "uiNewMenuWithMnemonic");
}

uiMenuItem* uiMenuAppendItem(uiMenu* m, const char* name) {
  return append(m, ItemKind::Plain, name, false, "uiMenuAppendItem");
}

uiMenuItem* uiMenuAppendItemWithMnemonic(uiMenu* m, const char* name) {
  return append(m, ItemKind::Plain, name, true, "uiMenuAppendItemWithMnemonic");
}

uiMenuItem* uiMenuAppendCheckItem(uiMenu* m, const char* name) {
  return append(m, ItemKind::Check, name, false, "uiMenuAppendCheckItem");
}

uiMenuItem* uiMenuAppendCheckItemWithMnemonic(uiMenu* m, const char* name) {
  return append(m, ItemKind::Check, name, true, "uiMenuAppendCheckItemWithMnemonic");
}

uiMenuItem* uiMenuAppendQuitItem(uiMenu* m) {
  constexpr const char* kFunction = "uiMenuAppendQuitItem";
  if (!mayChange(kFunction) || !isMenu(m, kFunction)) return nullptr;
  if (all().hasQuit) {
    ui::misuse(kFunction, "the program has a Quit item already");
    return nullptr;
  }
  if (append(m, ItemKind::Separator, nullptr, false, kFunction) == nullptr) return nullptr;
  uiMenuItem* item = append(m, ItemKind::Quit, "_Quit", true, kFunction);
  if (item != nullptr) all().hasQuit = true;
  return item;
}

uiMenuItem* uiMenuAppendPreferencesItem(uiMenu* m) {
  constexpr const char* kFunction = "uiMenuAppendPreferencesItem";
  if (!mayChange(kFunction) || !isMenu(m, kFunction)) return nullptr;
  if (all().hasPreferences) {
    ui::misuse(kFunction, "the program has a Preferences item already");
    return nullptr;
  }
  uiMenuItem* item = append(m, ItemKind::Preferences, "_Preferences...", true, kFunction);
  if (item != nullptr) all().hasPreferences = true;
  return item;
}

uiMenuItem* uiMenuAppendAboutItem(uiMenu* m) {
  constexpr const char* kFunction = "uiMenuAppendAboutItem";
  if (!mayChange(kFunction) || !isMenu(m, kFunction)) return nullptr;
  if (all().hasAbout) {
    ui::misuse(kFunction, "the program has an About item already");
    return nullptr;
  }
  uiMenuItem* item = append(m, ItemKind::About, "_About", true, kFunction);
  if (item != nullptr) all().hasAbout = true;
  return item;
}

void uiMenuAppendSeparator(uiMenu* m) {
  (void)append(m, ItemKind::Separator, nullptr, false, "uiMenuAppendSeparator");
}

void uiMenuItemEnable(uiMenuItem* m) {
  if (!isItem(m, "uiMenuItemEnable")) return;
  m->disabled = false;
  for (Instance* in : m->instances) gtk_widget_set_sensitive(in->widget, TRUE);
}

void uiMenuItemDisable(uiMenuItem* m) {
  if (!isItem(m, "uiMenuItemDisable")) return;
  m->disabled = true;
  for (Instance* in : m->instances) gtk_widget_set_sensitive(in->widget, FALSE);
}

void uiMenuItemOnClicked(uiMenuItem* m, void (*f)(uiMenuItem* sender, uiWindow* window, void* data),
                         void* data) {
  constexpr const char* kFunction = "uiMenuItemOnClicked";
  if (!isItem(m, kFunction)) return;
  if (m->kind == ItemKind::Quit) {
    ui::misuse(kFunction, "the Quit item asks uiOnShouldQuit's callback: set that instead");
    return;
  }
  m->onClicked = f;
  m->onClickedData = data;
}

int uiMenuItemChecked(uiMenuItem* m) {
  constexpr const char* kFunction = "uiMenuItemChecked";
  if (!isItem(m, kFunction)) return 0;
  if (m->kind != ItemKind::Check) {
    ui::misuse(kFunction, "not a check item");
    return 0;
  }
  return m->checked ? 1 : 0;
}

void uiMenuItemSetChecked(uiMenuItem* m, int checked) {
  constexpr const char* kFunction = "uiMenuItemSetChecked";
  if (!isItem(m, kFunction)) return;
  if (m->kind != ItemKind::Check) {
    ui::misuse(kFunction, "not a check item");
    return;
  }
  m->checked = checked != 0;
  showChecked(m);
}

}  // extern "C"
