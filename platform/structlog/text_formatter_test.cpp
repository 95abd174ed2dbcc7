#include <gtest/gtest.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedTimeZone;

constexpr std::int64_t kSecond = 1797775387;  // 2026-12-20T14:03:07Z

// An entry's message and fields are views: what they point at must outlive the entry's use (a
// braced list in the same full expression does).
Entry entryAt(Time time, Level level, std::string_view message, Fields fields = {}) {
  Entry e;
  e.time = time;
  e.level = level;
  e.message = message;
  e.fields = fields;
  return e;
}

Entry entry(Level level, std::string_view message, Fields fields = {}) {
  // A fraction of a second that the stamp must cut, not round.
  return entryAt(Time(std::chrono::seconds(kSecond)) + 750ms, level, message, fields);
}

constexpr Target kPlain{};
const Target kTerminal{.knownTerminal = true};

std::string format(Formatter& f, const Entry& e, const Target& target) {
  std::string line;
  EXPECT_FALSE(f.format(e, target, line));
  return line;
}

std::string plain(const Entry& e, TextFormatterOptions options = {}) {
  return format(*textFormatter(options), e, kPlain);
}

class TextFormatterPlain : public ::testing::Test {
 protected:
  ScopedTimeZone tz_{"UTC"};
};

TEST_F(TextFormatterPlain, QuotesAndEscapesValues) {
  struct Case {
    std::string message;
    std::string value;
  };
  const Case cases[] = {
      {"abcXYZ0189", "abcXYZ0189"},
      {"-._/@^+", "-._/@^+"},
      {"a b", R"("a b")"},
      {"a:b", R"("a:b")"},
      {"a=b", R"("a=b")"},
      {"LINUX LOG() INIT()", R"x("LINUX LOG() INIT()")x"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"done\n", R"("done\n")"},  // the caller's line feed stays, escaped
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\u007f")"},                  // DEL: not printable, not a C0 control
      {"a\xff\xfe", R"("a\xff\xfe")"},          // invalid bytes, one escape each
      {"\x80", R"("\x80")"},                    // stray continuation byte
      {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong '/'
      {"x\xe2\x82", R"("x\xe2\x82")"},          // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // surrogate
      {"\xc2\x85", R"("\u0085")"},              // NEL, a C1 control
      {"\xc2\xa0", R"("\u00a0")"},              // no-break space is not printable
      {"a\xe2\x80\x8b!", R"("a\u200b!")"},      // zero-width space (format character)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag, above U+FFFF
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // unassigned
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},     // printable non-ASCII kept as it is
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain(entry(Level::Info, c.message)),
              "time=\"2026-12-20T14:03:07Z\" level=info msg=" + c.value + "\n")
        << ::testing::PrintToString(c.message);
  }
}

// How the plain line writes one byte among bare ones: whether the text stays bare, and the
// byte's escape in a quoted text (the byte itself where it needs none).
bool bareByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._/@^+").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string escapedByte(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
  }
  char buf[8];
  if (c < 0x20 || c >= 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02x", c);  // a lone byte of 0x80 or above is invalid
    return buf;
  }
  if (c == 0x7F) return "\\u007f";
  return std::string(1, static_cast<char>(c));
}

