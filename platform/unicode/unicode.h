// Unicode classification for the logging code: UTF-8 decoding, white space and printability.
//
//   char32_t cp;
//   std::size_t n = platform::unicode::decodeUtf8(text.substr(i), cp);
//   if (n == 0) { /* text[i] starts no valid UTF-8 sequence */ }
//   else if (platform::unicode::isWhiteSpace(cp)) { ... }
//
// All functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::unicode {

// Decodes the UTF-8 sequence at the start of `s`. Returns its length in bytes (1 to 4) and sets
// `cp`, or returns 0 (leaving `cp` unspecified) when `s` is empty or does not start with a valid
// sequence: a stray continuation byte, a truncated sequence, an overlong form, a surrogate or a
// value above U+10FFFF.
[[nodiscard]] std::size_t decodeUtf8(std::string_view s, char32_t& cp) noexcept;

// The same, but looking at the sequence that ends at `s.end()`; returns its length or 0.
[[nodiscard]] std::size_t decodeLastUtf8(std::string_view s, char32_t& cp) noexcept;

// Unicode's White_Space property: the ASCII spaces and controls tab to carriage return, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool isWhiteSpace(char32_t cp) noexcept;

// A character is printable when its general category is a letter, mark, number, punctuation or
// symbol, or it is U+0020 (space). Unassigned code points are not printable.
[[nodiscard]] bool isPrintable(char32_t cp) noexcept;

// The number of code points in `s`; each byte that starts no valid sequence counts as one.
[[nodiscard]] std::size_t countCodePoints(std::string_view s) noexcept;

}  // namespace platform::unicode
