#include "log/linux.h"

#include <panel-platform/base/once.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>

#include <memory>

#include "log/log.h"

namespace panel::log {
namespace {

// Forwards the default structured logger to the journal when one is there; otherwise that
// logger says so once, and keeps writing to standard error.
void enableJournalForwarding() {
  auto& journal = platform::journal::client();
  auto& logger = platform::structlog::defaultLogger();
  if (journal.available()) {
    logger.addHook(std::make_shared<platform::journal::JournalHook>(journal));
    logger.setOutput(platform::structlog::discardOutput());
    return;
  }
  logger.log(platform::structlog::Level::Warning,
             "Journal not available but user requests we log to it. Ignoring");
}

}  // namespace

void init() {
  platform::stdlog::standard().writeLine("LINUX LOG() INIT()");
  if (systemdlog == nullptr) {
    static constinit platform::base::LazyStatic<platform::structlog::Logger> logger;
    systemdlog =
        &logger.get([] { return platform::structlog::Logger(platform::structlog::Settings{}); });
  }
  enableJournalForwarding();
  systemdlog->log(platform::structlog::Level::Info, "LINUX LOG() INIT()");
  systemdlog->log(platform::structlog::Level::Info, "LINUX LOG() INIT()");
}

}  // namespace panel::log
