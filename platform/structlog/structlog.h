// Levelled structured loggers with a text formatter, hooks by level and a process-wide default.
//
//   platform::structlog::start();                       // base time, default logger
//   auto log = std::make_shared<platform::structlog::Logger>(platform::structlog::Settings{});
//   log->Println("LINUX LOG()", "INIT()");              // level info, operands joined by spaces
//   log->log(platform::structlog::Level::Warning, "disk nearly full");
//   // time="2026-12-20T14:03:07+01:00" level=warning msg="disk nearly full"
//
// Writing an entry: an entry whose level number exceeds the logger's minimum level is dropped
// first (debug and trace, at the default minimum of info). Otherwise the time is taken, the hooks
// registered for the level fire in the order they were added (the first failure stops them and is
// reported as "Failed to fire hook: <error>\n" on standard error), the formatter builds the line
// outside the lock, and the line is written to the output in one write under the logger's lock (a
// failure is reported as "Failed to write to log, <error>\n"; a formatter that fails is reported
// as "Failed to format log entry, <error>\n" and nothing is written). The reports are single
// writes to the process-wide standard-error stream. Level panic then throws Panic; level fatal
// calls the logger's exit function with 1. A write to a closed pipe is a failed write, never a
// signal that ends the process: the outputs keep SIGPIPE away themselves.
//
// Callers: with the logger's reportCaller setting on, each entry carries the place it was written
// from (the source file, line and function of the call to log() or Println, taken at the call site
// by a default argument) in Entry::caller, and the text formatter writes it on the line. Off (the
// default), entries carry none.
//
// Locking: each logger has its own lock, held only around the write to its output, around copying
// the hook table when hooks fire (together with the output the formatter is to look at), around
// reading the caller-reporting flag, and around adding hooks, replacing the output and changing the
// flag. Formatting and hooks run outside it, so a hook may write through the logger it fires for.
// So that the usual entry (no hooks for its level, callers not reported) takes no lock but the
// write's, the logger also keeps a one-word summary of that state (which levels have hooks,
// whether callers are reported, which output is current), changed under the lock and read without
// it; when the summary says there are hooks or callers to report, they are read under the lock.
// Each thread keeps a reference to the output it last formatted an entry for, so that an unchanged
// output is not copied again: an output replaced by setOutput() can outlive the call until each
// thread that wrote through the logger writes its next entry through a logger whose output
// differs, or ends.
//
// All methods are thread-safe. Writing an entry allocates nothing once the calling thread's
// buffers have grown. A logger works from any thread, from thread_local and static destructors
// (the default logger is never destroyed), and from a hook; it is not async-signal-safe: a signal
// handler that logs while its thread is inside a logger can deadlock on the logger's lock.
#pragma once

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "base/mutex.h"
#include "base/source_location.h"

namespace platform::structlog {

enum class Level : std::uint8_t {
  Panic = 0,
  Fatal = 1,
  Error = 2,
  Warning = 3,
  Info = 4,
  Debug = 5,
  Trace = 6,
};
inline constexpr std::size_t kLevelCount = 7;

// "panic", "fatal", "error", "warning", "info", "debug", "trace".
std::string_view levelName(Level level) noexcept;

using Clock = std::chrono::system_clock;

// An entry's fields, as name and value texts in the order the caller gave them. Names may repeat.
using Field = std::pair<std::string, std::string>;
using Fields = std::vector<Field>;

// One log entry.
struct Entry {
  Clock::time_point time;
  Level level = Level::Info;
  std::string message;
  Fields fields;
  // Where the entry was written from, when the logger reports callers.
  std::optional<base::SourceLocation> caller;
  // Where the entry was written from, always (the call of log() or Println); what a hook may send
  // as the entry's call site whether or not the logger reports callers.
  base::SourceLocation where;
};

// An entry's message and the place in the source it is written from. Made implicitly from any
// text at the call of Logger::log, so the place is that call's own:
//   logger.log(Level::Info, "started");   // file, line and function of this line
class Message {
 public:
  template <class T, class = std::enable_if_t<std::is_convertible_v<const T&, std::string_view>>>
  Message(const T& text,  // NOLINT(google-explicit-constructor): made at every call of log()
          base::SourceLocation where = base::SourceLocation::current()) noexcept
      : text_(text), where_(where) {}

