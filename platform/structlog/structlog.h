// Levelled structured loggers with typed fields, text and JSON formatters, hooks by level and a
// process-wide default.
//
//   platform::structlog::start();                       // base time, default logger
//   platform::structlog::Logger log;                    // standard error, text lines, level info
//   log.Println("LINUX LOG()", "INIT()");               // level info, operands joined by spaces
//   log.log(platform::structlog::Level::Warning, "disk nearly full", {{"mount", "/home"}});
//   // time="2026-12-20T14:03:07+01:00" level=warning msg="disk nearly full" mount=/home
//   log.info("listening on {}:{}", host, port);         // checked when compiled (libfmt)
//   log.info({{"port", 8080}, {"ratio", 3.5}, {"ok", true}}, "started in {}", elapsed);
//
// Fields: a field is a name and a typed value (a text, an integer of any width, float or double,
// bool, std::error_code, a std::chrono::duration, or anything with a fmt::formatter). Both are
// views: nothing is copied or formatted until a line is built, and an entry whose level is dropped
// builds nothing. A value has one text everywhere (both formatters and the journal hook write it
// the same way, see Value::appendText): integers in decimal, floating point in the shortest form
// that reads back exactly, as fmt writes it (3.5, 0.1, 1e+21, 1e-07), true/false, an error code's
// message, a duration as fmt writes it (1500ms, 3s), other types as fmt formats them. Since the
// fields are views, they must outlive the call that logs them; a braced list given in the call
// does. To build fields ahead, keep them in a std::vector<Field> or an array (whose texts outlive
// the call), and pass that.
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
// entry. A write to a closed pipe is a failed write, never a signal that ends the process: the
// outputs keep SIGPIPE away themselves. With Settings::onError, each of these reports goes to that
// handler instead of standard error (see Settings).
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
// reported, whether the output is a terminal), changed under the lock and read without it; when the
// summary says there are hooks or callers to report, they are read under the lock. Whether the
// output is a terminal is decided when the output is set (at construction and in setOutput()), so
// the formatter is handed that answer (a Target), not the output (the text formatter uses the
// answer of its first line). The output is used only under the lock: one replaced by setOutput() is
// released by that call, once the write in flight through it (if any) ends. A descriptor's output
// (fdOutput, stderrOutput) is the exception: its stream serialises whole writes itself and is never
// destroyed, so the line goes to the stream under the stream's lock only, one lock a line. The
// stream is checked under its lock to be still the logger's, and setOutput() waits for the write in
// flight in the stream it replaces, so the promise holds there too: once setOutput() returns, no
// line of this logger is being written to the old descriptor or will be. The destinations
// (destinations.h) are read without the lock, and a destination whose output is a descriptor's
// takes its stream's lock alone too: an entry without hooks or callers to report takes one lock
// for each line it writes, wherever it goes.
//
// All methods are thread-safe. Writing an entry allocates nothing once the calling thread's
// buffers have grown, unless a value's own text needs it (an error code's message, a type
// formatted by fmt into a long text). A logger works from any thread, from thread_local and
// static destructors (the default logger is never destroyed), and from a hook; it is not
// async-signal-safe: a signal handler that logs while its thread is inside a logger can deadlock
// on the logger's lock.
//
// Fork: a logger's lock and the text formatter's are package locks (ranks StructlogLogger, the
// first of the order in base/fork.h, and structlogFormatter), as are the destinations', the file
// outputs' and the asynchronous queues' (see their headers): a fork waits for the entry being
// written, and the child can log at once, through the same logger. An Output must therefore not
// fork, and must not write through another structured logger (the two loggers' locks are of one
// rank).
#pragma once

// libfmt is used header-only: a program needs no libfmt to link (Debian ships no static one),
// whatever its own flags say. A program that includes fmt itself, without FMT_HEADER_ONLY, before
// this header uses libfmt's library as it chose.
#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY 1
#endif
#include <fmt/chrono.h>
#include <fmt/core.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/source_location.h>

#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

// Marks a constructor parameter that the object keeps a view of (clang warns when a temporary
// is bound to a variable that outlives it).
#if defined(__clang__)
#define PANEL_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define PANEL_LIFETIMEBOUND
#endif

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

// "panic", "fatal", "error", "warning", "info", "debug", "trace". parseLevel (level_names.h)
// reads them back.
std::string_view levelName(Level level) noexcept;

