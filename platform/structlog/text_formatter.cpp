// The text formatter: plain key=value lines, or coloured lines on a terminal.

#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/local_stamps.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/base/thread_cache.h>
#include <panel-platform/structlog/escape.h>
#include <panel-platform/structlog/formatting.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/unicode/unicode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace platform::structlog {

using namespace std::string_view_literals;
namespace {

using internal::appendEscaped;
using internal::appendHex;
using internal::bareEnd;
using internal::EscapeRules;

// The coloured form's message field, in code points.
constexpr std::size_t kMessageWidth = 44;

// Appends `v` in quotes; the first `from` bytes are known to need no escaping.
void appendQuoted(std::string& out, std::string_view v, std::size_t from = 0) {
  out.push_back('"');
  appendEscaped<EscapeRules::Text>(out, v, from);
  out.push_back('"');
}

// Bytes of a coloured line's message that a terminal would take as a control: C0 but tab, and
// DEL. A C1 control (U+0080 to U+009F) is the pair 0xC2 0x80..0x9F; 0xC2 is marked for a look.
constexpr std::array<bool, 256> kTerminalControl = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = c != '\t';
  t[0x7F] = true;
  t[0xC2] = true;
  return t;
}();

// Appends the message of a coloured line: as it is, but with the controls a terminal acts on
// escaped as inside quotes (\n, \x1b, \u007f, \u009b, ...), so that no message can move the
// cursor, clear or retitle the terminal, ring it, or start a line that looks like another entry.
// Everything else (quotes, backslashes, tab, invalid UTF-8, other characters) stays as it is.
void appendTerminalText(std::string& out, std::string_view v) {
  const std::size_t n = v.size();
  std::size_t run = 0;  // the first byte not yet appended
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (!kTerminalControl[c]) [[likely]] {
      continue;
    }
    if (c == 0xC2) {
      const auto next = i + 1 < n ? static_cast<unsigned char>(v[i + 1]) : 0;
      if (next < 0x80 || next > 0x9F) continue;
      out.append(v.data() + run, i - run);
      appendHex(out, "\\u", next, 4);
      run = i + 2;
      ++i;
      continue;
    }
    out.append(v.data() + run, i - run);
    run = i + 1;
    internal::appendAsciiEscape<EscapeRules::Text>(out, c);
  }
  out.append(v.data() + run, n - run);
}

void appendValue(std::string& out, std::string_view v, const TextFormatterOptions& o) {
  if (o.disableQuote && !o.forceQuote) {
    out.append(v);
    return;
  }
  std::size_t bare = 0;
  if (!o.forceQuote) {
    bare = bareEnd(v);
    if (bare == v.size()) {
      out.append(v);
      return;
    }
  }
  // Bare characters need no escaping either, so the scan so far carries over.
  appendQuoted(out, v, bare);
}

// The text of a value formatted by fmt, built before the quoting rules look at it.
struct FormattedText {
  std::string text;
};

// A field's value: its text by the value rules. Numbers and bools are bare, so only forceQuote
// quotes them.
void appendFieldValue(std::string& out, const Value& v, const TextFormatterOptions& o) {
  switch (v.kind()) {
    case Value::Kind::Text:
      appendValue(out, v.asText(), o);
      return;
    case Value::Kind::ErrorCode:
      appendValue(out, v.asErrorCode().message(), o);
      return;
    case Value::Kind::Formatted: {
      base::ThreadCache<FormattedText>::Lease scratch;
      std::string& text = scratch->text;
      text.clear();
      v.appendText(text);
      appendValue(out, text, o);
      base::releaseIfLarge(text);
      return;
    }
    case Value::Kind::Int:
    case Value::Kind::Uint:
    case Value::Kind::Double:
    case Value::Kind::Float:
    case Value::Kind::Bool:
      break;
  }
  char buf[internal::kNumberTextBytes + 2];
  char* p = buf;
  if (o.forceQuote) *p++ = '"';
  p = internal::numberText(v, p);
  if (o.forceQuote) *p++ = '"';
  out.append(buf, p);
}

