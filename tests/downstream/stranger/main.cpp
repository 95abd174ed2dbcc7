// A small program of someone else's that uses the installed facilities: a structured logger on
// standard error whose entries also go to the systemd journal.
//
//   stranger TAG    logs one info entry with the field tag=TAG; exits 1 if the journal refused it
#include <memory>
#include <string>

#include "journal/journal.h"
#include "journal/journal_hook.h"
#include "structlog/structlog.h"

int main(int argc, char** argv) {
  namespace structlog = platform::structlog;
  namespace journal = platform::journal;
  const std::string tag = argc > 1 ? argv[1] : "none";

  structlog::start();
  structlog::Logger log;  // standard error, text formatter, level info

  journal::startClient();
  if (!journal::client().available()) {
    log.log(structlog::Level::Error, "no journal");
    return 1;
  }
  log.addHook(std::make_shared<journal::JournalHook>(journal::client()));
  log.log(structlog::Level::Info, "hello from a stranger", {{"tag", tag}});
  return 0;
}
