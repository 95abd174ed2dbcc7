// The text formatter: plain key=value lines, or coloured lines on a terminal.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/base/swar.h>
#include <panel-platform/base/thread_cache.h>
#include <panel-platform/base/time_zone.h>
#include <panel-platform/structlog/formatting.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/unicode/unicode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform::structlog {

using namespace std::string_view_literals;
namespace {

// The coloured form's message field, in code points.
constexpr std::size_t kMessageWidth = 44;

// Characters a key or value may hold and still be written without quotes.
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

// The scans below look at eight bytes at a time and find the first byte that ends the run.
using base::swar::firstMarked;
using base::swar::inRange;
using base::swar::kHighBits;
using base::swar::kOnes;

// The high bit of each byte of `w` set iff that byte is not in kBare.
constexpr std::uint64_t notBare(std::uint64_t w) noexcept {
  const std::uint64_t x = w & ~kHighBits;
  const std::uint64_t in = inRange(x, '0', '9') | inRange(x, 'A', 'Z') | inRange(x, 'a', 'z') |
                           inRange(x, '-', '/') | inRange(x, '^', '_') | inRange(x, '+', '+') |
                           inRange(x, '@', '@');
  return ~(in & ~w) & kHighBits;
}

// The high bit set in the first byte of `w` that is not in kQuotedAsIs; bytes after that one may
// be marked too, rightly or not. Each test borrows or carries only out of a byte it marks, so the
// first mark is always right: a byte below 0x20, a byte of 0x7F or above, a quote, a backslash.
constexpr std::uint64_t notAsIs(std::uint64_t w) noexcept {
  const std::uint64_t control = (w - kOnes * 0x20) & ~w;
  const std::uint64_t high = (w + kOnes) | w;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t b = w ^ (kOnes * '\\');
  return (control | high | ((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighBits;
}

// The word tests agree with their tables for every byte in every position, after bytes the run
// takes and before bytes that stress the sums most (0x00, 0x7F, 0xFF).
template <std::uint64_t (*test)(std::uint64_t)>
constexpr bool wordTestMatches(const std::array<bool, 256>& table, char inRun) {
  for (unsigned b = 0; b < 256; ++b) {
    for (std::size_t lane = 0; lane < 8; ++lane) {
      for (std::uint64_t after : {std::uint64_t{0}, kOnes * 0x7F, ~std::uint64_t{0}}) {
        std::uint64_t w = 0;
        for (std::size_t k = 0; k < 8; ++k) {
          const std::uint64_t byte = k < lane    ? static_cast<unsigned char>(inRun)
                                     : k == lane ? b
                                                 : (after & 0xFF);
          // Bytes in memory order: k is the k-th byte of the word as loaded.
          const std::size_t shift = std::endian::native == std::endian::little ? k * 8 : 56 - k * 8;
          w |= byte << shift;
        }
        const std::uint64_t marks = test(w);
        if (table[b]) {
          if (marks != 0 && firstMarked(marks) <= lane) return false;
        } else {
          if (marks == 0 || firstMarked(marks) != lane) return false;
        }
      }
    }
  }
  return true;
}
static_assert(wordTestMatches<notBare>(kBare, 'a'));
static_assert(wordTestMatches<notAsIs>(kQuotedAsIs, 'a'));
static_assert(wordTestMatches<notAsIs>(kQuotedAsIs, '!'));

inline std::uint64_t loadWord(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

#if defined(__SSE2__)
// The same tests sixteen bytes at a time: a bit set for each byte that ends the run. The signed
// compares put every byte of 0x80 or above below 0x20 and outside every bare range.
inline unsigned notAsIs16(__m128i x) noexcept {
  const __m128i marks = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F))),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(marks));
}

inline __m128i inRange16(__m128i x, char lo, char hi) noexcept {
  return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                       _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
}

inline unsigned notBare16(__m128i x) noexcept {
  const __m128i in = _mm_or_si128(
      _mm_or_si128(_mm_or_si128(inRange16(x, '0', '9'), inRange16(x, 'A', 'Z')),
                   _mm_or_si128(inRange16(x, 'a', 'z'), inRange16(x, '-', '/'))),
      _mm_or_si128(_mm_or_si128(inRange16(x, '^', '_'), _mm_cmpeq_epi8(x, _mm_set1_epi8('+'))),
                   _mm_cmpeq_epi8(x, _mm_set1_epi8('@'))));
  return ~static_cast<unsigned>(_mm_movemask_epi8(in)) & 0xFFFF;
}

inline __m128i load16(const char* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
#endif

// The end of the run, from `i` on, of bytes that `table` takes (`test` being its word form,
// `test16` its sixteen-byte form).
template <std::uint64_t (*test)(std::uint64_t), const std::array<bool, 256>& table
#if defined(__SSE2__)
          ,
          unsigned (*test16)(__m128i)
#endif
          >
std::size_t runEnd(std::string_view v, std::size_t i) noexcept {
  const std::size_t n = v.size();
#if defined(__SSE2__)
  if (n >= 16) {
    for (; n - i >= 16; i += 16) {
      if (const unsigned marks = test16(load16(v.data() + i))) {
        return i + static_cast<std::size_t>(std::countr_zero(marks));
      }
    }
    if (i == n) return n;
    // The last sixteen bytes, of which the first 16 - (n - i) are already known to be in the run.
    const std::size_t skip = 16 - (n - i);
    const unsigned marks = test16(load16(v.data() + n - 16)) >> skip;
    return marks != 0 ? i + static_cast<std::size_t>(std::countr_zero(marks)) : n;
  }
#endif
  for (; n - i >= 8; i += 8) {
    if (const std::uint64_t marks = test(loadWord(v.data() + i))) return i + firstMarked(marks);
  }
  while (i < n && table[static_cast<unsigned char>(v[i])]) ++i;
  return i;
}

#if defined(__SSE2__)
std::size_t bareEnd(std::string_view v, std::size_t i = 0) noexcept {
  return runEnd<notBare, kBare, notBare16>(v, i);
}
std::size_t asIsEnd(std::string_view v, std::size_t i) noexcept {
  return runEnd<notAsIs, kQuotedAsIs, notAsIs16>(v, i);
}
#else
std::size_t bareEnd(std::string_view v, std::size_t i = 0) noexcept {
  return runEnd<notBare, kBare>(v, i);
}
std::size_t asIsEnd(std::string_view v, std::size_t i) noexcept {
  return runEnd<notAsIs, kQuotedAsIs>(v, i);
}
#endif

constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  out.append(prefix);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// Appends the escape of an ASCII control byte other than tab (C0 or DEL), as inside quotes.
void appendEscapedControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\a':
      out.append("\\a"sv);
      break;
    case '\b':
      out.append("\\b"sv);
      break;
    case '\f':
      out.append("\\f"sv);
      break;
    case '\n':
      out.append("\\n"sv);
      break;
    case '\r':
      out.append("\\r"sv);
      break;
    case '\v':
      out.append("\\v"sv);
      break;
    case 0x7F:
      appendHex(out, "\\u", c, 4);  // DEL: not printable, and not a C0 control
      break;
    default:
      appendHex(out, "\\x", c, 2);
  }
}

