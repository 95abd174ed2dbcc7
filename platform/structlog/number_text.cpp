// The text of numbers and bools, one form everywhere: decimal integers, floating point in the
// shortest form that reads back as the same value, as fmt writes it with "{}".

#include <fmt/compile.h>
#include <fmt/format.h>
#include <panel-platform/structlog/formatting.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace platform::structlog::internal {
namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr int kMostDecimals = 9;
// For each number of decimals j: the values below it, times 10^j, stay below 2^44.
constexpr double kScaledBelow[] = {0x1p44 / 1e0, 0x1p44 / 1e1, 0x1p44 / 1e2, 0x1p44 / 1e3,
                                   0x1p44 / 1e4, 0x1p44 / 1e5, 0x1p44 / 1e6, 0x1p44 / 1e7,
                                   0x1p44 / 1e8, 0x1p44 / 1e9};

// The shortest decimal of a positive double that has one of at most nine decimals and lies in
// [1e-4, 2^44): 3.5, 0.25, 8080, 0.001234567, the usual values of a log line. Dragonbox finds the
// shortest decimal that reads back as `value` among all of them; this finds it with one multiply
// and one divide where it has at most kMostDecimals decimals, and says false otherwise.
//
// Why it is the same: take j decimals, as many as the magnitude allows (v * 10^j < 2^44). The
// double's rounding interval, scaled by 10^j, is narrower than 2^-7, so it holds at most one
// integer, and the rounded product lies within 2^-8 of it: rounding the product finds it, and
// m / 10^j == v (one correctly rounded division of two exact doubles) says it reads back as v.
// Then m * 10^-j is the only decimal of at most j decimals that does, and every other decimal
// that reads back as v has more digits: m with its trailing zeros cut is the shortest. Below 1e-4
// fmt writes an exponent, so those go to Dragonbox.
bool shortDecimal(double value, std::uint64_t& significand, int& exponent) noexcept {
  if (!(value >= 1e-4) || !(value < kScaledBelow[0])) return false;
  int j = kMostDecimals;
  while (!(value < kScaledBelow[j])) --j;
  const double scale = kPowersOfTen[j];
  const auto m = static_cast<std::uint64_t>(value * scale + 0.5);  // exact sum below 2^44
  if (static_cast<double>(m) / scale != value) return false;
  std::uint64_t digits = m;
  int decimals = j;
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
  significand = digits;
  exponent = -decimals;
  return true;
}

// A floating-point value exactly as fmt writes it with "{}": the shortest digits that read back
// as the same value (shortDecimal, or fmt's Dragonbox), in fixed notation for decimal exponents
// from -4 to 15 and as d[.ddd]e±dd otherwise ("1e+16", "1e-05"), no ".0" for whole numbers. fmt's
// own writer handles every presentation and locale; for this one form the layout below takes a
// third of its instructions. Non-finite values go to fmt itself.
template <class T>
char* shortestText(T value, char* out) noexcept {
  if (!std::isfinite(value)) return fmt::format_to(out, FMT_COMPILE("{}"), value);
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0) {
    *out++ = '0';
    return out;
  }
  std::uint64_t significand;
  int exponent;
  if constexpr (std::is_same_v<T, double>) {
    if (!shortDecimal(value, significand, exponent)) {
      const auto dec = fmt::detail::dragonbox::to_decimal(value);
      significand = dec.significand;
      exponent = dec.exponent;
    }
  } else {
    const auto dec = fmt::detail::dragonbox::to_decimal(value);
    significand = dec.significand;
    exponent = dec.exponent;
  }
  char digits[24] = {};  // copied whole below
  char* const digitsEnd = std::to_chars(digits, digits + sizeof digits, significand).ptr;
  const int n = static_cast<int>(digitsEnd - digits);
  const int outputExponent = exponent + n - 1;
  if (outputExponent < -4 || outputExponent >= 16) {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<std::size_t>(n - 1));
      out += n - 1;
    }
    *out++ = 'e';
    int e = outputExponent;
    *out++ = e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    if (e >= 100) {
      if (e >= 1000) *out++ = static_cast<char>('0' + e / 1000);
      *out++ = static_cast<char>('0' + e / 100 % 10);
    }
    *out++ = static_cast<char>('0' + e / 10 % 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
  }
  // Fixed notation: at most 17 digits and 3 zeros after the point; copied a fixed 24 bytes at a
  // time (the digits' buffer whole), which the output's room holds.
  static_assert(1 + 2 + 3 + sizeof digits <= kNumberTextBytes);
  if (exponent >= 0) {
    std::memcpy(out, digits, sizeof digits);
    out += n;
    for (int i = 0; i < exponent; ++i) *out++ = '0';
  } else if (outputExponent >= 0) {
    const int whole = outputExponent + 1;
    std::memcpy(out, digits, sizeof digits);
    out += whole;
    // The fraction's digits one place on, for the point.
    for (int i = n - whole; i > 0; --i) out[i] = digits[whole + i - 1];
    *out = '.';
    out += n - whole + 1;
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = -outputExponent - 1; i > 0; --i) *out++ = '0';
    std::memcpy(out, digits, sizeof digits);
    out += n;
  }
  return out;
}

}  // namespace

char* numberText(const Value& v, char* out) noexcept {
  char* const end = out + kNumberTextBytes;
  switch (v.kind()) {
    case Value::Kind::Int:
      return std::to_chars(out, end, v.asInt()).ptr;
    case Value::Kind::Uint:
      return std::to_chars(out, end, v.asUint()).ptr;
    case Value::Kind::Double:
      return shortestText(v.asDouble(), out);
    case Value::Kind::Float:
      return shortestText(v.asFloat(), out);
    case Value::Kind::Bool: {
      const std::string_view text = v.asBool() ? "true" : "false";
      std::memcpy(out, text.data(), text.size());
      return out + text.size();
    }
    case Value::Kind::Text:
    case Value::Kind::ErrorCode:
    case Value::Kind::Formatted:
      break;
  }
  return out;
}

bool isFinite(const Value& v) noexcept {
  return std::isfinite(v.asDouble());
}

}  // namespace platform::structlog::internal
