// What the formatters copy as it is and what they escape: the byte classes of the text format's
// bare words and of the inside of quotes (the same bytes as the inside of a JSON string), the scans
// that find the first byte out of a class, and the one escape loop with each format's rules.
// Internal to the structured logger; not installed.
//
//   internal::appendEscaped<internal::EscapeRules::Text>(line, value);   // inside quotes
//   internal::appendEscaped<internal::EscapeRules::Json>(line, value);   // inside a JSON string
//
// The rules, byte by byte (printable ASCII but '"' and '\\' is copied in both):
//   text  \" \\ \t \a \b \f \n \r \v; \xHH for the other C0 controls; \u007f for DEL; a valid
//         UTF-8 sequence of a printable character copied, of any other one \uXXXX (or \UXXXXXXXX
//         above U+FFFF); \xHH for each byte of invalid UTF-8.
//   JSON  \" \\ \b \f \n \r \t; \u00XX for the other C0 controls and DEL; valid UTF-8 copied;
//         \ufffd (U+FFFD) for each byte of invalid UTF-8.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <panel-platform/base/swar.h>
#include <panel-platform/unicode/unicode.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform::structlog::internal {

// Characters a text-format key or value may hold and still be written without quotes.
inline constexpr std::array<bool, 256> kBare = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("-._/@^+")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Bytes copied as they are inside quotes and inside a JSON string: printable ASCII except the
// quote and the backslash. (Bytes of 0x80 and above are copied where they make valid UTF-8 that
// the format keeps; the escape loop decides those.)
inline constexpr std::array<bool, 256> kAsIs = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

// How each format escapes an ASCII byte that is not copied: 0 for none (copied), a letter for
// "\<letter>" (the quote and the backslash for themselves), 'x' for \xHH, 'u' for \u00HH.
struct AsciiEscape {
  char text = 0;
  char json = 0;
};
inline constexpr std::array<AsciiEscape, 128> kAsciiEscapes = [] {
  std::array<AsciiEscape, 128> t{};
  for (std::size_t c = 0; c < 0x20; ++c) t[c] = {'x', 'u'};
  t['"'] = {'"', '"'};
  t['\\'] = {'\\', '\\'};
  t['\t'] = {'t', 't'};
  t['\a'].text = 'a';
  t['\b'] = {'b', 'b'};
  t['\f'] = {'f', 'f'};
  t['\n'] = {'n', 'n'};
  t['\r'] = {'r', 'r'};
  t['\v'].text = 'v';
  t[0x7F] = {'u', 'u'};  // DEL: not printable, and not a C0 control
  return t;
}();
static_assert([] {
  for (std::size_t c = 0; c < 128; ++c) {
    if (kAsIs[c] != (kAsciiEscapes[c].text == 0) || kAsIs[c] != (kAsciiEscapes[c].json == 0))
      return false;
  }
  return true;
}());

inline constexpr char kHex[] = "0123456789abcdef";

// Writes `prefix` and the `digits` low hex digits of `value` at `p`; returns the end.
inline char* putHex(char* p, std::string_view prefix, std::uint32_t value, int digits) noexcept {
  std::memcpy(p, prefix.data(), prefix.size());
  p += prefix.size();
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *p++ = kHex[(value >> shift) & 0xF];
  return p;
}

inline void appendHex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  char buf[16];
  out.append(buf, putHex(buf, prefix, value, digits));
}

enum class EscapeRules { Text, Json };

// Appends the escape of ASCII byte `c`, one that kAsIs does not take, by the format's rules.
template <EscapeRules kRules>
void appendAsciiEscape(std::string& out, unsigned char c) {
  const char code = kRules == EscapeRules::Text ? kAsciiEscapes[c].text : kAsciiEscapes[c].json;
  char buf[8];
  char* p = buf;
  if (code == 'x') {
    p = putHex(p, "\\x", c, 2);
  } else if (code == 'u') {
    p = putHex(p, "\\u", c, 4);
  } else {
    *p++ = '\\';
    *p++ = code;
  }
  out.append(buf, p);
}