  std::string_view text() const noexcept { return text_; }
  const base::SourceLocation& where() const noexcept { return where_; }

 private:
  std::string_view text_;
  base::SourceLocation where_;
};

// Where a logger's lines go. write() gets one whole line and must write it in one write.
class Output {
 public:
  virtual ~Output() = default;
  virtual std::error_code write(std::string_view line) noexcept = 0;
  // The descriptor behind the output, or -1 when there is none (the discarding sink).
  virtual int fd() const noexcept { return -1; }
};

// Standard error, through the process-wide standard-error stream.
std::shared_ptr<Output> stderrOutput();
// Any descriptor (not owned, not closed), through io::stream(fd): every output of that descriptor
// in the process shares the descriptor's one stream and its lock, so their lines never split one
// another (for descriptor 2, the standard-error stream of stderrOutput()).
std::shared_ptr<Output> fdOutput(int fd);
// A sink that accepts and discards everything.
std::shared_ptr<Output> discardOutput();

// Turns an entry into one line. Implementations must be thread-safe: format runs outside the
// logger's lock, possibly on several threads at once. format reports failures through its result
// and must not throw.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the line for `entry` to `line`; `output` is the output of the logger formatting.
  virtual std::error_code format(const Entry& entry, const Output& output, std::string& line) = 0;
};

// The text formatter: key=value pairs, or a coloured line when the output is a terminal.
//
// Plain:    time="2026-12-20T14:03:07+01:00" level=info msg="LINUX LOG() INIT()"
// Coloured: ESC[36mINFOESC[0m[0000] LINUX LOG() INIT()                           (44 columns)
//
// The terminal decision is made once, on the formatter's first line, from the output's descriptor
// and tcgetattr(3); no environment variable is consulted. Coloured seconds count from the
// facility's base time (see start()).
//
// A value is quoted when it holds anything but a-z A-Z 0-9 - . _ / @ ^ +; the empty value is not.
// Inside quotes: \" and \\; \a \b \f \n \r \t \v; \xNN for other bytes below 0x20 and for
// each byte of invalid UTF-8; \uNNNN (DEL is \u007f) or \UNNNNNNNN for other non-printable
// characters; printable characters, non-ASCII ones included, as they are.
//
// A field's name (its key) is written bare when it is non-empty and holds only those same
// characters, and otherwise in quotes with the same escapes, the empty name as "". The quoting
// options below apply to values only: a key is never written with raw spaces, "=", quotes or
// control bytes, so no key can break an entry's line or split its pair, and a reader can always
// tell keys from values (disableQuote gives that up for values, not for keys).
//   a=1   "two words"=2   "a=b"=3   "line\nfeed"=4   ""=5
// Fields named time, level or msg (and func and file on an entry that carries its caller) are
// written as fields.time, fields.level, fields.msg, fields.func, fields.file so that they cannot
// be mistaken for the entry's own.
//
// An entry that carries its caller gets two pairs after the message and before the fields, by the
// value rules: func=<function> file="<file>:<line>". On the coloured line they come after the
// message's 44 columns, before the fields, in the same form.
//
// Options, all off by default:
//   forceColors       coloured lines even when the output is not a terminal
//   disableColors     plain lines even on a terminal (wins over forceColors)
//   forceQuote        every value quoted, the empty one included
//   disableQuote      no value quoted or escaped (the line may then hold raw control characters);
//                     forceQuote wins over it
//   disableTimestamp  no time pair (plain) or no "[seconds]" (coloured)
//   fullTimestamp     coloured lines show the RFC 3339 time instead of the seconds since start
//   disableSorting    fields in the order the entry holds them instead of sorted by key
struct TextFormatterOptions {
  bool forceColors = false;
  bool disableColors = false;
  bool forceQuote = false;
  bool disableQuote = false;
  bool disableTimestamp = false;
  bool fullTimestamp = false;
  bool disableSorting = false;
};
std::shared_ptr<Formatter> textFormatter(TextFormatterOptions options = {});

