// A structured-logger hook that forwards entries to the systemd journal.
//
//   platform::journal::start();
//   auto& journal = platform::journal::client();
//   if (journal.available()) {
//     logger.addHook(std::make_shared<platform::journal::JournalHook>(journal));
//   }
//
// The hook fires for panic, fatal, error, warning, info and debug (not trace). Each entry becomes
// one journal entry, sent by Client::send with the entry's own fields (nothing is copied):
// PRIORITY from the level (Priority(level): panic 0, fatal 2, error 3, warning 4, info 6, debug
// 7), MESSAGE the entry's message, then, when the entry carries its caller (a logger that reports
// callers), CODE_FILE, CODE_LINE and CODE_FUNC from it, then the entry's fields under their
// journal names (see platform::journal::fieldName: a field named like one of those the hook
// writes goes as FIELD_<name>), each value as its text (structlog::Value::appendText: the text
// the formatters write). A std::error_code field of the generic or the system category is
// followed by ERRNO=<its value>, as sd_journal_perror writes it. A client that was identified
// (Client::identify) adds SYSLOG_IDENTIFIER and the entry's call site (Entry::where) to every
// entry, whether or not the logger reports callers. fire() returns the send's error, which the
// logger reports.
//
// Thread-safe: fire() may run on any thread at the same time (the client is), also from static
// and thread_local destructors. Not async-signal-safe.
#pragma once

#include <panel-platform/journal/journal.h>
#include <panel-platform/structlog/logger.h>

#include <system_error>
#include <vector>

namespace platform::journal {

class JournalHook final : public structlog::Hook {
 public:
  // Sends through `client`, which must outlive the hook (the process-wide client() does).
  explicit JournalHook(Client& client) noexcept : client_(client) {}

  std::vector<structlog::Level> levels() const override;
  [[nodiscard]] std::error_code fire(const structlog::Entry& entry) noexcept override;

 private:
  Client& client_;
};

}  // namespace platform::journal

// The hook behind a queue and a writer thread: asyncJournalHook().
#include <panel-platform/journal/async_journal_hook.h>