using Clock = std::chrono::system_clock;
// An entry's time: the real-time clock to the microsecond (the journal's own resolution). Not
// Clock::time_point, whose nanoseconds in 64 bits end in April 2262; this reaches past the year
// 100000 either way.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

// A field's value: a view of what the caller gave, with its type. Made implicitly from
//   texts         std::string_view, std::string, const char* (a null pointer reads "<nil>")
//   integers      of any width, signed or unsigned (not char, which is a character: see below;
//                 wider than 64 bits, such as __int128, through fmt, and a string in JSON)
//   floating      float, double (long double goes through fmt, and is a string in JSON)
//   bool          true/false
//   error codes   std::error_code: its message (the journal also gets ERRNO for the generic and
//                 system categories)
//   anything else that fmt can format: std::chrono durations ("1500ms", "3s"), char, users' own
//                 types with a fmt::formatter
// Numbers, bools, error codes, and formatted values of at most 8 bytes that can be copied as
// bytes (durations, char, a small struct of the user's) are held by value. A text, or a larger
// formatted value, is a reference to the caller's object, so the Value must not outlive it.
class Value {
 public:
  enum class Kind : std::uint8_t { Text, Int, Uint, Double, Float, Bool, ErrorCode, Formatted };

  constexpr Value() noexcept : kind_(Kind::Text), text_{} {}

  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(const T& v)
  noexcept {  // NOLINT(google-explicit-constructor): made at every call
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      kind_ = Kind::Bool;
      bool_ = v;
    } else if constexpr (std::is_integral_v<U> && !isCharacter<U>() && sizeof(U) <= 8) {
      if constexpr (std::is_signed_v<U>) {
        kind_ = Kind::Int;
        int_ = static_cast<std::int64_t>(v);
      } else {
        kind_ = Kind::Uint;
        uint_ = static_cast<std::uint64_t>(v);
      }
    } else if constexpr (std::is_same_v<U, double>) {
      kind_ = Kind::Double;
      double_ = v;
    } else if constexpr (std::is_same_v<U, float>) {
      kind_ = Kind::Float;
      float_ = v;
    } else if constexpr (std::is_same_v<U, std::error_code>) {
      kind_ = Kind::ErrorCode;
      error_ = {v.value(), &v.category()};
    } else if constexpr (std::is_null_pointer_v<U>) {
      kind_ = Kind::Text;
      text_ = std::string_view("<nil>");
    } else if constexpr (std::is_pointer_v<U> && std::is_convertible_v<U, const char*>) {
      kind_ = Kind::Text;
      text_ = v != nullptr ? std::string_view(v) : std::string_view("<nil>");
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      kind_ = Kind::Text;
      text_ = std::string_view(v);
    } else {
      static_assert(fmt::is_formattable<U>::value,
                    "a field value must be a text, a number, bool, std::error_code, or a type "
                    "that fmt can format (give it a fmt::formatter)");
      kind_ = Kind::Formatted;
      if constexpr (heldByValue<U>()) {
        std::memcpy(formatted_.bytes, &v, sizeof(U));
        formatted_.format = &formatHeld<U>;
      } else {
        formatted_.object = &v;
        formatted_.format = &formatReferenced<U>;
      }
    }
  }

  Kind kind() const noexcept { return kind_; }

  // The value's text, appended to `out`: the one text every formatter and the journal write.
  // May throw what allocating or a user's fmt::formatter throws.
  void appendText(std::string& out) const;
  std::string text() const;

  // The value itself, for the kind that holds it (anything else for another kind).
  std::string_view asText() const noexcept {
    return kind_ == Kind::Text ? text_ : std::string_view();
  }
  std::int64_t asInt() const noexcept { return kind_ == Kind::Int ? int_ : 0; }
  std::uint64_t asUint() const noexcept { return kind_ == Kind::Uint ? uint_ : 0; }
  double asDouble() const noexcept {
    return kind_ == Kind::Double ? double_ : kind_ == Kind::Float ? double{float_} : 0.0;
  }
  float asFloat() const noexcept { return kind_ == Kind::Float ? float_ : 0.0f; }
  bool asBool() const noexcept { return kind_ == Kind::Bool && bool_; }
  std::error_code asErrorCode() const noexcept {
    return kind_ == Kind::ErrorCode ? std::error_code(error_.value, *error_.category)
                                    : std::error_code();
  }

 private:
  template <class U>
  static constexpr bool isCharacter() {
    return std::is_same_v<U, char> || std::is_same_v<U, wchar_t> || std::is_same_v<U, char8_t> ||
           std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t>;
  }
  struct ErrorCodeValue {
    int value;
    const std::error_category* category;
  };
  // A value fmt formats: a small one that can be copied as bytes (a duration, a char, a small
  // struct of the user's) in `bytes`, any other one by the address of the caller's object.
  struct FormattedValue {
    union {
      const void* object;
      alignas(8) unsigned char bytes[8];
    };
    void (*format)(std::string&, const FormattedValue&);
  };

  template <class U>
  static constexpr bool heldByValue() {
    return std::is_trivially_copyable_v<U> && sizeof(U) <= 8 && alignof(U) <= 8;
  }
  template <class U>
  static void formatHeld(std::string& out, const FormattedValue& v) {
    std::array<unsigned char, sizeof(U)> raw;
    std::memcpy(raw.data(), v.bytes, sizeof(U));
    fmt::format_to(std::back_inserter(out), "{}", std::bit_cast<U>(raw));
  }
  template <class U>
  static void formatReferenced(std::string& out, const FormattedValue& v) {
    fmt::format_to(std::back_inserter(out), "{}", *static_cast<const U*>(v.object));
  }

  Kind kind_;
  union {
    std::string_view text_;
    std::int64_t int_;
    std::uint64_t uint_;
    double double_;
    float float_;
    bool bool_;
    ErrorCodeValue error_;
    FormattedValue formatted_;
  };
};

