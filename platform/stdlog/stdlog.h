// The process-wide standard logger: plain lines on standard error, each stamped with the local
// date and time to the second.
//
//   int main() {
//     platform::stdlog::start();   // ready before the first line; reads the time zone once
//     platform::stdlog::standard().writeLine("gui.init() has been run");
//     // 2026/12/20 14:03:07 gui.init() has been run
//   }
//
// Each line is built and written under one lock, in one write, so lines from several threads
// never interleave. A line longer than io::LineBuffer::kInlineBytes goes as one writev(2) of its
// stamp, its text (where the caller has it, not copied) and its line feed, still under the lock.
// The lock is the one of the logger's Stream, which for standard() is the process-wide
// io::standardError() stream shared with every other writer of descriptor 2. The text is written as
// it is given; callers pass text without line feeds.
//
// Every line carries a well-formed stamp "YYYY/MM/DD HH:MM:SS ": the second the clock gives, read
// just before the lock. Should the clock fail, or give a second that has no four-digit local
// date, the line keeps the last stamp the logger made (the epoch's before the first).
//
// A failed write is ignored: the logger never reports and never ends the process (no SIGPIPE or
// SIGXFSZ; see write_signals.h).
//
// Thread-safe. standard() is ready from the first call (start() only makes that first call at a
// chosen moment) and is never destroyed, so it may be used from any thread and from static
// destructors. Not async-signal-safe: a signal handler that logs while its thread is writing a
// line of the same stream deadlocks. Fork: the lock is the stream's, a package lock (base/fork.h),
// and the stamp is made under it, its local-time conversion under the package's time-zone lock:
// a child of a multi-threaded process logs at once.
#pragma once

#include <panel-platform/base/local_stamps.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/io/stream.h>

#include <atomic>
#include <ctime>
#include <string_view>
#include <system_error>

namespace platform::stdlog {

class Logger {
 public:
  // Reads the current time as clock_gettime(CLOCK_REALTIME) does: 0 and `now` set, or -1.
  using Clock = int (*)(struct timespec* now) noexcept;

  // A logger writing through `stream`, which must outlive it. `clock` is for tests; by default
  // the real-time clock.
  explicit Logger(io::Stream& stream, Clock clock = nullptr) noexcept;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes "YYYY/MM/DD HH:MM:SS <text>\n" in one write. Errors are ignored.
  void writeLine(std::string_view text) noexcept;

  // As writeLine, but returns the write's error.
  [[nodiscard]] std::error_code writeLineChecked(std::string_view text) noexcept;

 private:
  static constexpr std::size_t kStampBytes = base::kStandardStampBytes;  // "YYYY/MM/DD HH:MM:SS "

  // A line longer than a line built in place: written in pieces, the text not copied.
  [[nodiscard]] std::error_code writeLongLine(std::string_view text,
                                              const struct timespec* now) noexcept
      PANEL_EXCLUDES(stream_.lockCapability());

  // Brings the stamp up to `now` (null: the clock failed); called when it is not current.
  void refreshStamp(const struct timespec* now) noexcept PANEL_REQUIRES(stream_.lockCapability());

  io::Stream& stream_;
  const Clock clock_;  // null: clock_gettime(CLOCK_REALTIME) itself
  // The process's stamps of each second, converted once a second for every logger.
  const base::LocalStamps stamps_;
  // The stamp of the last line, and the second it shows: taken again only when the second turns,
  // and kept for the lines whose second has no stamp.
  bool haveStamp_ PANEL_GUARDED_BY(stream_.lockCapability()) = false;
  std::time_t stampSecond_ PANEL_GUARDED_BY(stream_.lockCapability()) = 0;
  char stamp_[kStampBytes] PANEL_GUARDED_BY(stream_.lockCapability()) = {};
};

namespace internal {
// The standard logger once made; null before the first call of standard().
inline constinit std::atomic<Logger*> standardLogger{nullptr};
Logger& makeStandard() noexcept;
}  // namespace internal

// The process-wide logger on standard error (descriptor 2).
inline Logger& standard() noexcept {
  if (Logger* logger = internal::standardLogger.load(std::memory_order_acquire)) return *logger;
  return internal::makeStandard();
}

// Starts the standard logger: reads the process's time zone (once for the whole process, shared
// with the structured loggers) and makes standard() ready, so that the first line pays for
// neither. Calling it again does nothing. Optional: without it the first line does the same.
// Thread-safe.
void start() noexcept;

}  // namespace platform::stdlog
