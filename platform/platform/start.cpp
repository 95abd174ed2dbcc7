#include <panel-platform/io/standard_fds.h>
#include <panel-platform/io/write_signals.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>

namespace platform {

void start() noexcept {
  // A function-local static: made once, and a call that arrives meanwhile waits for it.
  static const bool started = [] {
    io::ensureStandardDescriptors();
    io::adoptWriteSignalPolicy();
    stdlog::start();
    structlog::start();
    // A journal that is not there is no failure of the start: sends then say why.
    (void)journal::start();
    // Entries name the program and where they were written, as journald's own clients do.
    (void)journal::client().identify();
    return true;
  }();
  (void)started;
}

}  // namespace platform
