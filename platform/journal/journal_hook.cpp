/*
 * Forwards each fired log entry to the journal client on the calling thread and returns the send's
 * error.
 */
#include <panel-platform/journal/journal_hook.h>

#include <system_error>

namespace platform::journal {

std::vector<structlog::Level> JournalHook::levels() const {
  using structlog::Level;
  return {Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info, Level::Debug};
}

std::error_code JournalHook::fire(const structlog::Entry& entry) noexcept {
  // The level converts implicitly to a Priority here, so Warning goes out as 4.
  return client_.send(entry.level, entry.message, entry.fields, entry.caller, entry.where);
}

}  // namespace platform::journal
