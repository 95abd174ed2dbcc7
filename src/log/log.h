// The log package's message writer and its structured loggers.
//
//   panel::log::Println("starting my Control Panel");
//   panel::log::Println("GITCOMMIT =", panel::GITCOMMIT);
//   // 2026/12/20 14:03:07 GITCOMMIT = 0123456789abcdef0123456789abcdef01234567
//
// Println builds one text from the format and the values (each value after one space), trims it
// with Chomp, cuts it at every line feed and writes each piece as one stamped line through the
// standard logger. It never fails and never reports (a message it cannot get the memory for is not
// written, and the call returns as usual); lines from other threads may fall between
// the pieces of one call, never inside a line. Thread-safe; not async-signal-safe (a signal
// handler that calls Println while its thread is writing a line deadlocks).
#pragma once

#include <new>
#include <span>
#include <string_view>

#include "log/chomp.h"

namespace platform::structlog {
class Logger;
}

namespace panel::log {

void Println(std::string_view format);
void Println(std::string_view format, std::span<const Loggable> values);

template <class V, class... Vs>
void Println(std::string_view format, const V& value, const Vs&... values) {
  // Loggables copy their texts: where memory for that runs out, the message is not written, as
  // one that cannot be built inside Println is not.
  try {
    const Loggable all[] = {Loggable(value), Loggable(values)...};
    Println(format, std::span<const Loggable>(all));
  } catch (const std::bad_alloc&) {
  }
}

// The package's structured loggers, created at start-up in base::NeverDestroyed storage (never
// destroyed, so usable from static destructors); null before.
// newlog is created by createNewlog(); systemdlog by the logging start-up step (init()).
extern platform::structlog::Logger* newlog;
extern platform::structlog::Logger* systemdlog;

// Creates newlog, before the package's start-up step (init()) runs. Needs the structured-logger
// facility started. Calling it again does nothing. Main thread only, like init().
void createNewlog();

}  // namespace panel::log