// Appends `v` escaped for the inside of quotes; the first `from` bytes are known to need no
// escaping. Bytes that need none (printable non-ASCII characters among them) are appended in runs
// as long as possible.
void appendEscaped(std::string& out, std::string_view v, std::size_t from = 0) {
  const std::size_t n = v.size();
  std::size_t run = 0;  // the first byte not yet appended
  std::size_t i = from;
  for (;;) {
    i = asIsEnd(v, i);
    if (i == n) break;
    const auto c = static_cast<unsigned char>(v[i]);
    char32_t cp = 0;
    std::size_t len = 1;
    if (c >= 0x80) {
      len = unicode::decodeUtf8(v.substr(i), cp);
      if (len != 0 && unicode::isPrintable(cp)) {
        i += len;  // stays in the run
        continue;
      }
    }
    out.append(v.data() + run, i - run);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out.append("\\\""sv);
          break;
        case '\\':
          out.append("\\\\"sv);
          break;
        case '\t':
          out.append("\\t"sv);
          break;
        default:
          appendEscapedControl(out, c);
      }
    } else if (len == 0) {
      appendHex(out, "\\x", c, 2);  // one byte of invalid UTF-8
      len = 1;
    } else if (cp <= 0xFFFF) {
      appendHex(out, "\\u", static_cast<std::uint32_t>(cp), 4);
    } else {
      appendHex(out, "\\U", static_cast<std::uint32_t>(cp), 8);
    }
    i += len;
    run = i;
  }
  out.append(v.data() + run, n - run);
}

