// The menus as a window shows them. Internal to libpanel-platform-ui.
//
//   GtkWidget* bar = newMenubar(window);   // in uiNewWindow(..., hasMenubar != 0)
//   int h = menubarHeight(bar);            // what the window's content size leaves out
//
// Everything here runs on the toolkit's thread.
#pragma once

#include <gtk/gtk.h>
#include <panel-platform/ui/ui.h>

namespace platform::ui::internal {

// A new GtkMenuBar (shown, floating) of every menu, whose items call back with `window`. The
// menus are fixed from then on. The bar's items forget the window when they are destroyed with
// it.
[[nodiscard]] GtkWidget* newMenubar(uiWindow* window);

// The height the menubar takes in its window: its allocation once it has one, else its natural
// height; 0 for null.
[[nodiscard]] int menubarHeight(GtkWidget* menubar);

// Frees every menu (for uiUninit), so that menus may be made afresh; refused (reported) while a
// window still shows them.
void freeMenus();

}  // namespace platform::ui::internal