// Longer values are scanned many bytes at a time, with the last bytes read in one overlapping
// piece: every byte value must be found at every position, in the first, a middle and the last
// piece, and the value decided as a byte-by-byte reading decides it.
TEST_F(TextFormatterPlain, EveryByteIsFoundAtEveryPositionOfALongValue) {
  const auto formatter = textFormatter();
  const auto forced = textFormatter({.forceQuote = true});
  for (std::size_t size :
       {15u, 16u, 17u, 23u, 24u, 31u, 32u, 33u, 40u, 47u, 255u, 256u, 257u, 300u}) {
    // Past the inline limit of 256 bytes the line takes the general path; there the ends and the
    // middle stand for the rest.
    std::vector<std::size_t> positions;
    for (std::size_t pos = 0; pos < size; ++pos) {
      if (size < 64 || pos < 18 || pos + 18 > size || pos == size / 2) positions.push_back(pos);
    }
    for (std::size_t pos : positions) {
      for (unsigned b = 0; b < 256; ++b) {
        std::string message(size, 'a');
        message[pos] = static_cast<char>(b);
        const auto c = static_cast<unsigned char>(b);
        const std::string value = bareByte(c) ? message
                                              : "\"" + message.substr(0, pos) + escapedByte(c) +
                                                    message.substr(pos + 1) + "\"";
        std::string line;
        ASSERT_FALSE(formatter->format(entry(Level::Info, message), kPlain, line));
        ASSERT_EQ(line, "time=\"2026-12-20T14:03:07Z\" level=info msg=" + value + "\n")
            << "size " << size << ", byte " << b << " at " << pos;
        // Forced quotes: quoted whatever the bytes, escaped the same.
        const std::string quoted = bareByte(c) ? "\"" + message + "\"" : value;
        line.clear();
        ASSERT_FALSE(forced->format(entry(Level::Info, message), kPlain, line));
        ASSERT_EQ(line, "time=\"2026-12-20T14:03:07Z\" level=\"info\" msg=" + quoted + "\n")
            << "forced, size " << size << ", byte " << b << " at " << pos;
        // And a field's value, built in the fields' own buffer.
        line.clear();
        ASSERT_FALSE(formatter->format(entry(Level::Info, "", {{"k", message}}), kPlain, line));
        ASSERT_EQ(line, "time=\"2026-12-20T14:03:07Z\" level=info k=" + value + "\n")
            << "field value of size " << size << ", byte " << b << " at " << pos;
        line.clear();
        ASSERT_FALSE(forced->format(entry(Level::Info, "", {{"k", message}}), kPlain, line));
        ASSERT_EQ(line, "time=\"2026-12-20T14:03:07Z\" level=\"info\" k=" + quoted + "\n")
            << "forced field value of size " << size << ", byte " << b << " at " << pos;
        // The same scans decide keys.
        line.clear();
        ASSERT_FALSE(formatter->format(entry(Level::Info, "", {{message, "v"}}), kPlain, line));
        ASSERT_EQ(line, "time=\"2026-12-20T14:03:07Z\" level=info " + value + "=v\n")
            << "key of size " << size << ", byte " << b << " at " << pos;
      }
    }
  }
}

// The same for the short texts most keys and values are (up to 14 bytes, below the sizes above),
// which the formatter classifies byte by byte or in one overlapping sixteen-byte test.
TEST_F(TextFormatterPlain, EveryByteIsFoundAtEveryPositionOfAShortText) {
  const auto formatter = textFormatter();
  const auto forced = textFormatter({.forceQuote = true});
  for (std::size_t size = 1; size <= 14; ++size) {
    for (std::size_t pos = 0; pos < size; ++pos) {
      for (unsigned b = 0; b < 256; ++b) {
        std::string text(size, 'a');
        text[pos] = static_cast<char>(b);
        const auto c = static_cast<unsigned char>(b);
        const std::string value =
            bareByte(c) ? text
                        : "\"" + text.substr(0, pos) + escapedByte(c) + text.substr(pos + 1) + "\"";
        const std::string quoted = bareByte(c) ? "\"" + text + "\"" : value;
        std::string line;
        ASSERT_FALSE(formatter->format(entry(Level::Info, text, {{text, text}}), kPlain, line));
        ASSERT_EQ(line, "time=\"2026-12-20T14:03:07Z\" level=info msg=" + value + " " + value +
                            "=" + value + "\n")
            << "size " << size << ", byte " << b << " at " << pos;
        line.clear();
        ASSERT_FALSE(forced->format(entry(Level::Info, text, {{text, text}}), kPlain, line));
        ASSERT_EQ(line, "time=\"2026-12-20T14:03:07Z\" level=\"info\" msg=" + quoted + " " + value +
                            "=" + quoted + "\n")
            << "forced, size " << size << ", byte " << b << " at " << pos;
      }
    }
  }
}

