// The toolkit's state as the main loop sets it and the control base reads it. Internal to
// libpanel-platform-ui.
//
//   setStarted(true);    // in uiInit, once gtk_init_check succeeded, on the toolkit's thread
//   setStarted(false);   // in uiUninit
//
// started() (control.h) is then true, and mayCreate() lets constructors run on that thread only.
#pragma once

#include <panel-platform/ui/ui.h>

namespace platform::ui::internal {

// Records whether the toolkit runs, and (when it starts) the calling thread as its thread.
void setStarted(bool started);

// Whether the caller is the thread that started the toolkit.
[[nodiscard]] bool onToolkitThread();

// Whether the program asked for Ctrl+Q (uiSetQuitShortcut).
[[nodiscard]] bool quitShortcut();

// The user asks to quit (Ctrl+Q, or a Quit menu item): asks the uiOnShouldQuit callback, and
// quits (uiQuit) when it allows it. Without a callback nothing happens, as with libui's Quit item.
void askToQuit();

// Whether container may take child: canAdopt (control.h), and child is neither the container nor
// one of its ancestors, which would make GTK's tree a cycle. Reports `function`'s misuse when
// not.
[[nodiscard]] bool mayHold(uiControl* container, uiControl* child, const char* function);

}  // namespace platform::ui::internal

namespace platform::ui::internal {

// Spacing, in pixels, after GNOME's layout guidelines: a margined window, group or tab page keeps
// kMargin between its edge and its child; a padded box or grid puts kPadding between its
// children.
inline constexpr int kMargin = 12;
inline constexpr int kPadding = 6;

}  // namespace platform::ui::internal
