// The process-wide standard logger: plain lines on standard error, each stamped with the local
// date and time to the second.
//
//   platform::stdlog::standard().writeLine("gui.init() has been run");
//   // 2026/12/20 14:03:07 gui.init() has been run
//
// Each line is built and written under one lock, in one write, so lines from several threads
// never interleave. The lock is the one of the logger's Stream, which for standard() is the
// process-wide standardError() stream shared with every other writer of descriptor 2. The text is written as it is given; callers pass text without line feeds.
// A failed write is ignored: the logger never reports and never ends the process (a broken pipe
// raises no SIGPIPE).
//
// standard() is ready from the first call, needs no set-up and is never destroyed, so it may be
// used from anywhere, static destructors included.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "stdlog/stream.h"

namespace platform::stdlog {

class Logger {
 public:
  // A logger writing through `stream`, which must outlive it.
  explicit Logger(Stream& stream) noexcept;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes "YYYY/MM/DD HH:MM:SS <text>\n" in one write. Thread-safe. Errors are ignored.
  void writeLine(std::string_view text) noexcept;

  // As writeLine, but returns the write's error.
  std::error_code writeLineChecked(std::string_view text) noexcept;

  int fd() const noexcept { return stream_.fd(); }

 private:
  // Builds the line in buf_ and writes it; the caller holds the stream's lock.
  std::error_code writeLocked(const struct timespec& now, std::string_view text) noexcept;
  void refreshStamp(std::time_t second) noexcept;

  Stream& stream_;
  std::string buf_;           // reused line buffer, guarded by stream_.mutex()
  std::time_t stampSecond_;   // the second stamp_ was made for, guarded by stream_.mutex()
  char stamp_[32];            // "YYYY/MM/DD HH:MM:SS ", guarded by stream_.mutex()
  std::size_t stampLen_ = 0;  // guarded by stream_.mutex()
};

// The process-wide logger on standard error (descriptor 2).
Logger& standard() noexcept;

}  // namespace platform::stdlog
