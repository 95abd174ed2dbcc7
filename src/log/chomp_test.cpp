#include "log/chomp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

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
      {" a\xFF ", "a\xFF"},     // an invalid byte is not white space
      {"\xFF  ", "\xFF"},
      {" \xC2", "\xC2"},        // truncated sequence stops the trim
      {"\xA0 x", "\xA0 x"},     // a lone continuation byte is no no-break space
      {"a\xE2\x80\x8B", "a\xE2\x80\x8B"},  // zero-width space is not White_Space
      {"in\0side \n kept"s, "in\0side \n kept"s},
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
      {Loggable(std::map<int, int>{}), "std::map<int, int, std::less<int>, std::allocator<std::pair<int const, int> > >"},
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
