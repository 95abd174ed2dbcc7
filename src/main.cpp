// control-panel: the start-up core of the desktop control panel.
//
// Start-up is a fixed sequence on the initial thread, each step complete before the next: the GUI
// state, then (after the structured-logger facility and the journal client start) logging, then
// the custom profile, then the three-line report on standard error.
#include <string_view>

#include "gui/gui.h"
#include "io/standard_fds.h"
#include "io/write_signals.h"
#include "journal/journal.h"
#include "log/linux.h"
#include "log/log.h"
#include "pprof.h"
#include "stamps.h"
#include "stdlog/stdlog.h"
#include "structlog/structlog.h"

int main() {
  // Before anything opens a descriptor: a closed standard error would otherwise be handed to
  // the first socket or file opened below, and the log lines would go into it.
  platform::io::ensureStandardDescriptors();
  // Before any thread starts: a write to a closed pipe or past the file-size limit fails with an
  // error instead of a signal ending the process, at no cost per line.
  platform::io::adoptWriteSignalPolicy();
  platform::stdlog::start();

  panel::gui::init();

  platform::structlog::start();
  platform::journal::start();
  panel::log::createNewlog();
  panel::log::init();

  panel::setupProfile();

  panel::log::Println("starting my Control Panel");
  panel::log::Println("TOOLVERSION =", std::string_view(panel::TOOLVERSION));
  panel::log::Println("GITCOMMIT =", std::string_view(panel::GITCOMMIT));
  return 0;
}
