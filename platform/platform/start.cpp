#include <panel-platform/base/once.h>
#include <panel-platform/io/standard_fds.h>
#include <panel-platform/io/write_signals.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>

#include <exception>

namespace platform {

void start() noexcept {
  // Made once, and a call that arrives meanwhile waits for it.
  static constinit base::Once once;
  once.call([] {
    // A descriptor that cannot be filled (no /dev/null to open) is no failure of the start: there
    // is nobody to tell, and each write to it reports its own error.
    (void)io::ensureStandardDescriptors();
    // False only where a write signal has a handler of someone else's: the per-write guard then
    // keeps that signal from it, as the policy's contract says.
    (void)io::adoptWriteSignalPolicy();
    stdlog::start();
    // Its only failure is memory running out for the default logger, which ends the program here
    // as the first use of the logger would.
    if (structlog::start()) std::terminate();
    // A journal that is not there is no failure of the start: sends then say why.
    (void)journal::start();
    // Entries name the program and where they were written, as journald's own clients do.
    (void)journal::client().identify();
  });
}

}  // namespace platform
