// Where a structured logger's lines go: standard error, any descriptor, a sink that discards
// them, or an Output of the caller's own (file_output.h and async_output.h add more). Internal to
// the facility: the one-lock path by which loggers and destinations write to a descriptor's output
// (internal::DirectStream).
#pragma once

#include <panel-platform/structlog/level.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <system_error>

namespace platform::io {
class Stream;
}  // namespace platform::io

namespace platform::structlog {

// Where a logger's lines go. write() gets one whole line and must write it in one write. An
// output that fails the same way line after line may return Errc::StillFailing (errors.h) for
// the lines after the first failure it returned: the logger reports every other error, but not
// that one (the file output reports a failure once per change of state so).
class Output {
 public:
  virtual ~Output() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view line) noexcept = 0;
  // write() for the line of an entry of `level`: what a logger and its destinations call, so that
  // an output may treat levels apart (an asynchronous output never drops a fatal or panic line).
  // By default write(line).
  [[nodiscard]] virtual std::error_code writeEntry(std::string_view line, Level level) noexcept {
    (void)level;
    return write(line);
  }
  // The descriptor behind the output, or -1 when there is none (the discarding sink).
  [[nodiscard]] virtual int fd() const noexcept { return -1; }
  // Returns once what the output holds back (an asynchronous output's queue) is written. A logger
  // calls it before a fatal entry ends the process and before a panic is thrown.
  [[nodiscard]] virtual std::error_code flush() noexcept { return {}; }
  // Whether write() may be given several whole lines at once, and writes them as one write (an
  // asynchronous output then joins the lines it has queued).
  [[nodiscard]] virtual bool takesSeveralLines() const noexcept { return false; }
};

// Standard error, through the process-wide standard-error stream.
std::shared_ptr<Output> stderrOutput();
// Any descriptor (not owned, not closed), through io::stream(fd): every output of that descriptor
// in the process shares the descriptor's one stream and its lock, so their lines never split one
// another (for descriptor 2, the standard-error stream of stderrOutput()).
std::shared_ptr<Output> fdOutput(int fd);
// A sink that accepts and discards everything.
std::shared_ptr<Output> discardOutput();

// Whether `output` is a terminal: it has a descriptor and tcgetattr(3) succeeds on it
// (io::isTerminal, which answers loggers made inside an io::TerminalQueryScope once per
// descriptor). A logger asks once for each output it is given.
[[nodiscard]] bool isTerminal(const Output& output) noexcept;

namespace internal {

// The one-lock path of a descriptor's output (fdOutput, stderrOutput), for whoever writes lines
// to an output it may replace (a logger's own output, a destination's): the descriptor's stream
// serialises whole writes itself and is never destroyed, so a line goes to it under the stream's
// lock alone. The owner keeps the output and a lock of its own for any other output, and sets the
// path under that lock whenever it sets the output:
//   write:    if (auto ec = DirectStreamWrite::write(path, line)) return *ec;
//             // else: output->writeEntry(line, level) under the owner's lock
//   replace:  old = path.set(*output);            // under the owner's lock, then, after it and
//             DirectStream::waitForWrites(old);   // before the old output is let go
// The write (direct_stream.h, inside the facility) checks under the stream's lock that the stream
// is still the one set, and waitForWrites() returns once the write let through to the old stream
// (if any) has ended, so once it returns no line goes to the old stream through this path, and
// none is in flight. Thread-safe; takes no lock of its own (so no fork rank).
class DirectStream {
 public:
  DirectStream() noexcept = default;
  explicit DirectStream(const Output& output) noexcept;
  DirectStream(const DirectStream&) = delete;
  DirectStream& operator=(const DirectStream&) = delete;

  // The path for `output` from now on; returns the stream it replaces (null: none), for
  // waitForWrites().
  io::Stream* set(const Output& output) noexcept;
  // Returns once no write through a path to `replaced` (a stream set() returned; null: none) is
  // in flight; none starts later, unless a path is set to that stream again.
  static void waitForWrites(io::Stream* replaced) noexcept;

 private:
  friend class DirectStreamWrite;
  // Changed by set() under the owner's lock, read without it, checked again under the stream's.
  // Streams are never destroyed, so a pointer read here stays good.
  std::atomic<io::Stream*> stream_{nullptr};
};
}  // namespace internal
}  // namespace platform::structlog
