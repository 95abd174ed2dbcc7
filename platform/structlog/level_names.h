// Levels by name, for a level read from a configuration file, an option or the environment.
//
//   platform::structlog::ParsedLevel level = platform::structlog::parseLevel(text);
//   if (!level) return level.error();             // "unknown log level"
//   logger.setLevel(*level);
//
//   // Opt-in, for a program that wants its level from a variable of its own:
//   if (auto level = platform::structlog::levelFromEnvironment("MYAPP_LOG_LEVEL")) {
//     logger.setLevel(*level);
//   }
//
// parseLevel takes every name levelName writes ("panic", "fatal", "error", "warning", "info",
// "debug", "trace"), in any mix of upper and lower case, and "warn" for warning. Anything else
// (the empty text, "off", a name with blanks around it, "unknown", a number) is an error the
// caller sees: never a level that silently logs nothing.
//
// The facility itself reads no environment variable: levelFromEnvironment runs only where a
// program calls it.
//
// Thread-safe; parseLevel keeps no state. levelFromEnvironment reads the environment with
// getenv(3), so it must not run while another thread changes the environment (setenv, putenv).
#pragma once

#include <panel-platform/structlog/errors.h>
#include <panel-platform/structlog/level.h>

#include <string_view>
#include <system_error>

namespace platform::structlog {

// A level, or the reason there is none. Tests true when it holds a level; *result is that level
// (dereferencing one without a level is a mistake: it gives Level::Info).
class ParsedLevel {
 public:
  ParsedLevel(Level level) noexcept  // NOLINT(google-explicit-constructor)
      : level_(level) {}
  ParsedLevel(std::error_code error) noexcept  // NOLINT(google-explicit-constructor)
      : error_(error) {}

  explicit operator bool() const noexcept { return !error_; }
  Level operator*() const noexcept { return level_; }
  // Errc::UnknownLevel for a name that is no level's; no error when it holds a level.
  const std::error_code& error() const noexcept { return error_; }

 private:
  Level level_ = Level::Info;
  std::error_code error_;
};

[[nodiscard]] ParsedLevel parseLevel(std::string_view name) noexcept;

// The level named by the environment variable `variable`: `otherwise` when it is not set or is
// empty, the error of parseLevel when it names no level.
[[nodiscard]] ParsedLevel levelFromEnvironment(const char* variable,
                                               Level otherwise = Level::Info) noexcept;

// The syslog priority of `level`, as the journal files it and sd-daemon's "<N>" prefix writes
// it: panic 0 (emerg), fatal 2 (crit), error 3 (err), warning 4, info 6, debug and trace 7.
[[nodiscard]] constexpr int syslogPriority(Level level) noexcept {
  switch (level) {
    case Level::Panic:
      return 0;
    case Level::Fatal:
      return 2;
    case Level::Error:
      return 3;
    case Level::Warning:
      return 4;
    case Level::Info:
      return 6;
    case Level::Debug:
    case Level::Trace:
      return 7;
  }
  return 7;
}

}  // namespace platform::structlog