// ---- The scans: the first byte, from a position on, that is out of a class ---------------------

// The word tests look at eight bytes at a time (base/swar.h).
// The high bit of each byte of `w` set iff that byte is not in kBare.
constexpr std::uint64_t notBare(std::uint64_t w) noexcept {
  using base::swar::inRange;
  using base::swar::kHighBits;
  const std::uint64_t x = w & ~kHighBits;
  const std::uint64_t in = inRange(x, '0', '9') | inRange(x, 'A', 'Z') | inRange(x, 'a', 'z') |
                           inRange(x, '-', '/') | inRange(x, '^', '_') | inRange(x, '+', '+') |
                           inRange(x, '@', '@');
  return ~(in & ~w) & kHighBits;
}

// The high bit set in the first byte of `w` that is not in kAsIs; bytes after that one may be
// marked too, rightly or not. Each test borrows or carries only out of a byte it marks, so the
// first mark is always right: a byte below 0x20, a byte of 0x7F or above, a quote, a backslash.
constexpr std::uint64_t notAsIs(std::uint64_t w) noexcept {
  using base::swar::kHighBits;
  using base::swar::kOnes;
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
  using base::swar::firstMarked;
  using base::swar::kOnes;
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
static_assert(wordTestMatches<notAsIs>(kAsIs, 'a'));
static_assert(wordTestMatches<notAsIs>(kAsIs, '!'));

inline std::uint64_t loadWord(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

#if defined(__SSE2__)
// The same tests sixteen bytes at a time: a bit set for each byte out of the class. The signed
// compares put every byte of 0x80 or above below 0x20 and outside every bare range.
inline unsigned notAsIs16(__m128i x) noexcept {
  const __m128i marks = _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(x, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F))),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return static_cast<unsigned>(_mm_movemask_epi8(marks));
}

// All ones in each byte of `x` from lo to hi: shifted so that lo lands on -128, the range is the
// bytes (signed) below -128 + (hi - lo) + 1; every other byte wraps above it.
inline __m128i inRange16(__m128i x, char lo, char hi) noexcept {
  const __m128i shifted = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(-128 - lo)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo) + 1)));
}

inline unsigned notBare16(__m128i x) noexcept {
  const __m128i in =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(inRange16(x, '-', '9'), inRange16(x, '@', 'Z')),
                                _mm_or_si128(inRange16(x, 'a', 'z'), inRange16(x, '^', '_'))),
                   _mm_cmpeq_epi8(x, _mm_set1_epi8('+')));
  return ~static_cast<unsigned>(_mm_movemask_epi8(in)) & 0xFFFF;
}

inline __m128i load16(const char* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The 8 to 16 bytes at `p` in the sixteen lanes of a vector, each lane one of them (some twice),
// read without touching a byte past `p + n`: the class tests answer for all of them at once.
inline __m128i loadShort(const char* p, std::size_t n) noexcept {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8)));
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
    if (const std::uint64_t marks = test(loadWord(v.data() + i))) {
      return i + base::swar::firstMarked(marks);
    }
  }
  while (i < n && table[static_cast<unsigned char>(v[i])]) ++i;
  return i;
}

#if defined(__SSE2__)
inline std::size_t bareEnd(std::string_view v, std::size_t i = 0) noexcept {
  return runEnd<notBare, kBare, notBare16>(v, i);
}
inline std::size_t asIsEnd(std::string_view v, std::size_t i) noexcept {
  return runEnd<notAsIs, kAsIs, notAsIs16>(v, i);
}
#else
inline std::size_t bareEnd(std::string_view v, std::size_t i = 0) noexcept {
  return runEnd<notBare, kBare>(v, i);
}
inline std::size_t asIsEnd(std::string_view v, std::size_t i) noexcept {
  return runEnd<notAsIs, kAsIs>(v, i);
}
#endif

