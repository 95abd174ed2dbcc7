// control-panel: the start-up core of the desktop control panel.
//
// Start-up is a fixed sequence on the initial thread, each step complete before the next: the GUI
// state, then (after the structured-logger facility and the journal client start) logging, then
// the custom profile, then the three-line report on standard error. Then, only where a display is
// named, the panel's windows: their module is loaded and runs the toolkit's main loop on this
// thread until the panel ends (panel/loader.h); without a display the program ends after the
// report.
//
// Out of memory, the start-up ends with the lines it has written so far, then the line
// "control-panel: memory exhausted" and exit status 1 (see outOfMemory below).
#include <panel-platform/io/standard_fds.h>
#include <panel-platform/io/terminal.h>
#include <panel-platform/io/write_all.h>
#include <panel-platform/io/write_signals.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string_view>

#include "gui/gui.h"
#include "log/linux.h"
#include "log/log.h"
#include "panel/loader.h"
#include "pprof.h"
#include "stamps.h"

namespace {

// operator new calls this when it finds no memory, instead of throwing std::bad_alloc. Where the
// start-up runs out, the C++ runtime has no memory for the exception object either: its
// emergency pool is allocated before main, and at an address-space limit that the start-up
// exceeds that allocation failed too, so a throw would end in std::terminate and SIGABRT,
// whatever catches it. So the program says so in one line of its own and ends with a failure
// status. The line is a plain write(2) of fixed bytes: no allocation, and no lock (the failed
// allocation may be a line being built under the standard-error stream's lock); _exit, because
// static destructors and atexit handlers may allocate.
[[noreturn]] void outOfMemory() noexcept {
  (void)platform::io::writeAll(STDERR_FILENO, "control-panel: memory exhausted\n");
  _exit(EXIT_FAILURE);
}

}  // namespace

int main() {
  // First of all: every allocation below may be the one that finds no memory.
  std::set_new_handler(outOfMemory);
  // Before anything opens a descriptor: a closed standard error would otherwise be handed to
  // the first socket or file opened below, and the log lines would go into it.
  // False only where /dev/null cannot be opened: the descriptor then stays closed, and there is
  // nowhere to say so.
  (void)platform::io::ensureStandardDescriptors();
  // Before any thread starts: a write to a closed pipe or past the file-size limit fails with an
  // error instead of a signal ending the process, at no cost per line. False where a signal has a
  // handler of someone else's (none here): each write then keeps that signal away itself.
  (void)platform::io::adoptWriteSignalPolicy();
  platform::stdlog::start();

  panel::gui::init();

  {
    // The three structured loggers below all write to standard error, which nothing replaces
    // meanwhile: one terminal query for all of them.
    platform::io::TerminalQueryScope sharedTerminalAnswers;
    // Its one failure is memory running out for the default logger.
    if (platform::structlog::start()) outOfMemory();
    // A journal socket that cannot be made is reported by init(), which asks whether the journal
    // is available before it forwards anything there.
    (void)platform::journal::start();
    panel::log::createNewlog();
    panel::log::init();
  }

  panel::setupProfile();

  panel::log::Println("starting my Control Panel");
  panel::log::Println("TOOLVERSION =", std::string_view(panel::TOOLVERSION));
  panel::log::Println("GITCOMMIT =", std::string_view(panel::GITCOMMIT));

  if (!panel::windows::displayNamed()) return 0;
  return panel::windows::runWindows();
}
