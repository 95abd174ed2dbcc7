// Opening the user's terminal emulator, in the home directory, with or without a command to run
// in it: the SSH window's "Connect" and the panel's "Terminal" button.
//
//   panel::Outcome<panel::terminal::Started> t = panel::terminal::openTerminal(
//       {"ssh", "--", "ann@build.example"}, [](const panel::terminal::Exit& e) { ... });
//   if (!t) return showError(t.error());   // "No terminal emulator found: ..."
//   // t->pid runs; t->exit, when dropped, drops the exit callback (the child is reaped anyway)
//
// Which terminal (findTerminal):
//   1. $TERMINAL, taken whole as one program name or path (never split, never given to a shell);
//      where it names nothing that can be run, a warning is logged and the search goes on;
//   2. x-terminal-emulator (Debian's choice of the system's terminal);
//   3. the first of kKnownTerminals found in PATH.
// How it runs a command (Convention), always as an argument vector after the terminal's own
// option, never as one string that a shell or the terminal would split:
//   DashE       PROGRAM -e CMD ARG...   xterm, x-terminal-emulator (Debian policy), konsole,
//                                       alacritty, kitty
//   DoubleDash  PROGRAM -- CMD ARG...   gnome-terminal
//   DashX       PROGRAM -x CMD ARG...   xfce4-terminal, mate-terminal ("execute the remainder of
//                                       the command line")
//   None        opened without a command only: tilix (its -e takes one string that it splits
//               itself) and any $TERMINAL this list does not know; asking such a terminal to run
//               a command is refused in words.
//
// openTerminal() spawns the terminal (g_spawn_async, an argument vector, descriptors past 2
// closed) and returns at once; the child is reaped on GLib's default main context
// (g_child_watch_add), which then logs its exit and calls the exit callback, if its handle is
// still held. Logged once each through platform::structlog::defaultLogger(): the start (info),
// the exit (info), a refusal or failure (error), a $TERMINAL passed over (warning).
//
// Main thread only (the one running the default main context). findTerminal() reads TERMINAL and
// PATH from the environment as it is called.
#pragma once

#include <glib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/outcome.h"
#include "panel/pending.h"

namespace panel::terminal {

enum class Convention : std::uint8_t { DashE, DoubleDash, DashX, None };

// Searched in this order after $TERMINAL and x-terminal-emulator.
inline constexpr std::array<std::string_view, 8> kKnownTerminals = {
    "gnome-terminal", "konsole", "xfce4-terminal", "mate-terminal",
    "tilix",          "kitty",   "alacritty",      "xterm"};

struct Terminal {
  std::string name;  // the program's base name: "xterm"
  std::string path;  // what is started: "/usr/bin/xterm"
  Convention convention = Convention::None;
  bool fromEnvironment = false;  // chosen by $TERMINAL

  friend bool operator==(const Terminal&, const Terminal&) = default;
};

// The convention of a terminal by its base name (None for a name not listed above).
[[nodiscard]] Convention conventionOf(std::string_view name);

// The terminal to open, or "No terminal emulator found: ..." in words. Logs only a $TERMINAL it
// passes over.
[[nodiscard]] Outcome<Terminal> findTerminal();

// The argument vector that opens `terminal` running `command` (empty: a plain terminal), or why
// it cannot be built (a convention of None with a command, an empty program name).
[[nodiscard]] Outcome<std::vector<std::string>> terminalArgv(
    const Terminal& terminal, const std::vector<std::string>& command);

struct Exit {
  int code = -1;     // the exit status, or -1 when a signal ended it
  int signal = 0;    // the signal that ended it, or 0
  std::string text;  // "exited with status 0", "killed by signal 9 (Killed)"
};

using ExitCallback = std::function<void(const Exit&)>;

struct Started {
  GPid pid = 0;
  Terminal terminal;
  std::vector<std::string> argv;  // what was started
  CallHandle exit;                // holds onExit; drop it to drop the callback
};

// Opens the terminal in the home directory (GLib's g_get_home_dir()), running `command` when it
// is not empty. Fails in words when no terminal is found, the command cannot be passed safely,
// or the spawn fails.
[[nodiscard]] Outcome<Started> openTerminal(const std::vector<std::string>& command = {},
                                            ExitCallback onExit = {});

}  // namespace panel::terminal
