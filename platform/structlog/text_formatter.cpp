// The text formatter: plain key=value lines, or coloured lines on a terminal.

#include <termios.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structlog/structlog.h"
#include "unicode/unicode.h"

namespace platform::structlog {
namespace {

// The coloured form's message field, in code points.
constexpr std::size_t kMessageWidth = 44;

// Characters a value may hold and still be written without quotes.
constexpr std::array<bool, 256> kBare = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("-._/@^+")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Bytes copied as they are inside quotes: printable ASCII except the quote and the backslash.
constexpr std::array<bool, 256> kQuotedAsIs = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  out.append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// Appends `v` in quotes; the first `from` bytes are known to need no escaping.
void appendQuoted(std::string& out, std::string_view v, std::size_t from = 0) {
  out.push_back('"');
  out.append(v.data(), from);
  const std::size_t n = v.size();
  std::size_t i = from;
  while (i < n) {
    const std::size_t run = i;
    while (i < n && kQuotedAsIs[static_cast<unsigned char>(v[i])]) ++i;
    out.append(v.data() + run, i - run);
    if (i == n) break;
    const auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20) {
            appendHex(out, "\\x", c, 2);
          } else {
            appendHex(out, "\\u", c, 4);  // DEL: not printable, and not a C0 control
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t len = unicode::decodeUtf8(v.substr(i), cp);
    if (len == 0) {
      appendHex(out, "\\x", c, 2);
      ++i;
    } else if (unicode::isPrintable(cp)) {
      out.append(v.data() + i, len);
      i += len;
    } else {
      if (cp <= 0xFFFF) {
        appendHex(out, "\\u", static_cast<std::uint32_t>(cp), 4);
      } else {
        appendHex(out, "\\U", static_cast<std::uint32_t>(cp), 8);
      }
      i += len;
    }
  }
  out.push_back('"');
}

void appendValue(std::string& out, std::string_view v, const TextFormatterOptions& o) {
  if (o.disableQuote && !o.forceQuote) {
    out.append(v);
    return;
  }
  std::size_t bare = 0;
  if (!o.forceQuote) {
    while (bare < v.size() && kBare[static_cast<unsigned char>(v[bare])]) ++bare;
    if (bare == v.size()) {
      out.append(v);
      return;
    }
  }
  // Bare characters need no escaping either, so the scan so far carries over.
  appendQuoted(out, v, bare);
}

void append2(char*& p, int v) noexcept {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
}

// Writes `second` as local RFC 3339 time with whole seconds into `buf` (at least 48 bytes) and
// returns its length.
std::size_t formatRfc3339(std::int64_t second, char* buf) noexcept {
  const auto t = static_cast<std::time_t>(second);
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) {
    if (gmtime_r(&t, &tm) == nullptr) return 0;
    tm.tm_gmtoff = 0;
  }
  char* p = buf;
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  if (year >= 0 && year <= 9999) {
    append2(p, static_cast<int>(year / 100));
    append2(p, static_cast<int>(year % 100));
  } else {
    p = std::to_chars(p, buf + 16, year).ptr;
  }
  *p++ = '-';
  append2(p, tm.tm_mon + 1);
  *p++ = '-';
  append2(p, tm.tm_mday);
  *p++ = 'T';
  append2(p, tm.tm_hour);
  *p++ = ':';
  append2(p, tm.tm_min);
  *p++ = ':';
  append2(p, tm.tm_sec);
  // The offset in whole minutes, as RFC 3339 has it; zones with second offsets are cut.
  long minutes = tm.tm_gmtoff / 60;
  if (minutes == 0) {
    *p++ = 'Z';
  } else {
    *p++ = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    append2(p, static_cast<int>(minutes / 60));
    *p++ = ':';
    append2(p, static_cast<int>(minutes % 60));
  }
  return static_cast<std::size_t>(p - buf);
}

// localtime_r is slow and takes a lock inside the C library, so each thread keeps the stamps of
// the last few (formatter, second) pairs it wrote. Keying by formatter means a formatter made
// after a time-zone change never sees a stamp made before it.
struct StampSlot {
  std::uint64_t formatter;
  std::int64_t second;
  std::uint32_t len;
  char text[48];
};
constexpr unsigned kStampSlots = 4;
thread_local StampSlot tlsStamps[kStampSlots];
thread_local unsigned tlsStampNext;

std::atomic<std::uint64_t> nextFormatterId{1};

constexpr std::string_view kShortNames[kLevelCount] = {"PANI", "FATA", "ERRO", "WARN",
                                                       "INFO", "DEBU", "TRAC"};

std::string_view shortName(Level level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < kLevelCount ? kShortNames[i] : std::string_view("UNKN");
}

std::string_view colourOf(Level level) noexcept {
  switch (level) {
    case Level::Panic:
    case Level::Fatal:
    case Level::Error:
      return "31";
    case Level::Warning:
      return "33";
    case Level::Debug:
    case Level::Trace:
      return "37";
    case Level::Info:
    default:
      return "36";
  }
}

bool isTerminal(const Output& output) noexcept {
  const int fd = output.fd();
  if (fd < 0) return false;
  struct termios t;
  return tcgetattr(fd, &t) == 0;
}

bool isFixedKey(std::string_view key) noexcept {
  return key == "time" || key == "level" || key == "msg";
}

class TextFormatter final : public Formatter {
 public:
  explicit TextFormatter(TextFormatterOptions options)
      : options_(options), id_(nextFormatterId.fetch_add(1, std::memory_order_relaxed)) {}