// A key: bare when it is non-empty and all bare, otherwise quoted, whatever the options say.
void appendKey(std::string& out, std::string_view k) {
  const std::size_t bare = bareEnd(k);
  if (bare == k.size() && !k.empty()) {
    out.append(k);
  } else {
    appendQuoted(out, k, bare);
  }
}

// The caller's pairs, " func=<function> file=<file>:<line>", by the value rules. The file pair
// always holds ':', so it is quoted unless quoting is disabled.
void appendCaller(std::string& out, const base::SourceLocation& where,
                  const TextFormatterOptions& o) {
  out.append(" func="sv);
  appendValue(out, where.function_name(), o);
  out.append(" file="sv);
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, where.line());
  const std::string_view file = where.file_name();
  if (o.disableQuote && !o.forceQuote) {
    out.append(file);
    out.push_back(':');
    out.append(digits, res.ptr);
  } else {
    out.push_back('"');
    appendEscaped<EscapeRules::Text>(out, file);
    out.push_back(':');
    out.append(digits, res.ptr);  // ':' and digits need no escaping
    out.push_back('"');
  }
}

// The coloured line's head for each level: the colour (31 panic, fatal and error; 33 warning; 36
// info; 37 debug and trace), the short name and the reset, appended whole.
constexpr std::string_view kColourPrefixes[kLevelCount] = {
    "\x1b[31mPANI\x1b[0m", "\x1b[31mFATA\x1b[0m", "\x1b[31mERRO\x1b[0m", "\x1b[33mWARN\x1b[0m",
    "\x1b[36mINFO\x1b[0m", "\x1b[37mDEBU\x1b[0m", "\x1b[37mTRAC\x1b[0m"};

std::string_view colourPrefix(Level level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < kLevelCount ? kColourPrefixes[i] : std::string_view("\x1b[36mUNKN\x1b[0m");
}

// Writes the `n` bytes at `from` at `p` and returns the end. Short pieces (names, values, the
// message) are moved in two overlapping loads and stores instead of a call of memcpy.
[[gnu::always_inline]] inline char* putBytes(char* p, const char* from, std::size_t n) noexcept {
  if (n <= 16) {
    if (n >= 8) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(p, &a, 8);
      std::memcpy(p + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a;
      std::uint32_t b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(p, &a, 4);
      std::memcpy(p + n - 4, &b, 4);
    } else if (n > 0) {
      p[0] = from[0];
      p[n / 2] = from[n / 2];
      p[n - 1] = from[n - 1];
    }
  } else if (n <= 64) {
    char a[32];
    char b[32];
    if (n <= 32) {
      std::memcpy(a, from, 16);
      std::memcpy(b, from + n - 16, 16);
      std::memcpy(p, a, 16);
      std::memcpy(p + n - 16, b, 16);
    } else {
      std::memcpy(a, from, 32);
      std::memcpy(b, from + n - 32, 32);
      std::memcpy(p, a, 32);
      std::memcpy(p + n - 32, b, 32);
    }
  } else {
    std::memcpy(p, from, n);
  }
  return p + n;
}

[[gnu::always_inline]] inline char* put(char* p, std::string_view piece) noexcept {
  return putBytes(p, piece.data(), piece.size());
}

class TextFormatter final : public Formatter {
 public:
  explicit TextFormatter(TextFormatterOptions options) : options_(options) {
    for (std::size_t i = 0; i <= kLevelCount; ++i) {
      LevelPiece& piece = levelPieces_[i];
      char* p = piece.text;
      if (options_.forceQuote) *p++ = '"';
      p = put(p, levelName(static_cast<Level>(i)));  // at most 7 bytes ("unknown")
      if (options_.forceQuote) *p++ = '"';
      piece.len = static_cast<std::uint8_t>(p - piece.text);
      p = put(p, " msg="sv);
      piece.lenWithMsg = static_cast<std::uint8_t>(p - piece.text);
    }
  }