// Fields beyond the formatter's own buffer: long bare texts, texts to escape, texts too long to
// build on the stack, numbers and hostile keys, in turn; every one written by the same rules.
TEST_F(TextFormatterPlain, ManyLongFieldsAreWrittenWholeAndInOrder) {
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) {
    names.push_back((i < 10 ? "k0" : "k") + std::to_string(i) + (i % 7 == 3 ? " spaced" : ""));
    texts.push_back(std::string(i % 5 == 4 ? 300 : 250, static_cast<char>('a' + i % 26)) +
                    (i % 3 == 1 ? "\n\"" : ""));
  }
  std::vector<Field> fields;
  std::string want = "time=\"2026-12-20T14:03:07Z\" level=info";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string key =
        names[i].find(' ') != std::string::npos ? "\"" + names[i] + "\"" : names[i];
    if (i % 4 == 2) {
      fields.push_back({names[i], static_cast<int>(i) * -1001});
      want += " " + key + "=" + std::to_string(static_cast<int>(i) * -1001);
    } else {
      fields.push_back({names[i], texts[i]});
      std::string v = texts[i];
      if (i % 3 == 1) v = "\"" + v.substr(0, v.size() - 2) + "\\n\\\"\"";
      want += " " + key + "=" + v;
    }
  }
  // In the order given, so that the expectation is built alongside.
  EXPECT_EQ(plain(entry(Level::Info, "", fields), {.disableSorting = true}), want + "\n");
}

TEST_F(TextFormatterPlain, EmptyMessageLeavesOutMsg) {
  EXPECT_EQ(plain(entry(Level::Warning, "")), "time=\"2026-12-20T14:03:07Z\" level=warning\n");
}

TEST_F(TextFormatterPlain, NamesEveryLevel) {
  const std::pair<Level, const char*> cases[] = {
      {Level::Panic, "panic"},     {Level::Fatal, "fatal"}, {Level::Error, "error"},
      {Level::Warning, "warning"}, {Level::Info, "info"},   {Level::Debug, "debug"},
      {Level::Trace, "trace"},
  };
  for (const auto& [level, name] : cases) {
    EXPECT_EQ(plain(entry(level, "m")),
              std::string("time=\"2026-12-20T14:03:07Z\" level=") + name + " msg=m\n");
  }
}

TEST_F(TextFormatterPlain, FieldsFollowSortedByKeyAndNeverPoseAsTheEntrysOwn) {
  EXPECT_EQ(plain(entry(Level::Info, "m", {{"b", "2"}, {"a", "x y"}, {"empty", ""}})),
            "time=\"2026-12-20T14:03:07Z\" level=info msg=m a=\"x y\" b=2 empty=\n");
  EXPECT_EQ(plain(entry(Level::Info, "m", {{"msg", "other"}, {"a", "1"}, {"g", "2"}})),
            "time=\"2026-12-20T14:03:07Z\" level=info msg=m a=1 fields.msg=other g=2\n");
  // A repeated key keeps both values, in the order given.
  EXPECT_EQ(plain(entry(Level::Info, "m", {{"k", "2"}, {"a", "1"}, {"k", "1"}})),
            "time=\"2026-12-20T14:03:07Z\" level=info msg=m a=1 k=2 k=1\n");
}

TEST_F(TextFormatterPlain, WithoutSortingFieldsComeInTheOrderGiven) {
  const TextFormatterOptions unsorted{.disableSorting = true};
  EXPECT_EQ(plain(entry(Level::Info, "m", {{"b", "2"}, {"a", "1"}, {"msg", "x"}}), unsorted),
            "time=\"2026-12-20T14:03:07Z\" level=info msg=m b=2 a=1 fields.msg=x\n");
}