// One field: a name and a value, both views. Names may repeat.
struct Field {
  std::string_view name;
  Value value;
};

// An entry's fields in the order the caller gave them: a view of a braced list given in the call,
// or of any contiguous range of Field (std::vector<Field>, std::array, std::span) that outlives
// the call.
class Fields {
 public:
  constexpr Fields() noexcept = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The view is meant: a braced list in a call lives until the call returns.
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  constexpr Fields(std::initializer_list<Field> list PANEL_LIFETIMEBOUND) noexcept
      : data_(list.begin()), size_(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  template <class R>
  requires std::ranges::contiguous_range<const R&> && std::ranges::sized_range<const R&> &&
      std::is_same_v<std::ranges::range_value_t<const R&>, Field> &&
      (!std::is_same_v<std::remove_cvref_t<R>, Fields>)constexpr Fields(
          const R& range PANEL_LIFETIMEBOUND) noexcept  // NOLINT: a view of the range
      : data_(std::ranges::data(range)), size_(std::ranges::size(range)) {}

  constexpr const Field* begin() const noexcept {
    return data_;
  }
  constexpr const Field* end() const noexcept {
    return data_ + size_;
  }
  constexpr const Field& operator[](std::size_t i) const noexcept {
    return data_[i];
  }
  constexpr std::size_t size() const noexcept {
    return size_;
  }
  constexpr bool empty() const noexcept {
    return size_ == 0;
  }

 private:
  const Field* data_ = nullptr;
  std::size_t size_ = 0;
};

// One log entry, as hooks and formatters see it. Its message and fields are views that last as
// long as the hook's or formatter's call: a hook that keeps anything copies it.
struct Entry {
  Time time;
  Level level = Level::Info;
  std::string_view message;
  Fields fields;
  // Where the entry was written from, always (the call of log(), Println or a per-level method);
  // what a hook may send as the entry's call site whether or not the logger reports callers.
  base::SourceLocation where;
  // The same place, when the logger reports callers; empty otherwise.
  std::optional<base::SourceLocation> caller;
};

// An entry's message and the place in the source it is written from. Made implicitly from any
// text at the call of Logger::log, so the place is that call's own:
//   logger.log(Level::Info, "started");   // file, line and function of this line
class Message {
 public:
  template <class T, class = std::enable_if_t<std::is_convertible_v<const T&, std::string_view>>>
  Message(const T& text,  // NOLINT(google-explicit-constructor): made at every call of log()
          base::SourceLocation where = base::SourceLocation::current()) noexcept
      : text_(textOf(text)), where_(where) {}

  std::string_view text() const noexcept { return text_; }
  const base::SourceLocation& where() const noexcept { return where_; }

