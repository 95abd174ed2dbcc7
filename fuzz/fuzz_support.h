// What the fuzz targets share: a deliberately plain UTF-8 decoder for their reference models, and
// a way to stop on a mismatch with a readable report.
//
//   fuzz::Utf8Char c = fuzz::decodeUtf8(text, i);   // c.length == 0: text[i] starts no character
//   if (got != want) fuzz::fail("perlChomp", input, got, want);
//
// The decoder is written here on purpose, apart from platform/unicode: a model that shares the
// code it checks would share its mistakes.
#pragma once

#include <panel-platform/io/stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

struct Utf8Char {
  std::size_t length = 0;  // 0: not a valid character
  char32_t value = 0;
};

inline bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The character that starts at s[i]. Valid means: the lead byte announces 1 to 4 bytes, all of
// them are there and are continuation bytes, and the value is the shortest form of a Unicode
// scalar value (so no overlong forms, no surrogates, nothing above U+10FFFF).
inline Utf8Char decodeUtf8(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length;
  char32_t value;
  char32_t smallest;
  if (lead < 0x80) {
    return {1, lead};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
    smallest = 0x10000;
  } else {
    return {};
  }
  if (s.size() - i < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (!isContinuation(b)) return {};
    value = (value << 6) | (b & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {length, value};
}

// Appends the UTF-8 form of a scalar value.
inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Bytes as C-like text for a report: printable ASCII as it is, everything else as \xNN.
inline std::string printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  out.push_back('"');
  return out;
}

// Reports a mismatch on standard error and aborts, which libFuzzer records as a crash and saves
// the input for.
[[noreturn]] inline void fail(std::string_view what, std::string_view input, std::string_view got,
                              std::string_view want) {
  std::string report = "MISMATCH: ";
  report.append(what);
  report += "\n  input: " + printable(input);
  report += "\n  got:   " + printable(got);
  report += "\n  want:  " + printable(want);
  report += "\n";
  (void)platform::io::standardError().write(report);
  std::abort();
}

[[noreturn]] inline void fail(std::string_view what, std::string_view input) {
  std::string report = "FAILURE: ";
  report.append(what);
  report += "\n  input: " + printable(input);
  report += "\n";
  (void)platform::io::standardError().write(report);
  std::abort();
}

}  // namespace fuzz