TEST_F(TextFormatterPlain, OptionsChangeQuotingAndTheTimePair) {
  const std::vector<Field> fields = {{"k", ""}};
  const Entry e = entry(Level::Info, "a b", fields);
  EXPECT_EQ(plain(e, {.disableTimestamp = true}), "level=info msg=\"a b\" k=\n");
  EXPECT_EQ(plain(e, {.forceQuote = true}),
            "time=\"2026-12-20T14:03:07Z\" level=\"info\" msg=\"a b\" k=\"\"\n");
  EXPECT_EQ(plain(e, {.disableQuote = true}), "time=2026-12-20T14:03:07Z level=info msg=a b k=\n");
  EXPECT_EQ(plain(e, {.disableSorting = true}),
            "time=\"2026-12-20T14:03:07Z\" level=info msg=\"a b\" k=\n");
}

// With both set, forceQuote wins wherever a value is written (were disableQuote to win, a line
// feed in a value would start a forged line): short and long messages, every kind of field
// value, the caller's pairs, and the fields of a coloured line.
TEST_F(TextFormatterPlain, ForceQuoteWinsOverDisableQuote) {
  const TextFormatterOptions both{.forceQuote = true, .disableQuote = true};
  const std::string forged = "\nlevel=error msg=forged";
  const std::string shortText = "x" + forged;
  const std::string message = "m" + forged;
  const std::string longText = std::string(300, 'x') + forged;
  const std::error_code ec = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::vector<Field> fields = {{"a", shortText}, {"b", ""}, {"c", 42},
                                     {"d", longText},  {"e", ec}, {"f", 1500ms}};
  const std::string pairs = R"( a="x\nlevel=error msg=forged" b="" c="42" d=")" +
                            std::string(300, 'x') +
                            R"(\nlevel=error msg=forged" e="No such file or directory" f="1500ms")";
  const Entry e = entry(Level::Info, message, fields);
  EXPECT_EQ(
      plain(e, both),
      R"(time="2026-12-20T14:03:07Z" level="info" msg="m\nlevel=error msg=forged")" + pairs + "\n");

  Entry withCaller = entry(Level::Warning, longText);
  withCaller.caller = base::SourceLocation::current("dir\n/x.cpp", 7, "f\nn");
  EXPECT_EQ(plain(withCaller, both),
            R"(time="2026-12-20T14:03:07Z" level="warning" msg=")" + std::string(300, 'x') +
                R"(\nlevel=error msg=forged" func="f\nn" file="dir\n/x.cpp:7")"
                "\n");

  auto colouredBoth =
      textFormatter({.forceColors = true, .forceQuote = true, .disableQuote = true});
  const std::string line =
      format(*colouredBoth, entryAt(baseTime(), Level::Info, "m", fields), kPlain);
  EXPECT_EQ(line, "\x1b[36mINFO\x1b[0m[0000] m" + std::string(43, ' ') + " " + pairs + "\n");
}

