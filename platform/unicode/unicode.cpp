/*
 * Decodes UTF-8 by hand and classifies code points, with fixed ranges for white space and
 * utf8proc's general categories for printability outside ASCII. The forward decoder holds all the
 * validity rules; the backward decoder and the code point counter call it, so a change to what it
 * accepts changes their results too. Nothing is kept between calls.
 */
#include <panel-platform/unicode/unicode.h>
#include <utf8proc.h>

namespace platform::unicode {

std::size_t decodeUtf8(std::string_view s, char32_t& cp) noexcept {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  char32_t value;
  // The lead byte's high bits give the length and its low bits start the value; min is the
  // smallest value that needs that many bytes.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, value = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C2 A0 starts at 0x02 and becomes (0x02 << 6) | 0x20 =
    // 0xA0.
    value = (value << 6) | (p[i] & 0x3F);
  }
  // An overlong form shows up as a value below min: C0 AF decodes to 0x2F, under 0x80.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  cp = value;
  return len;
}

std::size_t decodeLastUtf8(std::string_view s, char32_t& cp) noexcept {
  // A sequence is at most four bytes long: try each possible start, shortest first.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto b = static_cast<unsigned char>(s[s.size() - len]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte cannot start a sequence
    // The lengths must agree, or a stray byte after a complete character would pass: "a\x80"
    // decodes one byte of two, so the result is 0.
    return decodeUtf8(s.substr(s.size() - len), cp) == len ? len : 0;
  }
  return 0;
}

bool isWhiteSpace(char32_t cp) noexcept {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool isPrintable(char32_t cp) noexcept {
  if (cp == 0x20) return true;
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;  // the rest of printable ASCII
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Separators other than U+0020 land here, so U+00A0 is white space yet not printable.
    default:
      return false;
  }
}

std::size_t countCodePoints(std::string_view s) noexcept {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
    } else {
      char32_t cp;
      const std::size_t n = decodeUtf8(s.substr(i), cp);
      // Stepping one byte on failure keeps the loop advancing and lets decoding resume at the next
      // valid lead byte.
      i += n == 0 ? 1 : n;
    }
    ++count;
  }
  return count;
}

}  // namespace platform::unicode