// Appends `v` in quotes; the first `from` bytes are known to need no escaping.
void appendQuoted(std::string& out, std::string_view v, std::size_t from = 0) {
  out.push_back('"');
  appendEscaped(out, v, from);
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
    appendEscapedControl(out, c);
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
    appendEscaped(out, file, 0);
    out.push_back(':');
    out.append(digits, res.ptr);  // ':' and digits need no escaping
    out.push_back('"');
  }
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
  if (!base::localTime(t, tm)) {
    if (!base::utcTime(t, tm)) return 0;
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
  std::uint64_t formatter = 0;  // 0: empty (formatter ids start at 1)
  std::int64_t second = 0;
  std::uint32_t len = 0;
  char text[internal::kStampBytes] = {};
};
constexpr unsigned kStampSlots = 4;
// Plain old data, so a thread_local of it needs no constructor or destructor and stays usable
// until its thread is gone (from thread_local and static destructors too). Nothing runs between
// looking a slot up and copying it that could format another line on the same thread.
struct StampCache {
  StampSlot slots[kStampSlots];
  unsigned next = 0;
  unsigned last = 0;  // the slot that answered last: the one the next line most likely wants
};
static_assert(std::is_trivially_destructible_v<StampCache>);
constinit thread_local StampCache stampCache;

std::atomic<std::uint64_t> nextFormatterId{1};

}  // namespace

namespace internal {

std::uint64_t newFormatterId() noexcept {
  return nextFormatterId.fetch_add(1, std::memory_order_relaxed);
}

std::size_t copyStamp(std::uint64_t formatterId, Time time, char* out) noexcept {
  const std::int64_t second =
      std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  StampCache& cache = stampCache;
  const StampSlot* hit = &cache.slots[cache.last];
  if (hit->formatter != formatterId || hit->second != second) {
    hit = nullptr;
    for (unsigned i = 0; i < kStampSlots; ++i) {
      if (cache.slots[i].formatter == formatterId && cache.slots[i].second == second) {
        hit = &cache.slots[i];
        cache.last = i;
        break;
      }
    }
    if (hit == nullptr) {
      const unsigned i = cache.next++ % kStampSlots;
      StampSlot& slot = cache.slots[i];
      slot.formatter = formatterId;
      slot.second = second;
      slot.len = static_cast<std::uint32_t>(formatRfc3339(second, slot.text));
      cache.last = i;
      hit = &slot;
    }
  }
  // The whole slot, not only its length: a copy of fixed size is a few moves.
  std::memcpy(out, hit->text, kStampBytes);
  return hit->len;
}

}  // namespace internal

