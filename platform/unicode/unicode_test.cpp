/*
 * Checks the decoders, the two classifiers and the counter against literal byte strings and code
 * points, chosen largely at the edges of the accepted ranges. The tests share no state, and
 * malformed input is expected to give length 0 from either decoder but still add to the count.
 */
#include <gtest/gtest.h>
#include <panel-platform/unicode/unicode.h>

#include <string>

namespace platform::unicode {
namespace {

TEST(DecodeUtf8, AcceptsEachLengthAndRejectsMalformedSequences) {
  struct Case {
    // Built from a plain literal, so the text ends at the first NUL; a case containing a zero byte
    // would need an explicit length.
    std::string bytes;
    std::size_t len;
    char32_t cp;
  };
  const Case cases[] = {
      {"a", 1, U'a'},
      {"\xC2\xA0", 2, 0xA0},
      {"\xE2\x80\xA8", 3, 0x2028},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},              // stray continuation byte
      {"\xC2", 0, 0},              // truncated
      {"\xC0\xAF", 0, 0},          // overlong '/'
      {"\xE0\x80\xAF", 0, 0},      // overlong, three bytes
      {"\xED\xA0\x80", 0, 0},      // surrogate U+D800
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xFF", 0, 0},
      {"\xE2\x28\xA1", 0, 0},  // second byte not a continuation
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(decodeUtf8(c.bytes, cp), c.len) << testing::PrintToString(c.bytes);
    // On failure cp is unspecified by contract, so it is compared only after a successful decode.
    if (c.len != 0) {
      EXPECT_EQ(cp, c.cp);
    }
  }
}

TEST(DecodeLastUtf8, FindsTheSequenceThatEndsTheText) {
  char32_t cp = 0;
  EXPECT_EQ(decodeLastUtf8("ab\xC2\xA0", cp), 2u);
  EXPECT_EQ(cp, 0xA0u);
  EXPECT_EQ(decodeLastUtf8("x\xE3\x80\x80", cp), 3u);
  EXPECT_EQ(cp, 0x3000u);
  EXPECT_EQ(decodeLastUtf8("x", cp), 1u);
  EXPECT_EQ(decodeLastUtf8("x\xA0", cp), 0u);  // lone continuation byte
  // Four continuation bytes use up the whole backward search without meeting a possible start.
  EXPECT_EQ(decodeLastUtf8("\xA0\xA0\xA0\xA0", cp), 0u);
  // The search stops at E3 with two bytes in hand, but that lead byte needs three.
  EXPECT_EQ(decodeLastUtf8("x\xE3\x80", cp), 0u);  // truncated
  EXPECT_EQ(decodeLastUtf8("", cp), 0u);
}

TEST(WhiteSpace, MatchesTheUnicodeProperty) {
  for (char32_t cp :
       {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680},
        char32_t{0x2000}, char32_t{0x2005}, char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029},
        char32_t{0x202F}, char32_t{0x205F}, char32_t{0x3000}}) {
    EXPECT_TRUE(isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // Several of these sit just outside a range: 0x08 and 0x0E around tab to carriage return, 0x1FFF
  // and 0x200B around 0x2000 to 0x200A.
  for (char32_t cp : {char32_t{0}, U'a', char32_t{0x08}, char32_t{0x0E}, char32_t{0x1F},
                      char32_t{0x200B}, char32_t{0xFEFF}, char32_t{0x180E}, char32_t{0x1FFF}}) {
    EXPECT_FALSE(isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(Printable, LettersMarksNumbersPunctuationSymbolsAndSpace) {
  for (char32_t cp : {U' ', U'a', U'~', char32_t{0xE9}, char32_t{0x301}, char32_t{0x0663},
                      char32_t{0x00BF}, char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x4E2D}}) {
    EXPECT_TRUE(isPrintable(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  // U+0085, U+00A0 and U+2028 are white space as well, which pins down that the two classifiers
  // are independent.
  for (char32_t cp : {char32_t{0}, char32_t{0x1B}, char32_t{0x7F}, char32_t{0x85}, char32_t{0xA0},
                      char32_t{0xAD}, char32_t{0x2028}, char32_t{0x200B}, char32_t{0xFEFF},
                      char32_t{0xE000}, char32_t{0x378}, char32_t{0xE0001}}) {
    EXPECT_FALSE(isPrintable(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(CountCodePoints, CountsInvalidBytesOneEach) {
  EXPECT_EQ(countCodePoints(""), 0u);
  EXPECT_EQ(countCodePoints("abc"), 3u);
  // Six bytes, five code points. The hex escape ends at 'l' because that is no hex digit; a letter
  // from a to f there would be absorbed into it.
  EXPECT_EQ(countCodePoints("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(countCodePoints("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(countCodePoints("\xFF\xFE"), 2u);
  // E2 lacks its third byte and counts alone, then 82 counts as a stray byte.
  EXPECT_EQ(countCodePoints("\xE2\x82"), 2u);
}

}  // namespace
}  // namespace platform::unicode