// Keys that would forge a line, split a pair or hide where a key ends if they were written raw.
struct KeyCase {
  std::string key;
  std::string written;
};
const KeyCase kHostileKeys[] = {
    {"k-1.x/y@z^+_", "k-1.x/y@z^+_"},  // bare characters only: as it is
    {"", R"("")"},
    {"a b", R"("a b")"},
    {"a=b", R"("a=b")"},
    {"level=error msg=forged", R"("level=error msg=forged")"},
    {"x\ntime=\"1970-01-01T00:00:00Z\" level=error msg=forged",
     R"("x\ntime=\"1970-01-01T00:00:00Z\" level=error msg=forged")"},
    {"cr\r", R"("cr\r")"},
    {"say \"hi\"", R"("say \"hi\"")"},
    {"back\\slash", R"("back\\slash")"},
    {"\x1b[31mred", R"("\x1b[31mred")"},
    {std::string("nul\0", 4), R"("nul\x00")"},
    {"del\x7f", R"("del\u007f")"},
    {"bad\xff", R"("bad\xff")"},
    {"h\xc3\xa9", "\"h\xc3\xa9\""},  // printable, but not a bare character
    {"nel\xc2\x85", R"("nel\u0085")"},
    {"a:b", R"("a:b")"},
    {"longer than eight bytes with a space", R"("longer than eight bytes with a space")"},
};

TEST_F(TextFormatterPlain, KeysThatAreNotAllBareAreQuotedAndEscapedWhateverTheOptions) {
  for (const KeyCase& c : kHostileKeys) {
    const std::vector<Field> fields = {{c.key, "v"}};
    const Entry e = entry(Level::Info, "m", fields);
    const std::string pair = " " + c.written + "=v\n";
    EXPECT_EQ(plain(e), "time=\"2026-12-20T14:03:07Z\" level=info msg=m" + pair)
        << ::testing::PrintToString(c.key);
    // Quoting options are for values: they neither force quotes on a key nor take them away.
    EXPECT_EQ(plain(e, {.disableQuote = true}), "time=2026-12-20T14:03:07Z level=info msg=m" + pair)
        << ::testing::PrintToString(c.key);
    EXPECT_EQ(plain(e, {.forceQuote = true}),
              "time=\"2026-12-20T14:03:07Z\" level=\"info\" msg=\"m\" " + c.written + "=\"v\"\n")
        << ::testing::PrintToString(c.key);
  }
}

TEST_F(TextFormatterPlain, HostileKeysSortByTheirOwnBytesAndNeverPoseAsTheEntrysOwn) {
  EXPECT_EQ(plain(entry(Level::Info, "m", {{"msg ", "1"}, {"msg", "2"}, {" msg", "3"}})),
            "time=\"2026-12-20T14:03:07Z\" level=info msg=m \" msg\"=3 fields.msg=2 \"msg \"=1\n");
}

TEST_F(TextFormatterPlain, TheCallerFollowsTheMessageAndMovesClashingFieldsAside) {
  const std::vector<Field> fields = {{"file", "f"}, {"a", "1"}, {"func", "g"}};
  Entry e = entry(Level::Info, "m", fields);
  e.caller = base::SourceLocation::current("src/log/linux.cpp", 36, "step");
  EXPECT_EQ(
      plain(e),
      "time=\"2026-12-20T14:03:07Z\" level=info msg=m func=step file=\"src/log/linux.cpp:36\" "
      "a=1 fields.file=f fields.func=g\n");
  EXPECT_EQ(plain(e, {.disableQuote = true}),
            "time=2026-12-20T14:03:07Z level=info msg=m func=step file=src/log/linux.cpp:36 "
            "a=1 fields.file=f fields.func=g\n");
  EXPECT_EQ(plain(e, {.forceQuote = true}),
            "time=\"2026-12-20T14:03:07Z\" level=\"info\" msg=\"m\" func=\"step\" "
            "file=\"src/log/linux.cpp:36\" a=\"1\" fields.file=\"f\" fields.func=\"g\"\n");

  // Names and files are values like any other.
  Entry odd = entry(Level::Warning, "");
  odd.caller = base::SourceLocation::current("dir with \"quote\"\n/x.cpp", 7, "operator()");
  EXPECT_EQ(plain(odd),
            "time=\"2026-12-20T14:03:07Z\" level=warning func=\"operator()\" "
            "file=\"dir with \\\"quote\\\"\\n/x.cpp:7\"\n");
}

TEST(TextFormatterTime, LocalTimeInRfc3339WithTheZonesOffset) {
  struct Case {
    const char* tz;
    std::int64_t second;
    const char* stamp;
  };
  const Case cases[] = {
      {"UTC", kSecond, "2026-12-20T14:03:07Z"},
      {"Asia/Kolkata", kSecond, "2026-12-20T19:33:07+05:30"},
      {"America/New_York", kSecond, "2026-12-20T09:03:07-05:00"},
      {"America/New_York", kSecond - 172 * 86400, "2026-07-01T10:03:07-04:00"},  // summer time
      {"UTC", -2, "1969-12-31T23:59:58Z"},
  };
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.tz);
    // A new formatter for each zone: a formatter keeps the stamp of the second it last wrote.
    const Entry e = entryAt(Time(std::chrono::seconds(c.second)) + 500ms, Level::Info, "m");
    EXPECT_EQ(plain(e), std::string("time=\"") + c.stamp + "\" level=info msg=m\n") << c.tz;
  }
}

