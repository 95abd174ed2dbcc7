// The structured logger: levelled entries with typed fields, written through a formatter to an
// output, hooks by level, and the process-wide default logger.
//
//   if (std::error_code ec = platform::structlog::start()) return ec;   // no memory
//   platform::structlog::Logger log;                    // standard error, text lines, level info
//   log.Println("LINUX LOG()", "INIT()");               // level info, operands joined by spaces
//   log.log(platform::structlog::Level::Warning, "disk nearly full", {{"mount", "/home"}});
//   // time="2026-12-20T14:03:07+01:00" level=warning msg="disk nearly full" mount=/home
//   log.info("listening on {}:{}", host, port);         // checked when compiled (libfmt)
//
//
// Writing an entry: an entry whose level number exceeds the logger's minimum level is dropped first
// (debug and trace, at the default minimum of info). Otherwise the time is taken, the hooks
// registered for the level fire in the order they were added (the first failure stops them and is
// reported as "Failed to fire hook: <error>\n" on standard error), the formatter builds the line
// outside the lock, and the line is written to the output in one write under the logger's lock (for
// a descriptor's output, fdOutput or stderrOutput, under that descriptor's stream lock instead; a
// failure is reported as "Failed to write to log, <error>\n"; a formatter that fails is reported as
// "Failed to format log entry, <error>\n" and nothing is written). The reports are single writes to
// the process-wide standard-error stream. Level panic then throws Panic; level fatal calls the
// logger's exit function with 1; before either, the output, every destination and every hook are
// flushed (Output::flush, Hook::flush), so that an asynchronous one holds nothing older than the
// entry (flush() does the same on request). A write to a closed pipe is a failed write, never a
// signal that ends the process: the outputs keep SIGPIPE away themselves. With Settings::onError,
// each of these reports goes to that handler instead of standard error (see Settings).
//
// Further destinations (destinations.h): a logger may also send its entries to destinations of
// their own, each with its own output, formatter and minimum level (JSON lines into a file at
// debug beside coloured lines on the terminal at info). The level check of a dropped entry stays
// one comparison, against the lowest level that the logger or any destination wants. The logger's
// own minimum level (level(), setLevel()) still decides what its own output gets and which
// entries fire its hooks; an entry that only a destination wants fires no hook and is formatted
// only for the destinations that want it, each writing its whole line in one write (under its own
// lock, or a descriptor's stream lock only, as the logger's own output).
//
// The time is the real-time clock's (clock_gettime(CLOCK_REALTIME)), to the microsecond, whatever
// the year (2264 is stamped 2264). A reading that fails, or that lies beyond what an entry's Time
// holds (about 292,000 years from 1970 either way), gives a time in the second of the last good
// reading in the process instead, so the line repeats the last good stamp (the epoch's before
// any good reading), as the standard logger does.
//
// Out of memory: an allocation that fails while an entry is written (formatting its message or
// fields, growing the thread's buffers, copying the hooks to fire, building a Println message)
// drops that entry's line, and everything of the entry still to come, and is reported as "Failed
// to format log entry, Cannot allocate memory\n" (from a buffer on the stack when even that
// report gets no memory); hooks that fired before it keep what they got. A hook's own failure to
// allocate is the hook's error (see Hook), and the line is still written. No std::bad_alloc leaves
// a logging call and none ends the program; a panic entry still throws Panic, fatal still calls the
// exit function.
//
// Callers: every entry carries the place it was written from (the source file, line and function
// of the call to log(), Println or a per-level method, taken at the call site by a default
// argument) in Entry::where. With the logger's reportCaller setting on, it is also in
// Entry::caller, and the formatters write it on the line. Off (the default), Entry::caller is
// empty.
//
// Locking: each logger has its own lock, held only around the write to its output (but for a
// descriptor's output, see below), around copying the hook table when hooks fire, around reading
// the caller-reporting flag, and around adding hooks, replacing the output and changing the flag.
// Formatting and hooks run outside it, so a hook may write through the logger it fires for. So that
// the usual entry (no hooks for its level, callers not reported) takes no lock but the write's, the
// logger also keeps a one-word summary of that state (which levels have hooks, whether callers are
// reported), changed under the lock and read without it; when the summary says there are hooks or
// callers to report, they are read under the lock. The formatter is handed the output's
// descriptor as it was taken when the output was set (a Target), not the output, and asks
// whether it is a terminal itself (the text formatter on its first line). The output is used only
// under the lock: one replaced by setOutput() is released by that call, once the write in flight
// through it (if any) ends. A descriptor's output (fdOutput, stderrOutput) is the exception: its
// stream serialises whole writes itself and is never destroyed, so the line goes to the stream
// under the stream's lock only, one lock a line. The stream is checked under its lock to be still
// the logger's, and setOutput() waits for the write in flight in the stream it replaces, so the
// promise holds there too: once setOutput() returns, no line of this logger is being written to the
// old descriptor or will be. The destinations (destinations.h) are read without the lock, and a
// destination whose output is a descriptor's takes its stream's lock alone too: an entry without
// hooks or callers to report takes one lock for each line it writes, wherever it goes.
//
// All methods are thread-safe. Writing an entry allocates nothing once the calling thread's
// buffers have grown, unless a value's own text needs it (an error code's message, a type
// formatted by fmt into a long text). A logger works from any thread, from thread_local and
// static destructors (the default logger is never destroyed), and from a hook; it is not
// async-signal-safe: a signal handler that logs while its thread is inside a logger can deadlock
// on the logger's lock.
//
// Fork: a logger's lock and the text formatter's are package locks (ranks StructlogLogger, the
// first of the order in base/fork.h, and StructlogFormatter), as are the destinations', the file
// outputs' and the asynchronous queues' (see their headers): a fork waits for the entry being
// written, and the child can log at once, through the same logger. An Output must therefore not
// fork, and must not write through another structured logger (the two loggers' locks are of one
// rank).
#pragma once

