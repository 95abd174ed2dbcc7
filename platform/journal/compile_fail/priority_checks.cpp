// Priorities given to the journal client, one form per CASE: 0 (a constant 0 to 7, a name, a
// level, a number known at run time through Priority::of) compiles; every other case must not
// compile, for the reason its line gives.
#include <panel-platform/journal/journal.h>

#include <optional>

namespace journal = platform::journal;

// CASE 1 fails: syslogPrioritiesAreZeroToSeven
// CASE 2 fails: syslogPrioritiesAreZeroToSeven
// CASE 3 fails: not usable in a constant expression|is not a constant expression
// CASE 4 fails: syslogPrioritiesAreZeroToSeven
// CASE 5 fails: ignoring return value|nodiscard
std::error_code sends(journal::Client& client, int fromConfiguration) {
#if CASE == 0
  std::error_code ec = client.send(0, "emergency");
  if (!ec) ec = client.send(7, "debug", {{"k", "v"}});
  if (!ec) ec = client.send(journal::Priority::Warning, "named");
  if (!ec) ec = client.send(platform::structlog::Level::Fatal, "a level");
  if (const std::optional<journal::Priority> p = journal::Priority::of(fromConfiguration)) {
    if (!ec) ec = client.send(*p, "at run time");
  }
  static_assert(journal::Priority(platform::structlog::Level::Trace).value() == 7);
  return ec;
#elif CASE == 1
  return client.send(8, "past debug");
#elif CASE == 2
  return client.send(-1, "before emergency");
#elif CASE == 3
  return client.send(fromConfiguration, "a number known only at run time");
#elif CASE == 4
  constexpr journal::Priority kTooHigh = 12;
  return client.send(kTooHigh, "m");
#elif CASE == 5
  client.send(6, "result ignored");
  return {};
#endif
}