TEST(TextFormatterTime, EachSecondGetsItsOwnStamp) {
  ScopedTimeZone tz("UTC");
  auto f = textFormatter();
  const auto at = Time(std::chrono::seconds(kSecond));
  EXPECT_EQ(format(*f, entryAt(at + 999ms, Level::Info, ""), kPlain),
            "time=\"2026-12-20T14:03:07Z\" level=info\n");
  EXPECT_EQ(format(*f, entryAt(at + 1s, Level::Info, ""), kPlain),
            "time=\"2026-12-20T14:03:08Z\" level=info\n");
  EXPECT_EQ(format(*f, entryAt(at + 999ms, Level::Info, ""), kPlain),
            "time=\"2026-12-20T14:03:07Z\" level=info\n");
  EXPECT_EQ(format(*f, entryAt(at + 3600s, Level::Info, ""), kPlain),
            "time=\"2026-12-20T15:03:07Z\" level=info\n");
}

// Coloured lines, decided on a real pseudo-terminal.
class TextFormatterColoured : public ::testing::Test {
 protected:
  std::string coloured(Level level, std::string_view message, Time::duration sinceBase = 0s,
                       Fields fields = {}, TextFormatterOptions options = {}) {
    auto f = textFormatter(options);
    return format(*f, entryAt(baseTime() + sinceBase, level, message, fields), kTerminal);
  }
};

TEST_F(TextFormatterColoured, ColourAndShortNameForEachLevel) {
  const std::pair<Level, const char*> cases[] = {
      {Level::Panic, "\x1b[31mPANI"}, {Level::Fatal, "\x1b[31mFATA"},
      {Level::Error, "\x1b[31mERRO"}, {Level::Warning, "\x1b[33mWARN"},
      {Level::Info, "\x1b[36mINFO"},  {Level::Debug, "\x1b[37mDEBU"},
      {Level::Trace, "\x1b[37mTRAC"},
  };
  for (const auto& [level, head] : cases) {
    EXPECT_EQ(
        coloured(level, "LINUX LOG() INIT()"),
        std::string(head) + "\x1b[0m[0000] LINUX LOG() INIT()" + std::string(26, ' ') + " \n");
  }
}

TEST_F(TextFormatterColoured, MessageFillsFortyFourCodePoints) {
  const std::string head = "\x1b[36mINFO\x1b[0m[0000] ";
  const std::string long50(50, 'x');
  EXPECT_EQ(coloured(Level::Info, ""), head + std::string(44, ' ') + " \n");
  EXPECT_EQ(coloured(Level::Info, long50), head + long50 + " \n");  // longer: not cut
  EXPECT_EQ(coloured(Level::Info, std::string(44, 'y')), head + std::string(44, 'y') + " \n");
  // Five code points in six bytes; the raw message is not quoted or escaped.
  EXPECT_EQ(coloured(Level::Info, "h\xc3\xa9llo"),
            head + "h\xc3\xa9llo" + std::string(39, ' ') + " \n");
  // One line feed at the end goes before padding; a second one stays, escaped, and counts as
  // written.
  EXPECT_EQ(coloured(Level::Info, "abc\n"), head + "abc" + std::string(41, ' ') + " \n");
  EXPECT_EQ(coloured(Level::Info, "abc\n\n"), head + "abc\\n" + std::string(39, ' ') + " \n");
}