namespace {

// The coloured line's head for each level: the colour (31 panic, fatal and error; 33 warning; 36
// info; 37 debug and trace), the short name and the reset, appended whole.
constexpr std::string_view kColourPrefixes[kLevelCount] = {
    "\x1b[31mPANI\x1b[0m", "\x1b[31mFATA\x1b[0m", "\x1b[31mERRO\x1b[0m", "\x1b[33mWARN\x1b[0m",
    "\x1b[36mINFO\x1b[0m", "\x1b[37mDEBU\x1b[0m", "\x1b[37mTRAC\x1b[0m"};

std::string_view colourPrefix(Level level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < kLevelCount ? kColourPrefixes[i] : std::string_view("\x1b[36mUNKN\x1b[0m");
}

class TextFormatter final : public Formatter {
 public:
  explicit TextFormatter(TextFormatterOptions options)
      : options_(options), id_(internal::newFormatterId()) {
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
      line.reserve(line.size() + 96 + entry.message.size());
      if (options_.priorityPrefix) {
        const char prefix[3] = {'<', static_cast<char>('0' + syslogPriority(entry.level)), '>'};
        line.append(prefix, sizeof prefix);
      }
      if (coloured(target)) {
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
        const bool colours = !options_.disableColors && (options_.forceColors || target.terminal);
        mode = colours ? 2 : 1;
        mode_.store(mode, std::memory_order_release);
      }
    }
    return mode == 2;
  }

  static constexpr std::size_t kStampBytes = internal::kStampBytes;
  std::size_t copyStamp(char* out, Time time) const noexcept {
    return internal::copyStamp(id_, time, out);
  }

  void appendStamp(std::string& line, Time time) const {
    char stamp[kStampBytes];
    line.append(stamp, copyStamp(stamp, time));
  }

  static char* put(char* p, std::string_view piece) noexcept {
    std::memcpy(p, piece.data(), piece.size());
    return p + piece.size();
  }

  // Messages up to this size that need no escaping are built into the line's head on the stack,
  // so the usual line is appended whole.
  static constexpr std::size_t kInlineMessage = 256;

  void formatPlain(const Entry& entry, std::string& line) const {
    // The pairs up to the message's value are built on the stack and appended whole. The stamp
    // always holds ':' and never anything to escape; level names are bare.
    const bool quote = options_.forceQuote || !options_.disableQuote;
    // The pieces (28 bytes at most, and the level's copy of 16), the stamp's copy, the message in
    // quotes and the line feed.
    char head[64 + kStampBytes + kInlineMessage + 3];
    char* p = head;
    if (!options_.disableTimestamp) {
      p = put(p, quote ? "time=\""sv : "time="sv);
      p += copyStamp(p, entry.time);
      p = put(p, quote ? "\" level="sv : " level="sv);
    } else {
      p = put(p, "level="sv);
    }
    const LevelPiece& level =
        levelPieces_[std::min<std::size_t>(static_cast<std::size_t>(entry.level), kLevelCount)];
    std::memcpy(p, level.text, sizeof level.text);
    const std::string_view message = entry.message;
    p += message.empty() ? level.len : level.lenWithMsg;
    if (!message.empty() && !putValue(p, message)) {
      line.append(head, static_cast<std::size_t>(p - head));
      p = head;
      appendValue(line, message, options_);
    }
    if (!entry.caller && entry.fields.empty()) [[likely]] {
      *p++ = '\n';
      line.append(head, static_cast<std::size_t>(p - head));
      return;
    }
    line.append(head, static_cast<std::size_t>(p - head));
    if (entry.caller) appendCaller(line, *entry.caller, options_);
    appendFields(entry, line);
    line.push_back('\n');
  }

