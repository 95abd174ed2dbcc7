#include <panel-platform/journal/journal_hook.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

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
  Fields fields;
  try {
    // Each value as its text, the one the formatters write; an error code of the generic or the
    // system category also gives ERRNO, as sd_journal_perror does.
    fields.reserve(entry.fields.size());
    for (const structlog::Field& field : entry.fields) {
      fields.emplace_back(std::string(field.name), field.value.text());
      if (field.value.kind() == structlog::Value::Kind::ErrorCode) {
        const std::error_code ec = field.value.asErrorCode();
        if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
          fields.emplace_back("ERRNO", std::to_string(ec.value()));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (...) {
    return std::make_error_code(std::errc::invalid_argument);  // a value's fmt::formatter threw
  }
  return client_.send(journalPriority(entry.level), entry.message, fields, entry.caller,
                      entry.where);
}

}  // namespace platform::journal