// What a whole text holds, for the formatters' quick decision: kNotBare when a byte is out of
// kBare, kNotAsIs when a byte is out of kAsIs (then the text needs the escape loop). Texts of up to
// seven bytes (most keys) a byte at a time through one table; longer ones sixteen bytes at a time.
inline constexpr unsigned kNotBare = 1;
inline constexpr unsigned kNotAsIs = 2;

inline constexpr std::array<std::uint8_t, 256> kClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    t[c] = static_cast<std::uint8_t>((kBare[c] ? 0 : kNotBare) | (kAsIs[c] ? 0 : kNotAsIs));
  }
  return t;
}();

// The classes of the bytes of a text of fewer than eight bytes, ORed.
[[gnu::always_inline]] inline unsigned shortTextClasses(const char* p, std::size_t n) noexcept {
  const auto at = [p](std::size_t i) { return kClasses[static_cast<unsigned char>(p[i])]; };
  unsigned classes = 0;
  switch (n) {
    case 7:
      classes |= at(6);
      [[fallthrough]];
    case 6:
      classes |= at(5);
      [[fallthrough]];
    case 5:
      classes |= at(4);
      [[fallthrough]];
    case 4:
      classes |= at(3);
      [[fallthrough]];
    case 3:
      classes |= at(2);
      [[fallthrough]];
    case 2:
      classes |= at(1);
      [[fallthrough]];
    case 1:
      classes |= at(0);
      break;
    default:
      break;
  }
  return classes;
}

[[gnu::always_inline]] inline unsigned textClasses(std::string_view v) noexcept {
  const std::size_t n = v.size();
  if (n < 8) return shortTextClasses(v.data(), n);
#if defined(__SSE2__)
  // Every bare byte is also one to copy: the copy test only from the first piece that is not all
  // bare on.
  if (n <= 16) {
    const __m128i x = loadShort(v.data(), n);
    if (notBare16(x) == 0) return 0;
    return kNotBare | (notAsIs16(x) != 0 ? kNotAsIs : 0);
  }
  std::size_t i = 0;
  for (;; i += 16) {
    const __m128i x = load16(v.data() + (n - i >= 16 ? i : n - 16));
    if (notBare16(x) != 0) break;
    if (i + 16 >= n) return 0;
  }
  for (;; i += 16) {
    const __m128i x = load16(v.data() + (n - i >= 16 ? i : n - 16));
    if (notAsIs16(x) != 0) return kNotBare | kNotAsIs;  // the escape loop decides the rest
    if (i + 16 >= n) return kNotBare;
  }
#else
  unsigned classes = 0;
  for (char c : v) classes |= kClasses[static_cast<unsigned char>(c)];
  return classes;
#endif
}

// Whether every byte of `v` is in kBare (true for the empty text).
[[gnu::always_inline]] inline bool allBare(std::string_view v) noexcept {
  const std::size_t n = v.size();
  if (n < 8) return (shortTextClasses(v.data(), n) & kNotBare) == 0;
#if defined(__SSE2__)
  if (n <= 16) return notBare16(loadShort(v.data(), n)) == 0;
#endif
  return bareEnd(v) == n;
}

// Appends `v` escaped for the inside of quotes (text) or of a JSON string; the first `from` bytes
// are known to be in kAsIs. Bytes the format copies are appended in runs as long as possible.
template <EscapeRules kRules>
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
      if (len != 0 && (kRules == EscapeRules::Json || unicode::isPrintable(cp))) {
        i += len;  // stays in the run
        continue;
      }
    }
    out.append(v.data() + run, i - run);
    if (c < 0x80) {
      appendAsciiEscape<kRules>(out, c);
    } else if (len == 0) {
      // One byte of invalid UTF-8.
      if constexpr (kRules == EscapeRules::Json) {
        out.append("\\ufffd");
      } else {
        appendHex(out, "\\x", c, 2);
      }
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

}  // namespace platform::structlog::internal