  std::error_code format(const Entry& entry, const Target& target, std::string& line) override {
    try {
      if (options_.priorityPrefix) {
        const char prefix[3] = {'<', static_cast<char>('0' + syslogPriority(entry.level)), '>'};
        line.append(prefix, sizeof prefix);
      }
      if (coloured(target)) {
        line.reserve(line.size() + 96 + entry.message.size());
        formatColoured(entry, line);
      } else {
        formatPlain(entry, line);
      }
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
      return std::make_error_code(std::errc::invalid_argument);  // a value's fmt::formatter threw
    }
    return {};
  }

 private:
  // Decided on the first line and kept: 1 plain, 2 coloured.
  bool coloured(const Target& target) {
    std::uint8_t mode = mode_.load(std::memory_order_acquire);
    if (mode == 0) {
      base::MutexLock lock(decideMu_);
      mode = mode_.load(std::memory_order_relaxed);
      if (mode == 0) {
        // Options that settle it spare the terminal query.
        const bool colours = !options_.disableColors && (options_.forceColors || target.terminal());
        mode = colours ? 2 : 1;
        mode_.store(mode, std::memory_order_release);
      }
    }
    return mode == 2;
  }

  void appendStamp(std::string& line, Time time) const {
    char stamp[base::kRfc3339StampBytes];
    line.append(stamp, stamps_.rfc3339(internal::stampSecond(time), stamp));
  }

  // Messages, values and keys up to this size that need no escaping are written with plain
  // stores into the line's buffer on the stack.
  static constexpr std::size_t kInlineMessage = 256;

  // The line is built in a buffer on the stack and appended to `line` a buffer at a time: the
  // usual line (the time, the level, a message and fields that need no escaping) in one append.
  // The head takes at most 64 bytes besides the stamp and the message in quotes; each field that
  // is written in place at most kFieldRoom, the line feed included. Anything else is flushed first
  // and appended by the general rules.
  static constexpr std::size_t kLineBuffer = 2048;
  static constexpr std::size_t kFieldRoom = 1 + kInlineMessage + 1 + kInlineMessage + 2 + 1;
  static_assert(kLineBuffer >= 64 + base::kRfc3339StampBytes + kInlineMessage + 2 + kFieldRoom);
  static_assert(kInlineMessage >= internal::kNumberTextBytes + 2);

  // The quoting options, read once a line into values that stay in registers: the stores of the
  // line's bytes could alias the options themselves.
  struct Quoting {
    bool force;  // forceQuote
    bool none;   // disableQuote, and not forceQuote
  };
  Quoting quoting() const noexcept {
    return {options_.forceQuote, options_.disableQuote && !options_.forceQuote};
  }

  void formatPlain(const Entry& entry, std::string& line) const {
    const Quoting q = quoting();
    // The stamp always holds ':' and never anything to escape; level names are bare.
    const bool quote = !q.none;
    char buf[kLineBuffer];
    char* p = buf;
    if (options_.disableTimestamp) {
      p = put(p, "level="sv);
    } else if (quote) {
      p = put(p, "time=\""sv);
      p += stamps_.rfc3339(internal::stampSecond(entry.time), p);
      p = put(p, "\" level="sv);
    } else {
      p = put(p, "time="sv);
      p += stamps_.rfc3339(internal::stampSecond(entry.time), p);
      p = put(p, " level="sv);
    }
    const LevelPiece& level =
        levelPieces_[std::min<std::size_t>(static_cast<std::size_t>(entry.level), kLevelCount)];
    std::memcpy(p, level.text, sizeof level.text);
    const std::string_view message = entry.message;
    p += message.empty() ? level.len : level.lenWithMsg;
    if (!message.empty() && !putValue(p, message, q)) {
      line.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
      appendValue(line, message, options_);
    }
    if (entry.caller) [[unlikely]] {
      line.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
      appendCaller(line, *entry.caller, options_);
    }
    putFields(entry, line, buf, p, q);
    *p++ = '\n';
    line.append(buf, static_cast<std::size_t>(p - buf));
  }

