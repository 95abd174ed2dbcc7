#include "log/chomp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <memory_resource>
#include <span>
#include <string>
#include <vector>

#include "log/log.h"
#include "stamps.h"
#include "test_support.h"

namespace panel::log {
namespace {

using namespace std::string_literals;
using platform::testing::FdCapture;
using platform::testing::splitLines;

TEST(PerlChomp, TrimsNulsThenLineFeedsThenWhiteSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\0\nabc\r\n\0"s, "abc"},
      {"\n\0abc"s, "\0abc"s},  // the NUL was not outermost when NULs were trimmed
      {"  a b \t", "a b"},
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\0\0\0"s, ""},
      {"\n\n\n", ""},
      {"\n\0\n"s, "\0"s},  // shielded by the line feeds, and no later step removes a NUL
      {"a\xC2\xA0", "a"},  // no-break space
      {"a \0"s, "a"},      // NUL goes first, then the space
      {"a\0 "s, "a\0"s},   // the space shields the NUL, then goes itself
      {"\xE2\x80\x83x\xE3\x80\x80\xE2\x80\xA9", "x"},  // em space, ideographic space, U+2029
      {"\xC2\x85 x \xE1\x9A\x80", "x"},                // U+0085 and U+1680
      {" a\xFF ", "a\xFF"},                            // an invalid byte is not white space
      {"\xFF  ", "\xFF"},
      {" \xC2", "\xC2"},                   // truncated sequence stops the trim
      {"\xA0 x", "\xA0 x"},                // a lone continuation byte is no no-break space
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},  // zero-width space is not White_Space
      {"in\0side \n kept"s, "in\0side \n kept"s},
      // The visible ASCII bytes (0x21 to 0x7E) at both ends leave a text as it is; the bytes next
      // to that range at either end take the full trim.
      {"!", "!"},
      {"~", "~"},
      {"!\t\0\n~"s, "!\t\0\n~"s},
      {" ~", "~"},
      {"! ", "!"},
      {"!\n", "!"},
      {"\0~"s, "~"},
      {"\x7F", "\x7F"},  // DEL is no white space
      {"\x7F\r", "\x7F"},
      {"\x80x", "\x80x"},
      {"x\xC2\x85", "x"},  // U+0085 ends in 0x85
  };
  for (const auto& c : cases) {
    EXPECT_EQ(perlChomp(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(Chomp, ConvertsTheFiveSupportedKinds) {
  EXPECT_EQ(Chomp(std::string("\n  hello\t")), "hello");
  EXPECT_EQ(Chomp(Loggable(std::string("\n  hello\t"))), "hello");  // the same through a Loggable
  EXPECT_EQ(Chomp("  literal "), "literal");
  EXPECT_EQ(Chomp(std::string_view(" view")), "view");
  EXPECT_EQ(Chomp(Bytes{" \0bytes\0 "s}), "\0bytes\0"s);
  EXPECT_EQ(Chomp(std::vector<std::uint8_t>{' ', 'b', '\n'}), "b");
  EXPECT_EQ(Chomp(std::int64_t{-42}), "-42");
  EXPECT_EQ(Chomp(std::int64_t{0}), "0");
  EXPECT_EQ(Chomp(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Chomp(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(Chomp, ReadsABuffersUnreadPartWithoutConsumingIt) {
  std::stringbuf buf(" x\n");
  EXPECT_EQ(Chomp(&buf), "x");
  EXPECT_EQ(buf.str(), " x\n");
  EXPECT_EQ(buf.in_avail(), 3);

  // Only what lies after the get position counts; appended text counts too.
  std::stringbuf partly("skip\t me ", std::ios_base::in | std::ios_base::out | std::ios_base::ate);
  ASSERT_EQ(partly.sbumpc(), 's');
  ASSERT_EQ(partly.sbumpc(), 'k');
  EXPECT_EQ(Chomp(&partly), "ip\t me");
  EXPECT_EQ(partly.sgetc(), 'i') << "the get position did not move";
  partly.sputn(" more ", 6);
  EXPECT_EQ(Chomp(&partly), "ip\t me  more");

  std::stringbuf growing(std::ios_base::in | std::ios_base::out);
  growing.sputn("  grown\n", 8);
  EXPECT_EQ(Chomp(&growing), "grown");
  std::stringbuf outOnly(std::ios_base::out);
  outOnly.sputn(" written ", 9);
  EXPECT_EQ(Chomp(&outOnly), "written");
}

TEST(Chomp, NullBufferIsEmptyAndSilent) {
  FdCapture cap(2);
  std::stringbuf* none = nullptr;
  EXPECT_EQ(Chomp(none), "");
  EXPECT_EQ(cap.finish(), "");
}

TEST(Chomp, UnsupportedValuesCostTwoDiagnosticsAndYieldNothing) {
  struct Case {
    Loggable value;
    std::string typeName;
  };
  const Case cases[] = {
      {Loggable(42), "int"},
      {Loggable(42LL), "long long"},
      {Loggable(3.5), "double"},
      {Loggable(true), "bool"},
      {Loggable(std::int32_t{7}), "int"},
      {Loggable(nullptr), "<nil>"},
      {Loggable(), "<nil>"},
      {Loggable(std::map<int, int>{}),
       "std::map<int, int, std::less<int>, std::allocator<std::pair<int const, int> > >"},
  };
  for (const auto& c : cases) {
    FdCapture cap(2);
    EXPECT_EQ(Chomp(c.value), "");
    const auto lines = splitLines(cap.finish());
    ASSERT_EQ(lines.size(), 2u) << c.typeName;
    EXPECT_EQ(lines[0].substr(20), "log.Chomp() NEED TO MAKE CONVERTER FOR type = " + c.typeName);
    EXPECT_EQ(lines[1].substr(20), "log.Chomp() THIS SHOULD NEVER HAPPEN");
  }
}

// Every form of text and byte run a caller can hand over keeps its bytes. The build stamps are
// declared without a bound (extern const char GITCOMMIT[]), which once read as holding nothing.
TEST(Loggable, EveryTextAndByteFormKeepsItsBytes) {
  char bounded[16] = " bounded\t";       // the rest of the array is NULs
  const char full[3] = {'a', 'b', 'c'};  // no NUL: the bound ends it
  char mutableText[] = " mutable ";
  char* mutablePointer = mutableText;
  const char* constPointer = " pointer\n";
  const char8_t u8Array[] = u8" u8 array ";
  const char8_t* u8Pointer = u8" u8 pointer";
  std::uint8_t raw[] = {' ', 'r', 0, 'w', '\n'};
  std::vector<char> chars{'\n', 'v', 0, 'c'};
  std::vector<unsigned char> uchars{'v', 'u', ' '};
  std::vector<std::byte> bytes{std::byte{'b'}, std::byte{0}, std::byte{'y'}};
  std::array<std::uint8_t, 3> array{'a', 0, 'r'};
  std::array<char, 4> charArray{'c', 'a', 0, 0};
  unsigned char cArray[4] = {' ', 'u', 'c', ' '};
  std::pmr::string pmr(" pmr ");
  struct Case {
    std::string form;
    Loggable value;
    Loggable::Kind kind;
    std::string chomped;
  };
  const Case cases[] = {
      {"GITCOMMIT (const char[])", Loggable(panel::GITCOMMIT), Loggable::Kind::Text,
       std::string(panel::GITCOMMIT)},
      {"TOOLVERSION (const char[])", Loggable(panel::TOOLVERSION), Loggable::Kind::Text,
       std::string(panel::TOOLVERSION)},
      {"literal", Loggable(" literal "), Loggable::Kind::Text, "literal"},
      {"char[16]", Loggable(bounded), Loggable::Kind::Text, "bounded"},
      {"const char[3] without NUL", Loggable(full), Loggable::Kind::Text, "abc"},
      {"char*", Loggable(mutablePointer), Loggable::Kind::Text, "mutable"},
      {"const char*", Loggable(constPointer), Loggable::Kind::Text, "pointer"},
      {"const char8_t[]", Loggable(u8Array), Loggable::Kind::Text, "u8 array"},
      {"const char8_t*", Loggable(u8Pointer), Loggable::Kind::Text, "u8 pointer"},
      {"std::u8string", Loggable(std::u8string(u8"\n u8string")), Loggable::Kind::Text, "u8string"},
      {"std::u8string_view", Loggable(std::u8string_view(u8"view ")), Loggable::Kind::Text, "view"},
      {"std::pmr::string", Loggable(pmr), Loggable::Kind::Text, "pmr"},
      {"std::span<std::uint8_t>", Loggable(std::span<std::uint8_t>(raw)), Loggable::Kind::Bytes,
       "r\0w"s},
      {"std::span<const std::uint8_t>", Loggable(std::span<const std::uint8_t>(raw)),
       Loggable::Kind::Bytes, "r\0w"s},
      {"std::span<std::uint8_t, 5>", Loggable(std::span<std::uint8_t, 5>(raw)),
       Loggable::Kind::Bytes, "r\0w"s},
      {"std::span<std::byte>", Loggable(std::span<std::byte>(bytes)), Loggable::Kind::Bytes,
       "b\0y"s},
      {"std::span<const char>", Loggable(std::span<const char>(chars)), Loggable::Kind::Bytes,
       "v\0c"s},
      {"std::vector<char>", Loggable(chars), Loggable::Kind::Bytes, "v\0c"s},
      {"std::vector<unsigned char>", Loggable(uchars), Loggable::Kind::Bytes, "vu"},
      {"std::vector<std::byte>", Loggable(bytes), Loggable::Kind::Bytes, "b\0y"s},
      {"std::array<std::uint8_t, 3>", Loggable(array), Loggable::Kind::Bytes, "a\0r"s},
      {"std::array<char, 4>", Loggable(charArray), Loggable::Kind::Bytes, "ca"},  // NULs trimmed
      {"unsigned char[4]", Loggable(cArray), Loggable::Kind::Bytes, "uc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.kind(), c.kind) << c.form;
    EXPECT_EQ(Chomp(c.value), c.chomped) << c.form;
  }
  EXPECT_GT(std::strlen(panel::GITCOMMIT), 0u);
}

// Integers of other kinds and other element types stay unsupported, in arrays and ranges too.
TEST(Loggable, OtherElementTypesStayUnsupported) {
  const signed char small[] = {1, 2};
  const int ints[] = {1, 2};
  const Loggable values[] = {
      Loggable(std::vector<signed char>{'a'}),
      Loggable(std::vector<int>{1}),
      Loggable(std::array<std::uint16_t, 2>{}),
      Loggable(small),
      Loggable(ints),
      Loggable(static_cast<const char*>(nullptr)),
      Loggable(static_cast<const char8_t*>(nullptr)),
  };
  for (const auto& v : values) EXPECT_EQ(v.kind(), Loggable::Kind::Other) << v.typeName();
}

// The header's own example writes the stamp, not the label alone.
TEST(Println, WritesTheGitCommitStampOfTheHeadersExample) {
  FdCapture cap(2);
  Println("GITCOMMIT =", panel::GITCOMMIT);
  const auto lines = splitLines(cap.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "GITCOMMIT = " + std::string(panel::GITCOMMIT));
}

TEST(Loggable, KindsFollowTheExactType) {
  EXPECT_EQ(Loggable(std::int64_t{1}).kind(), Loggable::Kind::Int64);
  EXPECT_EQ(Loggable(std::uint64_t{1}).kind(), Loggable::Kind::Uint64);
  EXPECT_EQ(Loggable(1L).kind(), Loggable::Kind::Int64);  // long is int64_t on this platform
  EXPECT_EQ(Loggable(1LL).kind(), Loggable::Kind::Other);
  EXPECT_EQ(Loggable(1U).kind(), Loggable::Kind::Other);
  EXPECT_EQ(Loggable('c').kind(), Loggable::Kind::Other);
  EXPECT_EQ(Loggable("x").kind(), Loggable::Kind::Text);
  EXPECT_EQ(Loggable(static_cast<const char*>(nullptr)).kind(), Loggable::Kind::Other);
  EXPECT_EQ(Loggable(Bytes{}).kind(), Loggable::Kind::Bytes);
  EXPECT_EQ(Loggable(static_cast<std::stringbuf*>(nullptr)).kind(), Loggable::Kind::Buffer);
}

}  // namespace
}  // namespace panel::log