  std::error_code format(const Entry& entry, const Output& output, std::string& line) override {
    try {
      line.reserve(line.size() + 96 + entry.message.size());
      if (coloured(output)) {
        formatColoured(entry, line);
      } else {
        formatPlain(entry, line);
      }
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
  }

 private:
  // Decided on the first line and kept: 1 plain, 2 coloured.
  bool coloured(const Output& output) {
    std::uint8_t mode = mode_.load(std::memory_order_acquire);
    if (mode == 0) {
      std::lock_guard<std::mutex> lock(decideMu_);
      mode = mode_.load(std::memory_order_relaxed);
      if (mode == 0) {
        const bool colours =
            (options_.forceColors || isTerminal(output)) && !options_.disableColors;
        mode = colours ? 2 : 1;
        mode_.store(mode, std::memory_order_release);
      }
    }
    return mode == 2;
  }

  std::string_view stamp(Clock::time_point time) const noexcept {
    const std::int64_t second =
        std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
    for (const StampSlot& slot : tlsStamps) {
      if (slot.formatter == id_ && slot.second == second) return {slot.text, slot.len};
    }
    StampSlot& slot = tlsStamps[tlsStampNext++ % kStampSlots];
    slot.formatter = id_;
    slot.second = second;
    slot.len = static_cast<std::uint32_t>(formatRfc3339(second, slot.text));
    return {slot.text, slot.len};
  }

  void formatPlain(const Entry& entry, std::string& line) const {
    bool first = true;
    auto key = [&](std::string_view k) {
      if (!first) line.push_back(' ');
      first = false;
      line.append(k);
      line.push_back('=');
    };
    if (!options_.disableTimestamp) {
      // The stamp always holds ':' and never anything to escape.
      const std::string_view time = stamp(entry.time);
      key("time");
      if (options_.disableQuote && !options_.forceQuote) {
        line.append(time);
      } else {
        line.push_back('"');
        line.append(time);
        line.push_back('"');
      }
    }
    key("level");
    appendValue(line, levelName(entry.level), options_);
    if (!entry.message.empty()) {
      key("msg");
      appendValue(line, entry.message, options_);
    }
    forEachField(entry, [&](std::string_view k, const std::string& v) {
      key(k);
      appendValue(line, v, options_);
    });
    line.push_back('\n');
  }

  void formatColoured(const Entry& entry, std::string& line) const {
    line.append("\x1b[");
    line.append(colourOf(entry.level));
    line.push_back('m');
    line.append(shortName(entry.level));
    line.append("\x1b[0m");
    if (!options_.disableTimestamp) {
      line.push_back('[');
      if (options_.fullTimestamp) {
        line.append(stamp(entry.time));
      } else {
        appendSeconds(
            line,
            std::chrono::duration_cast<std::chrono::seconds>(entry.time - baseTime()).count());
      }
      line.push_back(']');
    }
    line.push_back(' ');
    std::string_view message = entry.message;
    if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
    line.append(message);
    // Every code point takes at most four bytes, so a long message needs no counting.
    if (message.size() < kMessageWidth * 4) {
      const std::size_t width = unicode::countCodePoints(message);
      if (width < kMessageWidth) line.append(kMessageWidth - width, ' ');
    }
    line.push_back(' ');
    forEachField(entry, [&](std::string_view k, const std::string& v) {
      line.push_back(' ');
      line.append(k);
      line.push_back('=');
      appendValue(line, v, options_);
    });
    line.push_back('\n');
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

  // Calls fn(key, value) for each field: sorted by key (stably, so repeated keys keep their order)
  // unless sorting is disabled, then in the order given. A field named like one of the entry's
  // own keys is written as "fields.<key>" (and sorted under that name).
  template <class Fn>
  void forEachField(const Entry& entry, Fn&& fn) const {
    if (entry.fields.empty()) return;
    bool clash = false;
    bool sorted = true;
    for (std::size_t i = 0; i < entry.fields.size(); ++i) {
      clash = clash || isFixedKey(entry.fields[i].first);
      if (i > 0 && entry.fields[i].first < entry.fields[i - 1].first) sorted = false;
    }
    if (!clash && (sorted || options_.disableSorting)) {
      for (const auto& [k, v] : entry.fields) fn(k, v);
      return;
    }
    struct Item {
      std::string key;
      const std::string* value;
    };
    std::vector<Item> items;
    items.reserve(entry.fields.size());
    for (const auto& [k, v] : entry.fields) {
      items.push_back({isFixedKey(k) ? "fields." + k : k, &v});
    }
    if (!options_.disableSorting) {
      std::stable_sort(items.begin(), items.end(),
                       [](const Item& a, const Item& b) { return a.key < b.key; });
    }
    for (const Item& item : items) fn(item.key, *item.value);
  }

  const TextFormatterOptions options_;
  const std::uint64_t id_;
  std::atomic<std::uint8_t> mode_{0};
  std::mutex decideMu_;
};

}  // namespace

std::shared_ptr<Formatter> textFormatter(TextFormatterOptions options) {
  return std::make_shared<TextFormatter>(options);
}

}  // namespace platform::structlog
