#include "journal/journal_hook.h"

namespace platform::journal {

int journalPriority(structlog::Level level) noexcept {
  switch (level) {
    case structlog::Level::Panic:
      return 0;  // emerg
    case structlog::Level::Fatal:
      return 2;  // crit
    case structlog::Level::Error:
      return 3;  // err
    case structlog::Level::Warning:
      return 4;  // warning
    case structlog::Level::Info:
      return 6;  // info
    case structlog::Level::Debug:
    case structlog::Level::Trace:
      return 7;  // debug
  }
  return 7;
}

std::vector<structlog::Level> JournalHook::levels() const {
  using structlog::Level;
  return {Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info, Level::Debug};
}

std::error_code JournalHook::fire(const structlog::Entry& entry) noexcept {
  return client_.send(journalPriority(entry.level), entry.message, entry.fields, entry.caller,
                      entry.where);
}

}  // namespace platform::journal