 private:
  // A null C string (a message from a C interface) reads "<nil>", as a null text value does.
  template <class T>
  static std::string_view textOf(const T& text) noexcept {
    if constexpr (std::is_null_pointer_v<T>) {
      return "<nil>";
    } else if constexpr (std::is_pointer_v<T>) {
      return text != nullptr ? std::string_view(text) : std::string_view("<nil>");
    } else {
      return std::string_view(text);
    }
  }

  std::string_view text_;
  base::SourceLocation where_;
};

// A format string checked against its arguments when the call is compiled, and the place in the
// source it is written at; made implicitly from a string literal at the call of a per-level
// method (logger.info("{} of {}", n, total)). A string that does not match its arguments does not
// compile.
template <class... Args>
class BasicFormat {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval BasicFormat(const S& text,  // NOLINT(google-explicit-constructor)
                        base::SourceLocation where = base::SourceLocation::current())
      : format_(text), where_(where) {
    // fmt does not check a format string against named arguments when it is compiled.
    static_assert(!(fmt::detail::is_named_arg<std::remove_cvref_t<Args>>::value || ...),
                  "a checked format string takes its arguments by position, not fmt::arg; use "
                  "fmt::runtime(text) for named arguments, or pass the values as fields");
    const std::string_view v(text);
    plain_ = v.find_first_of("{}") == std::string_view::npos;
  }

  // A format string known only at run time (fmt::runtime(text)): checked when the entry is
  // written instead; one that does not match its arguments is a format failure, reported.
  BasicFormat(fmt::basic_runtime<char> text,  // NOLINT(google-explicit-constructor)
              base::SourceLocation where = base::SourceLocation::current())
      : format_(text), where_(where) {}

  fmt::string_view text() const noexcept { return format_; }
  // No replacement fields and no escaped braces: the text is the message as it is.
  bool plain() const noexcept { return plain_; }
  const base::SourceLocation& where() const noexcept { return where_; }

