// A small program of someone else's that uses the installed facilities: a structured logger on
// standard error whose entries also go to the systemd journal.
//
//   stranger TAG    logs one info entry with the fields tag=TAG and pid=<its pid>; exits 1 if
//                   the journal refused it
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/structlog/structlog.h>
#include <unistd.h>

#include <memory>
#include <string>

int main(int argc, char** argv) {
  namespace structlog = platform::structlog;
  namespace journal = platform::journal;
  const std::string tag = argc > 1 ? argv[1] : "none";

  platform::start();      // descriptors, write signals, every facility, the journal identified
  structlog::Logger log;  // standard error, text formatter, level info

  if (!journal::client().available()) {
    log.error("no journal");
    return 1;
  }
  log.addHook(std::make_shared<journal::JournalHook>(journal::client()));
  log.info({{"tag", tag}, {"pid", ::getpid()}}, "hello from {}", "a stranger");
  return 0;
}
