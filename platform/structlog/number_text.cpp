// The shortest text of floating-point values, as fmt writes it with "{}" (number_text.h).

#include <fmt/compile.h>
#include <fmt/format.h>
#include <panel-platform/structlog/formatting.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace platform::structlog::internal {
namespace {

// A floating-point value exactly as fmt writes it with "{}": the shortest digits that read back
// as the same value (fmt's Dragonbox), in fixed notation for decimal exponents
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
  const auto dec = fmt::detail::dragonbox::to_decimal(value);
  const std::uint64_t significand = dec.significand;
  const int exponent = dec.exponent;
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

char* doubleText(double value, char* out) noexcept {
  return shortestText(value, out);
}

char* floatText(float value, char* out) noexcept {
  return shortestText(value, out);
}

char* numberText(const Value& v, char* out) noexcept {
  return putNumberText(v, out);
}

bool isFinite(const Value& v) noexcept {
  return std::isfinite(v.asDouble());
}

}  // namespace platform::structlog::internal