 private:
  fmt::format_string<Args...> format_;
  base::SourceLocation where_;
  bool plain_ = false;
};
template <class... Args>
using Format = BasicFormat<std::type_identity_t<Args>...>;

// Where a logger's lines go. write() gets one whole line and must write it in one write. An
// output that fails the same way line after line may return Errc::StillFailing (errors.h) for
// the lines after the first failure it returned: the logger reports every other error, but not
// that one (the file output reports a failure once per change of state so).
class Output {
 public:
  virtual ~Output() = default;
  virtual std::error_code write(std::string_view line) noexcept = 0;
  // The descriptor behind the output, or -1 when there is none (the discarding sink).
  virtual int fd() const noexcept { return -1; }
  // Returns once what the output holds back (an asynchronous output's queue) is written. A logger
  // calls it before a fatal entry ends the process and before a panic is thrown.
  virtual std::error_code flush() noexcept { return {}; }
  // Whether write() may be given several whole lines at once, and writes them as one write (an
  // asynchronous output then joins the lines it has queued).
  virtual bool takesSeveralLines() const noexcept { return false; }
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
bool isTerminal(const Output& output) noexcept;

// What a formatter is told about the output of the logger it formats for.
struct Target {
  bool terminal = false;
};

// Turns an entry into one line. Implementations must be thread-safe: format runs outside the
// logger's lock, possibly on several threads at once. format reports failures through its result
// and must not throw.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the line for `entry` to `line`; `target` describes the logger's output.
  virtual std::error_code format(const Entry& entry, const Target& target, std::string& line) = 0;
};

// The text formatter: key=value pairs, or a coloured line when the output is a terminal.
//
// Plain:    time="2026-12-20T14:03:07+01:00" level=info msg="LINUX LOG() INIT()"
// Coloured: ESC[36mINFOESC[0m[0000] LINUX LOG() INIT()                           (44 columns)
//
// The terminal decision is made once, on the formatter's first line, from what the logger found
// when its output was set (Target::terminal, from the output's descriptor and tcgetattr(3)); no
// environment variable is consulted. The formatter keeps that answer for its lifetime, also when
// the logger's output is replaced later: a logger moved from a terminal to a file after its first
// line keeps writing coloured lines unless it gets a new formatter (or one made with
// disableColors). Coloured seconds count from the facility's base time (see start()).
//
// On a coloured line the message is written unquoted, left-justified in 44 code points (a longer
// one is not cut) after one line feed at its end is removed. The characters a terminal would act
// on are escaped as inside quotes, so that a logged text cannot move the cursor, clear or
// retitle the terminal, or start a line that reads as another entry: the C0 controls but tab
// (\a \b \f \n \r \v, \xNN for the others, ESC as \x1b), DEL as \u007f, and the C1 controls
// U+0080 to U+009F as \u0080 to \u009f. Everything else, tab, quotes and backslashes included, is
// written as it is; the padding counts the message as written.
//
// A value is quoted when it holds anything but a-z A-Z 0-9 - . _ / @ ^ +; the empty value is not.
// Inside quotes: \" and \\; \a \b \f \n \r \t \v; \xNN for other bytes below 0x20 and for
// each byte of invalid UTF-8; \uNNNN (DEL is \u007f) or \UNNNNNNNN for other non-printable
// characters; printable characters, non-ASCII ones included, as they are. The rules hold for
// every value's text, numbers included (so forceQuote quotes them: n="42").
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
//   priorityPrefix    each line starts with "<N>", N the level's syslog priority (syslogPriority
//                     in level_names.h: panic 0, fatal 2, error 3, warning 4, info 6, debug and
//                     trace 7), as sd-daemon(3) reads a service's standard error: for a service
//                     whose standard error is the journal (journal::stderrIsJournal()), so that
//                     journald files each line under its level
struct TextFormatterOptions {
  bool forceColors = false;
  bool disableColors = false;
  bool forceQuote = false;
  bool disableQuote = false;
  bool disableTimestamp = false;
  bool fullTimestamp = false;
  bool disableSorting = false;
  bool priorityPrefix = false;
};
std::shared_ptr<Formatter> textFormatter(TextFormatterOptions options = {});

// The JSON formatter: one JSON object per line, with the same time, level and message as the
// plain text line, then the caller (when the entry carries it) and the fields in the order given:
//   {"time":"2026-12-20T14:03:07+01:00","level":"info","msg":"started","port":8080,"ok":true}
// Integers within +-(2^53 - 1) and finite floating point are JSON numbers; integers outside that
// range are JSON strings of their decimal digits ("u64max":"18446744073709551615"), since a
// reader that holds numbers as doubles (JavaScript, jq 1.6 and most others) would read another
// integer from the number; non-finite floating point is a string of fmt's text ("inf", "-inf",
// "nan", "-nan"). Bools are JSON booleans, every other value (texts, error codes, durations,
// formatted types) a JSON string of its text. The line is valid JSON whatever the bytes: in
// strings, the quote, the backslash and every byte below 0x20 and DEL are escaped (\" \\ \b \f \n
// \r \t, \u00XX for the rest), each byte of invalid UTF-8 is replaced by U+FFFD (written as
// \ufffd), and valid UTF-8 is kept as it is. A field named time, level or msg (and func or file on
// an entry that carries its caller) is written as fields.time, fields.level, ... as the text
// formatter does. Repeated names are all written, in order (JSON readers usually keep the last).
//
// Options, all off by default:
//   disableTimestamp  no "time" member
struct JsonFormatterOptions {
  bool disableTimestamp = false;
};
std::shared_ptr<Formatter> jsonFormatter(JsonFormatterOptions options = {});

// A hook fires for the entries of the levels it names. A non-empty error_code stops the firing.
// fire() must not throw: a hook that copies what it is given catches std::bad_alloc and returns
// its error (std::errc::not_enough_memory), which is reported, and the line is still written.
// levels() is read once, when the hook is added; levels beyond trace are ignored. fire() runs
// outside the logger's lock, on the thread that writes the entry, so it may write through loggers
// itself.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> levels() const = 0;
  virtual std::error_code fire(const Entry& entry) noexcept = 0;
  // Returns once what the hook holds back (an asynchronous hook's queue) is handled. A logger
  // calls it before a fatal entry ends the process and before a panic is thrown.
  virtual std::error_code flush() noexcept { return {}; }
};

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

struct Destination;
}  // namespace platform::structlog

namespace platform::io {
class Stream;
}  // namespace platform::io