  // Writes `v` at `p` by the value rules when it is at most kInlineMessage bytes and needs no
  // escaping (room for it and two quotes); otherwise writes nothing and returns false.
  [[gnu::always_inline]] static bool putValue(char*& p, std::string_view v, Quoting q) noexcept {
    if (v.size() > kInlineMessage) return false;
    if (q.none) {
      p = put(p, v);
      return true;
    }
    const unsigned classes = internal::textClasses(v);
    if ((classes & internal::kNotAsIs) != 0) return false;
    if ((classes & internal::kNotBare) == 0 && !q.force) {
      p = put(p, v);
      return true;
    }
    *p++ = '"';
    p = put(p, v);
    *p++ = '"';
    return true;
  }

  void formatColoured(const Entry& entry, std::string& line) const {
    line.append(colourPrefix(entry.level));
    if (!options_.disableTimestamp) {
      line.push_back('[');
      if (options_.fullTimestamp) {
        appendStamp(line, entry.time);
      } else {
        appendSeconds(line, secondsSince(baseTime(), entry.time));
      }
      line.append("] "sv);
    } else {
      line.push_back(' ');
    }
    std::string_view message = entry.message;
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    const std::size_t start = line.size();
    appendTerminalText(line, message);
    // Every code point takes at most four bytes, so a long message needs no counting.
    const std::string_view written(line.data() + start, line.size() - start);
    if (written.size() < kMessageWidth * 4) {
      const std::size_t width = unicode::countCodePoints(written);
      if (width < kMessageWidth) line.append(kMessageWidth - width, ' ');
    }
    line.push_back(' ');
    if (entry.caller) appendCaller(line, *entry.caller, options_);
    appendFieldsAndEnd(entry, line);
  }

  // The fields and the line feed, built as on the plain line; not expanded into the coloured
  // line's code, which has no need of it.
  [[gnu::noinline]] void appendFieldsAndEnd(const Entry& entry, std::string& line) const {
    char buf[kLineBuffer];
    char* p = buf;
    putFields(entry, line, buf, p, quoting());
    *p++ = '\n';
    line.append(buf, static_cast<std::size_t>(p - buf));
  }

  // The whole seconds from `base` to `time`, truncated toward zero; times that far apart that
  // their difference does not fit count from the whole seconds of each.
  static std::int64_t secondsSince(Time base, Time time) noexcept {
    std::int64_t micros;
    if (!__builtin_sub_overflow(time.time_since_epoch().count(), base.time_since_epoch().count(),
                                &micros)) {
      return micros / 1'000'000;
    }
    return std::chrono::floor<std::chrono::seconds>(time).time_since_epoch().count() -
           std::chrono::floor<std::chrono::seconds>(base).time_since_epoch().count();
  }

  // At least four digits, zero-padded after the sign, as printf's %04d.
  static void appendSeconds(std::string& line, std::int64_t seconds) {
    char digits[24];
    const bool negative = seconds < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
    const auto res = std::to_chars(digits, digits + sizeof digits, magnitude);
    const auto len = static_cast<std::size_t>(res.ptr - digits);
    const std::size_t width = negative ? 3 : 4;
    if (negative) line.push_back('-');
    if (len < width) line.append(width - len, '0');
    line.append(digits, len);
  }

  // Whether `b`, the key after `a`, breaks sorted order; the first bytes decide most pairs.
  static bool outOfOrder(std::string_view a, std::string_view b) noexcept {
    if (a.empty() || b.empty() || a[0] == b[0]) return b < a;
    return static_cast<unsigned char>(b[0]) < static_cast<unsigned char>(a[0]);
  }

