// The text of numbers and bools, one form everywhere (both formatters, Value::appendText and so
// the journal): decimal integers, true and false, and floating point in the shortest form that
// reads back as the same value, exactly as fmt writes it with "{}". Internal to the structured
// logger; not installed.
//
//   char buf[internal::kNumberTextBytes];
//   line.append(buf, internal::numberText(value, buf));
//
// The usual values (integers, and doubles of a few decimals such as 3.5 or 0.25) are written
// inline; the rest by number_text.cpp.
#pragma once

#include <panel-platform/structlog/fields.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform::structlog::internal {

// The room numberText needs at `out`: any of it may be written beyond the text.
inline constexpr std::size_t kNumberTextBytes = 32;

// True for the kinds whose text numberText writes: integers, floating point and bools.
constexpr bool isNumberOrBool(Value::Kind kind) noexcept {
  return kind != Value::Kind::Text && kind != Value::Kind::ErrorCode &&
         kind != Value::Kind::Formatted;
}

// Decimal digits two at a time.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `v` in decimal at `out`, which has room for 20 bytes (all of which may be written), and
// returns the end: as std::to_chars writes it, built from the end two digits at a time.
[[gnu::always_inline]] inline char* putUnsigned(char* out, std::uint64_t v) noexcept {
  if (v < 10) {
    *out = static_cast<char>('0' + v);
    return out + 1;
  }
  char digits[40];
  char* const end = digits + 20;
  char* first = end;
  while (v >= 100) {
    first -= 2;
    std::memcpy(first, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    first -= 2;
    std::memcpy(first, kDigitPairs + 2 * v, 2);
  } else {
    *--first = static_cast<char>('0' + v);
  }
  std::memcpy(out, first, 20);  // a fixed size: a few moves
  return out + (end - first);
}

[[gnu::always_inline]] inline char* putSigned(char* out, std::int64_t v) noexcept {
  if (v < 0) {
    *out++ = '-';
    return putUnsigned(out, 0 - static_cast<std::uint64_t>(v));
  }
  return putUnsigned(out, static_cast<std::uint64_t>(v));
}

// The shortest text of any double and any float, as fmt writes it (Dragonbox).
char* doubleText(double value, char* out) noexcept;
char* floatText(float value, char* out) noexcept;

inline constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
inline constexpr int kMostDecimals = 9;
// For each number of decimals j: the values below it, times 10^j, stay below 2^44.
inline constexpr double kScaledBelow[] = {0x1p44 / 1e0, 0x1p44 / 1e1, 0x1p44 / 1e2, 0x1p44 / 1e3,
                                          0x1p44 / 1e4, 0x1p44 / 1e5, 0x1p44 / 1e6, 0x1p44 / 1e7,
                                          0x1p44 / 1e8, 0x1p44 / 1e9};

// The shortest decimal that reads back as `value`, a positive double in [1e-4, 2^44) with at most
// nine decimals (3.5, 0.25, 8080, 0.001234567: the usual values of a log line), as its digits
// and their number of decimals; false for any other value. Dragonbox finds the same decimal for
// every double; this finds it with one multiply and one divide.
//
// Why it is the same: take j decimals, as many as the magnitude allows (value * 10^j < 2^44). The
// double's rounding interval, scaled by 10^j, is narrower than 2^-7, so it holds at most one
// integer, and the rounded product lies within 2^-8 of it: rounding the product finds it, and
// m / 10^j == value (one correctly rounded division of two exact doubles) says that it reads back
// as the value. Then m * 10^-j is the only decimal of at most j decimals that does, and every
// other one that does has more digits: m with its trailing zeros cut is the shortest. Below 1e-4
// fmt writes an exponent, so those are left to Dragonbox.
[[gnu::always_inline]] inline bool shortDecimal(double value, std::uint64_t& digits,
                                                int& decimals) noexcept {
  if (!(value >= 1e-4) || !(value < kScaledBelow[0])) return false;
  int j = kMostDecimals;
  while (!(value < kScaledBelow[j])) --j;
  const double scale = kPowersOfTen[j];
  const auto m = static_cast<std::uint64_t>(value * scale + 0.5);  // an exact sum below 2^44
  if (static_cast<double>(m) / scale != value) return false;
  digits = m;
  decimals = j;
  if (decimals >= 8 && digits % 100000000 == 0) {
    digits /= 100000000;
    decimals -= 8;
  }
  if (decimals >= 4 && digits % 10000 == 0) {
    digits /= 10000;
    decimals -= 4;
  }
  if (decimals >= 2 && digits % 100 == 0) {
    digits /= 100;
    decimals -= 2;
  }
  if (decimals >= 1 && digits % 10 == 0) {
    digits /= 10;
    decimals -= 1;
  }
  return true;
}

// Writes `value` at `out` when shortDecimal takes it (or its magnitude) and returns the end;
// null otherwise, with anything written.
[[gnu::always_inline]] inline char* shortDecimalText(double value, char* out) noexcept {
  const bool negative = value < 0;
  std::uint64_t digits;
  int decimals;
  if (!shortDecimal(negative ? -value : value, digits, decimals)) return nullptr;
  if (negative) *out++ = '-';
  if (decimals == 0) return putUnsigned(out, digits);
  // The digits (at most 14, as they are below 2^44) in a buffer of their own, then the whole
  // part, the point and the fraction moved in fixed pieces of 16 bytes: at most 1 + 14 + 1 + 16
  // bytes written.
  char text[32] = {};
  const int n = static_cast<int>(putUnsigned(text, digits) - text);
  if (n > decimals) {
    const int whole = n - decimals;
    std::memcpy(out, text, 16);
    out += whole;
    *out++ = '.';
    std::memcpy(out, text + whole, 16);
    return out + decimals;
  }
  // 0.000ddd: at most three zeros after the point, as the value is at least 1e-4.
  std::memcpy(out, "0.000", 5);
  out += 2 + (decimals - n);
  std::memcpy(out, text, 16);
  return out + n;
}
static_assert(1 + 14 + 1 + 16 <= kNumberTextBytes);

// Writes the text of a number or bool `v` (isNumberOrBool) at `out` (room for kNumberTextBytes)
// and returns its end. Such a text is never empty and holds only bare characters (digits, "-",
// "+", ".", letters). numberText is the call; putNumberText the same, expanded where it is called
// (the text formatter's fields).
char* numberText(const Value& v, char* out) noexcept;

[[gnu::always_inline]] inline char* putNumberText(const Value& v, char* out) noexcept {
  switch (v.kind()) {
    case Value::Kind::Int:
      return putSigned(out, v.asInt());
    case Value::Kind::Uint:
      return putUnsigned(out, v.asUint());
    case Value::Kind::Double: {
      const double d = v.asDouble();
      if (char* end = shortDecimalText(d, out)) return end;
      return doubleText(d, out);
    }
    case Value::Kind::Float:
      return floatText(v.asFloat(), out);
    case Value::Kind::Bool:
      if (v.asBool()) {
        std::memcpy(out, "true", 4);
        return out + 4;
      }
      std::memcpy(out, "false", 5);
      return out + 5;
    case Value::Kind::Text:
    case Value::Kind::ErrorCode:
    case Value::Kind::Formatted:
      break;
  }
  return out;
}

}  // namespace platform::structlog::internal
