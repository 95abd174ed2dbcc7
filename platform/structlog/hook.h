// Hooks: code of the caller's own that a logger runs for each entry of the levels the hook names
// (the journal's hook forwards entries to the systemd journal, journal/journal_hook.h).
#pragma once

#include <panel-platform/structlog/entry.h>
#include <panel-platform/structlog/level.h>

#include <system_error>
#include <vector>

namespace platform::structlog {

// A hook fires for the entries of the levels it names. A non-empty error_code stops the firing.
// fire() must not throw: a hook that copies what it is given catches std::bad_alloc and returns
// its error (std::errc::not_enough_memory), which is reported, and the line is still written.
// levels() is read once, when the hook is added; levels beyond trace are ignored. fire() runs
// outside the logger's lock, on the thread that writes the entry, so it may write through loggers
// itself.
class Hook {
 public:
  virtual ~Hook() = default;
  [[nodiscard]] virtual std::vector<Level> levels() const = 0;
  [[nodiscard]] virtual std::error_code fire(const Entry& entry) noexcept = 0;
  // Returns once what the hook holds back (an asynchronous hook's queue) is handled. A logger
  // calls it before a fatal entry ends the process and before a panic is thrown.
  [[nodiscard]] virtual std::error_code flush() noexcept { return {}; }
};

}  // namespace platform::structlog
