// Where a structured logger's lines go: standard error, any descriptor, a sink that discards
// them, or an Output of the caller's own (file_output.h and async_output.h add more).
#pragma once

#include <memory>
#include <string_view>
#include <system_error>

namespace platform::structlog {

// Where a logger's lines go. write() gets one whole line and must write it in one write. An
// output that fails the same way line after line may return Errc::StillFailing (errors.h) for
// the lines after the first failure it returned: the logger reports every other error, but not
// that one (the file output reports a failure once per change of state so).
class Output {
 public:
  virtual ~Output() = default;
  [[nodiscard]] virtual std::error_code write(std::string_view line) noexcept = 0;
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

}  // namespace platform::structlog