  // " key=value" for each field into the buffer `buf`, `p` its end (with at least kFieldRoom left
  // of kLineBuffer), flushed to `line` when it fills; on return `p` has room for a line feed.
  // Sorted by key unless sorting is disabled (see internal::forEachField for the names fields
  // are written under). Fields already in order, none named like one of the entry's own keys, are
  // written as they come; on the first that is not, everything from the first field on is taken
  // back and all of them go through internal::forEachField.
  [[gnu::always_inline]] void putFields(const Entry& entry, std::string& line, char* buf, char*& p,
                                        Quoting q) const {
    const Fields& fields = entry.fields;
    if (fields.empty()) return;
    const bool withCaller = entry.caller.has_value();
    const bool sort = !options_.disableSorting;
    // Where the fields start in the whole line, buffer and all.
    const std::size_t start = line.size() + static_cast<std::size_t>(p - buf);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string_view name = fields[i].name;
      if (internal::isFixedKey(name, withCaller) ||
          (sort && i > 0 && outOfOrder(fields[i - 1].name, name))) [[unlikely]] {
        line.append(buf, static_cast<std::size_t>(p - buf));
        line.resize(start);
        p = buf;
        putFieldsInTurn(entry, line, buf, p, q);
        return;
      }
      putField(line, buf, p, {}, name, fields[i].value, q);
    }
  }

  // The general case of putFields: every field through internal::forEachField.
  [[gnu::noinline]] void putFieldsInTurn(const Entry& entry, std::string& line, char* buf, char*& p,
                                         Quoting q) const {
    internal::forEachField(entry, !options_.disableSorting,
                           [&](std::string_view prefix, std::string_view key, const Value& v) {
                             putField(line, buf, p, prefix, key, v, q);
                           });
  }

  [[gnu::always_inline]] void putField(std::string& line, char* buf, char*& p,
                                       std::string_view prefix, std::string_view name,
                                       const Value& v, Quoting q) const {
    if (static_cast<std::size_t>(buf + kLineBuffer - p) < kFieldRoom) [[unlikely]] {
      line.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
    }
    *p++ = ' ';
    if (!putKey(p, prefix, name)) [[unlikely]] {
      line.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
      if (prefix.empty()) {
        appendKey(line, name);
      } else {
        appendPrefixedKey(line, prefix, name);
      }
    }
    *p++ = '=';
    if (!putFieldValue(p, v, q)) [[unlikely]] {
      line.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
      appendFieldValue(line, v, options_);
    }
  }

  // Writes the key prefix + name at `p` when it is bare, non-empty and at most kInlineMessage
  // bytes; otherwise writes nothing and returns false.
  [[gnu::always_inline]] static bool putKey(char*& p, std::string_view prefix,
                                            std::string_view name) noexcept {
    if (name.empty() || prefix.size() + name.size() > kInlineMessage || !internal::allBare(name)) {
      return false;
    }
    if (!prefix.empty()) p = put(p, prefix);
    p = put(p, name);
    return true;
  }

  // Writes a field's value at `p` by the value rules when it is a number or bool, or a text that
  // putValue takes; otherwise writes nothing and returns false.
  [[gnu::always_inline]] static bool putFieldValue(char*& p, const Value& v, Quoting q) noexcept {
    if (internal::isNumberOrBool(v.kind())) {
      if (q.force) *p++ = '"';
      p = internal::putNumberText(v, p);
      if (q.force) *p++ = '"';
      return true;
    }
    if (v.kind() != Value::Kind::Text) return false;
    const std::string_view text = v.asText();
    if (text.empty()) {
      if (q.force) p = put(p, "\"\""sv);  // forceQuote wins over disableQuote
      return true;
    }
    return putValue(p, text, q);
  }

  // The key prefix + name (the prefix being bare), by the key rules.
  static void appendPrefixedKey(std::string& line, std::string_view prefix, std::string_view name) {
    const std::size_t bare = bareEnd(name);
    if (bare == name.size()) {
      line.append(prefix);
      line.append(name);
    } else {
      line.push_back('"');
      line.append(prefix);
      appendEscaped<EscapeRules::Text>(line, name, bare);
      line.push_back('"');
    }
  }

  // Each level's value as the plain line writes it, with and without the " msg=" after it; the
  // last one for levels out of range ("unknown").
  struct LevelPiece {
    char text[16] = {};
    std::uint8_t len = 0;
    std::uint8_t lenWithMsg = 0;
  };

  const TextFormatterOptions options_;
  const base::LocalStamps stamps_;
  std::array<LevelPiece, kLevelCount + 1> levelPieces_;
  std::atomic<std::uint8_t> mode_{0};  // written once, under decideMu_
  base::Mutex decideMu_{base::ForkRank::StructlogFormatter};
};

}  // namespace

std::shared_ptr<Formatter> textFormatter(TextFormatterOptions options) {
  return std::make_shared<TextFormatter>(options);
}

}  // namespace platform::structlog