#include <panel-platform/base/mutex.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/structlog/entry.h>
#include <panel-platform/structlog/fields.h>
#include <panel-platform/structlog/fmt_config.h>
#include <panel-platform/structlog/formatter.h>
#include <panel-platform/structlog/hook.h>
#include <panel-platform/structlog/level.h>
#include <panel-platform/structlog/output.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace platform::structlog {

struct Destination;
// Thrown after a panic entry is written: it ends the current call chain. what() is the entry's
// message, or kNoMemoryText when there was no memory to build or copy it.
class Panic : public std::runtime_error {
 public:
  static constexpr const char* kNoMemoryText = "panic (no memory to copy its message)";

  explicit Panic(const std::string& message) : std::runtime_error(message) {}
  const char* what() const noexcept override {
    return fixed_ != nullptr ? fixed_ : std::runtime_error::what();
  }

 private:
  friend class Logger;
  struct NoMemory {};
  // An empty runtime_error shares the library's empty string: nothing to allocate.
  explicit Panic(NoMemory) : std::runtime_error(""), fixed_(kNoMemoryText) {}

  const char* fixed_ = nullptr;
};

// Receives a logger's failures (see Settings::onError): the text of the line standard error would
// get ("Failed to write to log, No space left on device", without its line feed) and the error.
using ErrorHandler = std::function<void(std::string_view text, const std::error_code& error)>;

namespace internal {
struct DestinationSink;
using DestinationList = std::vector<std::shared_ptr<DestinationSink>>;
}  // namespace internal

// What a logger is created with. The defaults are the ones the process-wide default logger has.
struct Settings {
  // Every member has an initializer, so that designated initializers may leave any out.
  std::shared_ptr<Output> output{};        // null: standard error
  std::shared_ptr<Formatter> formatter{};  // null: a new text formatter with default options
  Level level = Level::Info;               // minimum level
  std::function<void(int)> exitFunc{};     // null: std::exit
  bool reportCaller = false;
  // Null: each failure of a hook, a formatter or a write is a "Failed to ..." line on standard
  // error (see the file comment). Set: the handler gets each of them instead, on the thread that
  // wrote the entry, outside the logger's lock. It must not throw (a failure it throws is written
  // to standard error instead). A failure that happens while the handler runs on the same thread
  // (a handler that logs through a logger that fails again) goes to standard error, so that a
  // handler cannot call itself without end.
  ErrorHandler onError{};
};

