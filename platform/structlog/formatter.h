// Formatters turn an entry into one line: the text formatter (key=value pairs, or a coloured line
// on a terminal) and the JSON formatter (one object per line), or a Formatter of the caller's own.
//
//   platform::structlog::Logger log({.formatter = platform::structlog::jsonFormatter()});
#pragma once

#include <panel-platform/structlog/entry.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace platform::structlog {

// What a formatter is told about the output of the logger it formats for.
struct Target {
  // The output's descriptor (Output::fd(): an asynchronous output's is its inner output's), as
  // the logger had it when the entry was written; -1 where the output has none.
  int fd = -1;
  // Set: the answer terminal() gives, without asking (a formatter used without a logger).
  std::optional<bool> knownTerminal{};

  // Whether the output is a terminal: knownTerminal where set, else asked now, of the descriptor
  // as it is at this moment (io::isTerminal: one ioctl, shared inside a TerminalQueryScope). A
  // formatter that wants the answer asks once, on its first line, and keeps it, as the text
  // formatter does.
  [[nodiscard]] bool terminal() const noexcept;
};

// Turns an entry into one line. Implementations must be thread-safe: format runs outside the
// logger's lock, possibly on several threads at once. format reports failures through its result
// and must not throw.
class Formatter {
 public:
  virtual ~Formatter() = default;
  // Appends the line for `entry` to `line`; `target` describes the logger's output.
  [[nodiscard]] virtual std::error_code format(const Entry& entry, const Target& target,
                                               std::string& line) = 0;
};

// The text formatter: key=value pairs, or a coloured line when the output is a terminal.
//
// Plain:    time="2026-12-20T14:03:07+01:00" level=info msg="LINUX LOG() INIT()"
// Coloured: ESC[36mINFOESC[0m[0000] LINUX LOG() INIT()                           (44 columns)
//
// The terminal decision is made once, on the formatter's first line, by asking whether the
// logger's output is a terminal at that moment (Target::terminal(): the output's descriptor and
// tcgetattr(3)); no environment variable is consulted. A logger made while its descriptor was a
// pipe that is a terminal by its first line (dup2) writes coloured lines, and the reverse. The
// formatter keeps that answer for its lifetime, also when the logger's output is replaced later: a
// logger moved from a terminal to a file after its first line keeps writing coloured lines unless
// it gets a new formatter (or one made with disableColors). Coloured seconds count from the
// facility's base time (see start()).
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

}  // namespace platform::structlog