// A hook fires for the entries of the levels it names. A non-empty error_code stops the firing.
// levels() is read once, when the hook is added. fire() runs outside the logger's lock, on the
// thread that writes the entry, so it may write through loggers itself.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> levels() const = 0;
  virtual std::error_code fire(const Entry& entry) noexcept = 0;
};

// Thrown after a panic entry is written: it ends the current call chain.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

// What a logger is created with. The defaults are the ones the process-wide default logger has.
struct Settings {
  // Every member has an initializer, so that designated initializers may leave any out.
  std::shared_ptr<Output> output{};        // null: standard error
  std::shared_ptr<Formatter> formatter{};  // null: a new text formatter with default options
  Level level = Level::Info;               // minimum level
  std::function<void(int)> exitFunc{};     // null: std::exit
  bool reportCaller = false;
};

class Logger {
 public:
  explicit Logger(Settings settings = {});
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes an entry at `level` (see the file comment for the steps). A fatal entry calls the exit
  // function with 1 even when the minimum level drops it; a panic entry throws Panic after it is
  // written. The call site is the entry's caller when the logger reports callers.
  void log(Level level, Message message);
  void log(Level level, Message message, Fields fields);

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
  // bools; a null C string reads "<nil>". The call site is the entry's caller when the logger
  // reports callers.
  template <class... Rest>
  void Println(FirstOperand first, const Rest&... rest) {
    std::string message;
    first.appendTo(message);
    (appendOperand(message, rest), ...);
    message.pop_back();  // the space after the last operand
    write(Level::Info, message, nullptr, first.where());
  }
  // No operands: an info entry with an empty message.
  void Println(base::SourceLocation where = base::SourceLocation::current());

  // The hook fires for each level its levels() names (levels beyond trace are ignored).
  void addHook(std::shared_ptr<Hook> hook);
  // Later entries go to `output` (null: standard error).
  void setOutput(std::shared_ptr<Output> output);
  void setLevel(Level level);
  Level level() const;
  // Whether entries carry their caller (see the file comment). Read and changed under the lock.
  bool reportCaller() const;
  void setReportCaller(bool on);

 private:
  void write(Level level, std::string_view message, Fields* fields,
             const base::SourceLocation& where);

  template <class T>
  static void appendOperand(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      // Integers in decimal; floating point in the shortest form that reads back the same.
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
  // kCallerBit when callers are reported, and above kGenerationShift the generation of the
  // current output (unique in the process, so a thread's cached output is never mistaken for
  // another logger's). Changed under mu_, together with what it summarises.
  static constexpr std::uint64_t kCallerBit = std::uint64_t{1} << kLevelCount;
  static constexpr unsigned kGenerationShift = kLevelCount + 1;
  void publishOutput(std::uint64_t generation) PANEL_REQUIRES(mu_);

  mutable base::Mutex mu_;
  std::shared_ptr<Output> output_ PANEL_GUARDED_BY(mu_);
  std::array<std::vector<std::shared_ptr<Hook>>, kLevelCount> hooks_ PANEL_GUARDED_BY(mu_);
  bool reportCaller_ PANEL_GUARDED_BY(mu_);
  std::atomic<std::uint64_t> summary_{0};
  const std::shared_ptr<Formatter> formatter_;
  std::function<void(int)> exitFunc_;
  std::atomic<Level> level_;  // read without the lock
};

// Starts the facility: takes the base time and creates the default logger. Call once, early;
// calling it again does nothing.
void start();
// The base time the coloured seconds count from (the time of start(), or of the first use).
Clock::time_point baseTime();
// The process-wide default logger, created by start() (or on first use), never destroyed.
Logger& defaultLogger();

}  // namespace platform::structlog