class Logger {
 public:
  explicit Logger(Settings settings = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes an entry at `level` with the fields given (see the file comment for the steps). A
  // fatal entry calls the exit function with 1 even when the minimum level drops it; a panic
  // entry throws Panic after it is written. The call site is the entry's `where`.
  //   logger.log(Level::Info, "started", {{"port", 8080}, {"ratio", 3.5}, {"ok", true}});
  void log(Level level, Message message, Fields fields = {}) {
    if (dropped(level)) return;
    write(level, message.text(), nullptr, fields, message.where());
  }

  // One method per level: the message is formatted from a format string checked when the call is
  // compiled (libfmt's syntax) and its arguments, only when the level is written. Fields go
  // first when there are any:
  //   logger.info("listening on {}:{}", host, port);
  //   logger.warning({{"path", path}, {"error", ec}}, "cannot open {}", name);
  // A string with no braces is the message as it is. A panic entry throws Panic; fatal calls the
  // exit function with 1.
  template <class... Args>
  void trace(Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Trace, {}, format, args...);
  }
  template <class... Args>
  void trace(Fields fields, Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Trace, fields, format, args...);
  }
  template <class... Args>
  void debug(Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Debug, {}, format, args...);
  }
  template <class... Args>
  void debug(Fields fields, Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Debug, fields, format, args...);
  }
  template <class... Args>
  void info(Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Info, {}, format, args...);
  }
  template <class... Args>
  void info(Fields fields, Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Info, fields, format, args...);
  }
  template <class... Args>
  void warning(Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Warning, {}, format, args...);
  }
  template <class... Args>
  void warning(Fields fields, Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Warning, fields, format, args...);
  }
  template <class... Args>
  void error(Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Error, {}, format, args...);
  }
  template <class... Args>
  void error(Fields fields, Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Error, fields, format, args...);
  }
  template <class... Args>
  void fatal(Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Fatal, {}, format, args...);
  }
  template <class... Args>
  void fatal(Fields fields, Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Fatal, fields, format, args...);
  }
  template <class... Args>
  void panic(Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Panic, {}, format, args...);
  }
  template <class... Args>
  void panic(Fields fields, Format<Args...> format, Args&&... args) {
    logFormatted<Args...>(Level::Panic, fields, format, args...);
  }

  // The first operand of Println, with the place Println is called from.
  class FirstOperand {
   public:
    template <class T>
    FirstOperand(const T& value,  // NOLINT(google-explicit-constructor): see Println
                 base::SourceLocation where = base::SourceLocation::current()) noexcept
        : value_(&value), append_(&appendErased<T>), where_(where) {}
    void appendTo(std::string& out) const { append_(out, value_); }
    const base::SourceLocation& where() const noexcept { return where_; }

   private:
    template <class T>
    static void appendErased(std::string& out, const void* value) {
      appendOperand(out, *static_cast<const T*>(value));
    }
    const void* value_;
    void (*append_)(std::string&, const void*);
    base::SourceLocation where_;
  };

  // Level info; the operands' texts joined by single spaces. Operands are texts, numbers or
  // bools; a null C string reads "<nil>". The call site is the entry's `where`.
  template <class... Rest>
  void Println(FirstOperand first, const Rest&... rest) {
    if (dropped(Level::Info)) return;
    std::string message;
    try {
      first.appendTo(message);
      (appendOperand(message, rest), ...);
    } catch (const std::bad_alloc&) {
      reportUnbuilt(true);
      return;
    } catch (...) {
      reportUnbuilt(false);
      return;
    }
    message.pop_back();  // the space after the last operand
    write(Level::Info, message, nullptr, {}, first.where());
  }
  // No operands: an info entry with an empty message.
  void Println(base::SourceLocation where = base::SourceLocation::current());

  // The hook fires for each level its levels() names (levels beyond trace are ignored), for the
  // entries the logger's own minimum level lets through.
  void addHook(std::shared_ptr<Hook> hook);
  // Later entries of `destination.level` and below also go to the destination (destinations.h).
  void addDestination(const Destination& destination);
  // Later entries go to `output` (null: standard error). Its descriptor (Output::fd()) is taken
  // here, before the lock is taken. The output replaced is released before this returns (after the
  // write in flight through it, if any, ends), on this thread.
  void setOutput(std::shared_ptr<Output> output);
  // Waits until every entry written before the call has reached its destination: flushes the
  // output, every hook and every destination's output (Output::flush, Hook::flush), so that an
  // asynchronous one holds nothing older than the call. The first failure reported by any of them
  // (an asynchronous output's writer reports its own failed writes as they happen, so theirs is
  // rarely one); all are flushed whatever fails. Called before a fatal or panic entry ends the
  // program. Allocates nothing; takes the lock only to copy the hooks and the output, and
  // flushes outside it, so a hook or output that logs through this logger while it flushes is
  // safe.
  [[nodiscard]] std::error_code flush() noexcept;
  // The minimum level of the logger's own output and hooks (destinations keep theirs).
  void setLevel(Level level);
  [[nodiscard]] Level level() const;
  // Whether entries carry their caller (see the file comment). Read and changed under the lock.
  [[nodiscard]] bool reportCaller() const;
  void setReportCaller(bool on);

 private:
  // True when `level` is dropped (by the logger and every destination); a dropped fatal entry
  // still ends the program.
  bool dropped(Level level) {
    if (static_cast<unsigned>(level) <=
        static_cast<unsigned>(level_.load(std::memory_order_relaxed))) {
      return false;
    }
    if (level == Level::Fatal) endFatal();
    return true;
  }

  // Flushes (so that nothing older than the entry stays queued), then calls the exit function
  // with 1. What fails to flush has reported itself: the program ends either way.
  void endFatal() {
    (void)flush();
    exitFunc_(1);
  }

  template <class... Args>
  void logFormatted(Level level, Fields fields, const Format<Args...>& format, Args&... args) {
    if (dropped(level)) return;
    const std::string_view text(format.text().data(), format.text().size());
    if constexpr (sizeof...(Args) == 0) {
      if (format.plain()) {
        write(level, text, nullptr, fields, format.where());
        return;
      }
    }
    const auto store = fmt::make_format_args(args...);
    const fmt::format_args formatArgs(store);
    write(level, text, &formatArgs, fields, format.where());
  }

  // Reports an entry whose message could not be built (no memory, or an operand's conversion
  // threw) as a format failure; the entry is dropped.
  void reportUnbuilt(bool noMemory) noexcept;
  // "<prefix><error's text>" to the error handler, or as a line on standard error.
  void reportError(std::string_view prefix, const std::error_code& ec) noexcept;
  // Formats the entry for each destination that wants its level, the first to `last` (the last
  // there was when the entry was written), and writes it there.
  void writeDestinations(const Entry& entry, internal::DestinationSink* last, std::string& line);

  // Writes the formatted line to the logger's own output: a descriptor's stream directly under
  // the stream's lock, any other output under the logger's lock.
  [[nodiscard]] std::error_code writeOwn(std::string_view line, Level level) noexcept;

  // Writes an entry whose level is not dropped: the message is `text`, or, with `args`, the
  // message formatted from the format string `text` and its arguments.
  void write(Level level, std::string_view text, const fmt::format_args* args, Fields fields,
             const base::SourceLocation& where);

  template <class T>
  static void appendOperand(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, char>) {
      out += v;  // a character, not its code
    } else if constexpr (std::is_null_pointer_v<T>) {
      out += "<nil>";
    } else if constexpr (std::is_floating_point_v<T>) {
      // The shortest form that reads back the same, as a field's value and fmt write it.
      fmt::format_to(std::back_inserter(out), "{}", v);
    } else if constexpr (std::is_arithmetic_v<T>) {
      // Integers in decimal.
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof buf, v);
      out.append(buf, res.ptr);
    } else if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) {
        out += "<nil>";
      } else {
        out += std::string_view(v);
      }
    } else {
      out += std::string_view(v);
    }
    out += ' ';
  }

  // The summary that lets an entry skip the first lock: bit i set when level i has hooks,
  // kCallerBit when callers are reported. Changed under mu_, together with what it summarises.
  static constexpr std::uint32_t kCallerBit = std::uint32_t{1} << kLevelCount;

  mutable base::Mutex mu_{base::ForkRank::StructlogLogger};
  std::shared_ptr<Output> output_ PANEL_GUARDED_BY(mu_);
  // The one-lock path when output_ is a descriptor's output; set with output_, under mu_ (see
  // writeOwn and setOutput).
  internal::DirectStream direct_;
  std::array<std::vector<std::shared_ptr<Hook>>, kLevelCount> hooks_ PANEL_GUARDED_BY(mu_);
  bool reportCaller_ PANEL_GUARDED_BY(mu_);
  std::atomic<std::uint32_t> summary_{0};
  // output_'s descriptor (Output::fd()), for the formatter's Target; set with output_, under mu_.
  std::atomic<int> outputFd_{-1};
  // The destinations, in the order they were added, kept for the logger's life. An entry reads
  // them without the lock: each is linked to the one added after it (DestinationSink::next), and
  // lastDestination_ is stored last, so an entry that reads it walks from firstDestination_ to it
  // over destinations made whole before it, and never past it.
  internal::DestinationList destinations_ PANEL_GUARDED_BY(mu_);
  std::atomic<internal::DestinationSink*> firstDestination_{nullptr};
  std::atomic<internal::DestinationSink*> lastDestination_{nullptr};
  Level widestDestination_ PANEL_GUARDED_BY(mu_) = Level::Panic;  // the most any destination wants
  const std::shared_ptr<Formatter> formatter_;
  std::function<void(int)> exitFunc_;
  const ErrorHandler onError_;
  // The lowest level written anywhere (the logger's own minimum level or a destination's): the
  // one comparison of a dropped entry. Read without the lock, changed under it.
  std::atomic<Level> level_;
  std::atomic<Level> outputLevel_;  // the logger's own minimum level, read without the lock
};

// Starts the facility: takes the base time and creates the default logger. Call once, early;
// calling it again once it succeeded does nothing. Out of memory it returns
// std::errc::not_enough_memory and nothing is made; a later call tries again.
[[nodiscard]] std::error_code start() noexcept;
// The base time the coloured seconds count from (the time of start(), or of the first use).
[[nodiscard]] Time baseTime();
// The process-wide default logger, created by start() (or on first use), never destroyed. Its
// first use where start() never succeeded makes it, and may throw std::bad_alloc.
Logger& defaultLogger();

}  // namespace platform::structlog