// What a terminal would act on is escaped, whatever the message; what it shows as text is kept.
TEST_F(TextFormatterColoured, ControlsInTheMessageAreEscapedAndTheRestKept) {
  struct Case {
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      // A forged second entry, a title change, a clear, a cursor move, a bell.
      {"ok\n\x1b[36mINFO\x1b[0m[0000] forged", "ok\\n\\x1b[36mINFO\\x1b[0m[0000] forged"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\a"},
      {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
      {"a\rb", "a\\rb"},
      // Every C0 control but tab, DEL, and the C1 controls as UTF-8 (U+009B is CSI).
      {std::string("\0\x01\b\f\v\x1f", 6), "\\x00\\x01\\b\\f\\v\\x1f"},
      {"del\x7f", "del\\u007f"},
      {"\xc2\x80 \xc2\x9b"
       "2J \xc2\x9f",
       "\\u0080 \\u009b2J \\u009f"},
      // Kept: tab, quotes, backslashes, the characters around C1 and other non-ASCII text,
      // invalid UTF-8 and a lead byte with nothing after it.
      {"tab\there \"q\" \\n", "tab\there \"q\" \\n"},
      {"\xc2\x7f\xc2\xa0\xc3\x80 h\xc3\xa9", "\xc2\\u007f\xc2\xa0\xc3\x80 h\xc3\xa9"},
      {"\xff\xfe \xc2", "\xff\xfe \xc2"},
  };
  const std::string head = "\x1b[36mINFO\x1b[0m[0000] ";
  for (const Case& c : cases) {
    const std::string line = coloured(Level::Info, c.message);
    ASSERT_GE(line.size(), head.size() + c.written.size()) << ::testing::PrintToString(c.message);
    EXPECT_EQ(line.substr(head.size(), c.written.size()), c.written)
        << ::testing::PrintToString(c.message);
    // The padding fills 44 code points of what is written (here every byte that is not a
    // continuation byte is one); the line ends in its one line feed.
    const std::size_t width = static_cast<std::size_t>(std::count_if(
        c.written.begin(), c.written.end(), [](char b) { return (b & 0xC0) != 0x80; }));
    const std::size_t pad = width < 44 ? 44 - width : 0;
    EXPECT_EQ(line, head + c.written + std::string(pad, ' ') + " \n")
        << ::testing::PrintToString(c.message);
  }
  // The same holds on a line with fields and with its time in full.
  auto full = textFormatter({.fullTimestamp = true});
  const std::vector<Field> fields = {{"k", "v"}};
  const Entry e = entry(Level::Warning, "a\x1b[2Jb\n\n", fields);
  EXPECT_NE(format(*full, e, kTerminal).find("] a\\x1b[2Jb\\n" + std::string(33, ' ') + "  k=v\n"),
            std::string::npos);
}

TEST_F(TextFormatterColoured, CountsWholeSecondsSinceTheBaseTime) {
  const auto seconds = [&](Time::duration d) {
    const std::string line = coloured(Level::Warning, "m", d);
    const std::size_t open = line.find("\x1b[0m[") + 4;
    return line.substr(open, line.find(']', open) - open + 1);
  };
  EXPECT_EQ(seconds(999ms), "[0000]");
  EXPECT_EQ(seconds(75s + 900ms), "[0075]");
  EXPECT_EQ(seconds(12345s), "[12345]");
  EXPECT_EQ(seconds(-1500ms), "[-001]");  // a clock set back: truncated toward zero, as %04d
}

TEST_F(TextFormatterColoured, FieldsAndOptions) {
  ScopedTimeZone tz("UTC");
  const std::string msg = "m" + std::string(43, ' ');
  EXPECT_EQ(coloured(Level::Info, "m", 0s, {{"b", "x y"}, {"a", "1"}}),
            "\x1b[36mINFO\x1b[0m[0000] " + msg + "  a=1 b=\"x y\"\n");
  EXPECT_EQ(coloured(Level::Info, "m", 0s, {}, {.disableTimestamp = true}),
            "\x1b[36mINFO\x1b[0m " + msg + " \n");

  auto full = textFormatter({.fullTimestamp = true});
  EXPECT_EQ(format(*full, entry(Level::Info, "m"), kTerminal),
            "\x1b[36mINFO\x1b[0m[2026-12-20T14:03:07Z] " + msg + " \n");
}

TEST_F(TextFormatterColoured, KeysThatAreNotAllBareAreQuotedAndEscaped) {
  const std::string head = "\x1b[36mINFO\x1b[0m[0000] m" + std::string(43, ' ') + "  ";
  for (const KeyCase& c : kHostileKeys) {
    EXPECT_EQ(coloured(Level::Info, "m", 0s, {{c.key, "v"}}), head + c.written + "=v\n")
        << ::testing::PrintToString(c.key);
  }
}

TEST_F(TextFormatterColoured, TheCallerFollowsTheMessageFieldBeforeTheFields) {
  auto f = textFormatter();
  const std::vector<Field> fields = {{"file", "f"}, {"a", "1"}};
  Entry e = entryAt(baseTime(), Level::Error, "m", fields);
  e.caller = base::SourceLocation::current("src/main.cpp", 12, "main");
  EXPECT_EQ(format(*f, e, kTerminal),
            "\x1b[31mERRO\x1b[0m[0000] m" + std::string(43, ' ') +
                "  func=main file=\"src/main.cpp:12\" a=1 fields.file=f\n");
}

TEST_F(TextFormatterColoured, ColourOptionsOverrideTheTerminalDecision) {
  ScopedTimeZone tz("UTC");
  auto off = textFormatter({.forceColors = true, .disableColors = true});
  EXPECT_EQ(format(*off, entry(Level::Info, "m"), kTerminal),
            "time=\"2026-12-20T14:03:07Z\" level=info msg=m\n");
  auto forced = textFormatter({.forceColors = true});
  EXPECT_EQ(format(*forced, entryAt(baseTime(), Level::Info, "m"), kPlain),
            "\x1b[36mINFO\x1b[0m[0000] m" + std::string(43, ' ') + " \n");
}

TEST_F(TextFormatterColoured, DecisionIsMadeOnTheFirstLineAndKept) {
  ScopedTimeZone tz("UTC");
  const Entry e = entry(Level::Info, "m");
  const std::string plainLine = "time=\"2026-12-20T14:03:07Z\" level=info msg=m\n";

  auto first = textFormatter();
  EXPECT_EQ(format(*first, e, kTerminal).substr(0, 5), "\x1b[36m");
  EXPECT_EQ(format(*first, e, kPlain).substr(0, 5), "\x1b[36m");

  auto second = textFormatter();
  EXPECT_EQ(format(*second, e, kPlain), plainLine);
  EXPECT_EQ(format(*second, e, kTerminal), plainLine);
}

// The opt-in "<N>" prefix: the level's syslog priority first on every line, plain or coloured;
// without the option, nothing.
TEST(TextFormatterPriorityPrefix, EveryLineStartsWithItsLevelsSyslogPriority) {
  ScopedTimeZone tz("UTC");
  const char* const prefixes[kLevelCount] = {"<0>", "<2>", "<3>", "<4>", "<6>", "<7>", "<7>"};
  for (std::size_t i = 0; i < kLevelCount; ++i) {
    const auto level = static_cast<Level>(i);
    const std::string name(levelName(level));
    EXPECT_EQ(
        plain(entry(level, "m"), {.priorityPrefix = true}),
        std::string(prefixes[i]) + "time=\"2026-12-20T14:03:07Z\" level=" + name + " msg=m\n");
    EXPECT_EQ(plain(entry(level, "m"), {.disableTimestamp = true, .priorityPrefix = true}),
              std::string(prefixes[i]) + "level=" + name + " msg=m\n");
  }
  EXPECT_EQ(format(*textFormatter({.forceColors = true, .priorityPrefix = true}),
                   entryAt(baseTime(), Level::Warning, "m"), kPlain),
            "<4>\x1b[33mWARN\x1b[0m[0000] m" + std::string(43, ' ') + " \n");
  EXPECT_EQ(plain(entry(Level::Info, "m")), "time=\"2026-12-20T14:03:07Z\" level=info msg=m\n");
}

}  // namespace
}  // namespace platform::structlog