namespace platform::structlog {
namespace internal {
struct DestinationSink;
using DestinationList = std::vector<std::shared_ptr<DestinationSink>>;

// The one-lock path of a descriptor's output (fdOutput, stderrOutput), for whoever writes lines
// to an output it may replace (a logger's own output, a destination's): the descriptor's stream
// serialises whole writes itself and is never destroyed, so a line goes to it under the stream's
// lock alone. The owner keeps the output and a lock of its own for any other output, and sets the
// path under that lock whenever it sets the output:
//   write:    if (auto ec = path.write(line)) return *ec;  // else: output->write under the lock
//   replace:  old = path.set(*output);                      // under the owner's lock, then after
//             DirectStream::waitForWrites(old);             // it, before the old output goes
// write() checks under the stream's lock that the stream is still the one set, and
// waitForWrites() returns once the write let through to the old stream (if any) has ended, so
// once it returns no line goes to the old stream through this path, and none is in flight.
// Thread-safe; takes no lock of its own (so no fork rank).
class DirectStream {
 public:
  DirectStream() noexcept = default;
  explicit DirectStream(const Output& output) noexcept;
  DirectStream(const DirectStream&) = delete;
  DirectStream& operator=(const DirectStream&) = delete;

  // Writes `line` to the stream of the output set, under the stream's lock only. std::nullopt
  // when the output set is not a descriptor's, or was replaced meanwhile: nothing was written, and
  // the owner writes under its own lock.
  std::optional<std::error_code> write(std::string_view line) noexcept;
  // The path for `output` from now on; returns the stream it replaces (null: none), for
  // waitForWrites().
  io::Stream* set(const Output& output) noexcept;
  // Returns once no write through a path to `replaced` (a stream set() returned; null: none) is
  // in flight; none starts later, unless a path is set to that stream again.
  static void waitForWrites(io::Stream* replaced) noexcept;

 private:
  // Changed by set() under the owner's lock, read without it, checked again under the stream's.
  // Streams are never destroyed, so a pointer read here stays good.
  std::atomic<io::Stream*> stream_{nullptr};
};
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
  // Later entries go to `output` (null: standard error). Whether it is a terminal is decided here,
  // before the lock is taken. The output replaced is released before this returns (after the
  // write in flight through it, if any, ends), on this thread.
  void setOutput(std::shared_ptr<Output> output);
  // The minimum level of the logger's own output and hooks (destinations keep theirs).
  void setLevel(Level level);
  Level level() const;
  // Whether entries carry their caller (see the file comment). Read and changed under the lock.
  bool reportCaller() const;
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

  // Flushes the output and every hook (so that nothing older than the entry stays queued), then,
  // for a fatal entry, calls the exit function with 1.
  void flushBeforeEnd() noexcept;
  void endFatal() {
    flushBeforeEnd();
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
  std::error_code writeOwn(std::string_view line) noexcept;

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
  // kCallerBit when callers are reported, kTerminalBit when the output is a terminal. Changed
  // under mu_, together with what it summarises.
  static constexpr std::uint32_t kCallerBit = std::uint32_t{1} << kLevelCount;
  static constexpr std::uint32_t kTerminalBit = kCallerBit << 1;

  mutable base::Mutex mu_{base::ForkRank::StructlogLogger};
  std::shared_ptr<Output> output_ PANEL_GUARDED_BY(mu_);
  // The one-lock path when output_ is a descriptor's output; set with output_, under mu_ (see
  // writeOwn and setOutput).
  internal::DirectStream direct_;
  std::array<std::vector<std::shared_ptr<Hook>>, kLevelCount> hooks_ PANEL_GUARDED_BY(mu_);
  bool reportCaller_ PANEL_GUARDED_BY(mu_);
  std::atomic<std::uint32_t> summary_{0};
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
std::error_code start() noexcept;
// The base time the coloured seconds count from (the time of start(), or of the first use).
Time baseTime();
// The process-wide default logger, created by start() (or on first use), never destroyed. Its
// first use where start() never succeeded makes it, and may throw std::bad_alloc.
Logger& defaultLogger();

}  // namespace platform::structlog

// The facility's other parts, each in a header of its own; this header brings them all.
#include <panel-platform/structlog/async_output.h>
#include <panel-platform/structlog/destinations.h>
#include <panel-platform/structlog/errors.h>
#include <panel-platform/structlog/file_output.h>
#include <panel-platform/structlog/level_names.h>