  // Writes `v` at `p` by the value rules when it is at most kInlineMessage bytes and needs no
  // escaping (room for it and two quotes); otherwise writes nothing and returns false.
  bool putValue(char*& p, std::string_view v) const noexcept {
    if (v.size() > kInlineMessage) return false;
    if (options_.disableQuote && !options_.forceQuote) {
      p = put(p, v);
      return true;
    }
    bool bare;
#if defined(__SSE2__)
    if (v.size() >= 16) {
      // One pass for both questions; the bare test stops at the first byte that is not bare.
      unsigned notBareSeen = options_.forceQuote ? 1 : 0;
      for (std::size_t i = 0;; i += 16) {
        const __m128i x = load16(v.data() + std::min(i, v.size() - 16));
        if (notAsIs16(x) != 0) return false;
        if (notBareSeen == 0) notBareSeen = notBare16(x);
        if (i + 16 >= v.size()) break;
      }
      bare = notBareSeen == 0;
    } else
#endif
    {
      // Short values byte by byte: a call to the scans costs more than the bytes.
      const std::size_t n = v.size();
      std::size_t i = 0;
      if (!options_.forceQuote) {
        while (i < n && kBare[static_cast<unsigned char>(v[i])]) ++i;
      }
      bare = i == n && !options_.forceQuote;
      for (; i < n; ++i) {
        if (!kQuotedAsIs[static_cast<unsigned char>(v[i])]) return false;
      }
    }
    if (bare) {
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
    appendFields(entry, line);
    line.push_back('\n');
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

  // " key=value" for each field, sorted by key unless sorting is disabled (see
  // internal::forEachField for the names fields are written under). The fields are built in a
  // buffer on the stack and appended to the line a buffer at a time: the usual field (a bare key,
  // a number, or a text of at most kInlineMessage bytes with nothing to escape) costs no append
  // of its own. Anything else is flushed first and appended by the general rules.
  static constexpr std::size_t kFieldRoom = 1 + kInlineMessage + 1 + kInlineMessage + 2;
  static constexpr std::size_t kFieldBuffer = 2048;
  static_assert(kFieldBuffer >= kFieldRoom && kInlineMessage >= internal::kNumberTextBytes + 2);

  void appendFields(const Entry& entry, std::string& line) const {
    char buf[kFieldBuffer];
    char* p = buf;
    const auto flush = [&] {
      line.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
    };
    internal::forEachField(entry, !options_.disableSorting,
                           [&](std::string_view prefix, std::string_view name, const Value& v) {
                             if (static_cast<std::size_t>(buf + kFieldBuffer - p) < kFieldRoom) {
                               flush();
                             }
                             *p++ = ' ';
                             if (!putKey(p, prefix, name)) {
                               flush();
                               if (prefix.empty()) {
                                 appendKey(line, name);
                               } else {
                                 appendPrefixedKey(line, prefix, name);
                               }
                             }
                             *p++ = '=';
                             if (!putFieldValue(p, v)) {
                               flush();
                               appendFieldValue(line, v, options_);
                             }
                           });
    flush();
  }

  // All bytes of `v` bare; short keys byte by byte, longer ones by the scan.
  static bool allBare(std::string_view v) noexcept {
    if (v.size() < 16) {
      for (char c : v) {
        if (!kBare[static_cast<unsigned char>(c)]) return false;
      }
      return true;
    }
    return bareEnd(v) == v.size();
  }

  // Writes the key prefix + name at `p` when it is bare, non-empty and at most kInlineMessage
  // bytes; otherwise writes nothing and returns false.
  static bool putKey(char*& p, std::string_view prefix, std::string_view name) noexcept {
    if (name.empty() || prefix.size() + name.size() > kInlineMessage || !allBare(name)) {
      return false;
    }
    if (!prefix.empty()) p = put(p, prefix);
    p = put(p, name);
    return true;
  }

  // Writes a field's value at `p` by the value rules when it is a number or bool, or a text that
  // putValue takes; otherwise writes nothing and returns false.
  bool putFieldValue(char*& p, const Value& v) const noexcept {
    if (internal::isNumberOrBool(v.kind())) {
      if (options_.forceQuote) *p++ = '"';
      p = internal::numberText(v, p);
      if (options_.forceQuote) *p++ = '"';
      return true;
    }
    if (v.kind() != Value::Kind::Text) return false;
    const std::string_view text = v.asText();
    if (text.empty()) {
      if (options_.forceQuote) p = put(p, "\"\""sv);  // forceQuote wins over disableQuote
      return true;
    }
    return putValue(p, text);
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
      appendEscaped(line, name, bare);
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
  const std::uint64_t id_;
  std::array<LevelPiece, kLevelCount + 1> levelPieces_;
  std::atomic<std::uint8_t> mode_{0};  // written once, under decideMu_
  base::Mutex decideMu_{base::ForkRank::StructlogFormatter};
};

}  // namespace

std::shared_ptr<Formatter> textFormatter(TextFormatterOptions options) {
  return std::make_shared<TextFormatter>(options);
}

}  // namespace platform::structlog
