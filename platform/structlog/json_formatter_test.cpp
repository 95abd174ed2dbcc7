/*
 * Checks the JSON lines that jsonFormatter() writes, from three sides. Fixed entries are compared
 * byte for byte with expected lines. Python and jq then decode a batch of lines, and their output,
 * reduced to one tab-separated record per member, is parsed back and compared with members built
 * from the same input by a separate UTF-8 decoder. Last, a real logger writes through a pipe to
 * show that an entry stays one line. The stamp depends on the process time zone, so tests that
 * compare one hold a ScopedTimeZone while they format.
 */
#include <gtest/gtest.h>
#include <panel-platform/structlog/structlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedTimeZone;

constexpr std::int64_t kSecond = 1797775387;  // 2026-12-20T14:03:07Z

// Formats one entry at the fixed time and returns the complete line, line feed included. A result
// that tests false means success, hence EXPECT_FALSE.
std::string json(std::string_view message, Fields fields = {}, Level level = Level::Info,
                 std::optional<base::SourceLocation> caller = std::nullopt,
                 JsonFormatterOptions options = {}) {
  Entry e;
  // The 999 ms must vanish from the output: the expected stamp still ends in :07Z, so the
  // formatter has to cut the fraction off, not round up to :08.
  e.time = Time(std::chrono::seconds(kSecond)) + 999ms;
  e.level = level;
  e.message = message;
  e.fields = fields;
  e.caller = caller;
  std::string line;
  EXPECT_FALSE(jsonFormatter(options)->format(e, Target{}, line));
  return line;
}

class JsonFormatterLines : public ::testing::Test {
 protected:
  ScopedTimeZone tz_{"UTC"};
};

TEST_F(JsonFormatterLines, TimeLevelMessageAndTypedFields) {
  const std::string head = R"({"time":"2026-12-20T14:03:07Z","level":"info","msg":)";
  struct Case {
    const char* what;
    std::string line;
    std::string want;
  };
  // The initializers call json(), so the lines are formatted while this array is built and the
  // loop below only compares. Some less obvious rules pinned here: 1e21 is written 1e+21, 3.1f
  // keeps the float's short form instead of the double's 3.0999999..., and UINT64_MAX is quoted
  // because it lies past 2^53 - 1.
  const Case cases[] = {
      {"plain", json("started"),
       head + R"("started"})"
              "\n"},
      {"empty message", json(""),
       head + R"(""})"
              "\n"},
      {"numbers and bools",
       json("m", {{"port", 8080},
                  {"neg", -1},
                  {"big", UINT64_MAX},
                  {"ratio", 3.5},
                  {"tenth", 0.1},
                  {"huge", 1e21},
                  {"f", 3.1f},
                  {"ok", true},
                  {"no", false}}),
       head + R"("m","port":8080,"neg":-1,"big":"18446744073709551615","ratio":3.5,"tenth":0.1,)"
              R"("huge":1e+21,"f":3.1,"ok":true,"no":false})"
              "\n"},
      {"non-finite numbers are strings",
       json("m", {{"inf", std::numeric_limits<double>::infinity()},
                  {"ninf", -std::numeric_limits<double>::infinity()},
                  {"nan", std::numeric_limits<double>::quiet_NaN()}}),
       head + R"("m","inf":"inf","ninf":"-inf","nan":"nan"})"
              "\n"},
      {"other values are their text as strings",
       json("m", {{"err", std::make_error_code(std::errc::connection_refused)},
                  {"took", 1500ms},
                  {"c", 'x'}}),
       head + R"("m","err":"Connection refused","took":"1500ms","c":"x"})"
              "\n"},
      {"escapes", json("a\"b\\c\n\t\x01\x1f\x7f", {{"k\r", "\b\f"}}),
       head + R"("a\"b\\c\n\t\u0001\u001f\u007f","k\r":"\b\f"})"
              "\n"},
      {"invalid UTF-8 replaced, valid kept",
       json("h\xc3\xa9 \xff \xe2\x82 \xed\xa0\x80 \xf0\x9f\x98\x80"),
       head + "\"h\xc3\xa9 \\ufffd \\ufffd\\ufffd \\ufffd\\ufffd\\ufffd \xf0\x9f\x98\x80\"}\n"},
      {"clashing names renamed, repeated names kept in order",
       json("m", {{"msg", "x"}, {"time", 1}, {"level", "y"}, {"k", 1}, {"k", 2}}),
       head + R"("m","fields.msg":"x","fields.time":1,"fields.level":"y","k":1,"k":2})"
              "\n"},
      {"caller",
       json("m", {{"file", "f"}}, Level::Error,
            base::SourceLocation::current("src/a \"b\".cpp", 12, "main")),
       R"({"time":"2026-12-20T14:03:07Z","level":"error","msg":"m","func":"main",)"
       R"("file":"src/a \"b\".cpp:12","fields.file":"f"})"
       "\n"},
      {"without time", json("m", {}, Level::Warning, std::nullopt, {.disableTimestamp = true}),
       R"({"level":"warning","msg":"m"})"
       "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.line, c.want) << c.what;
}

// Every byte at every position of texts short and long, as the message, a field's name and a
// field's value: JSON's own escapes, \u00XX for the other controls and DEL, U+FFFD for a lone byte
// of 0x80 or above (never valid UTF-8 alone), everything else as it is.
TEST_F(JsonFormatterLines, EveryByteIsEscapedByJsonsRulesAtEveryPosition) {
  auto escaped = [](unsigned char c) -> std::string {
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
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
    }
    if (c >= 0x80) return "\\ufffd";
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      return buf;
    }
    return std::string(1, static_cast<char>(c));
  };
  const auto formatter = jsonFormatter();
  // The lengths cluster around 8, 16 and 32, so the special byte lands on either side of those
  // boundaries as well as at the start and end of a text.
  for (std::size_t size : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 100u}) {
    for (std::size_t pos = 0; pos < size; ++pos) {
      for (unsigned b = 0; b < 256; ++b) {
        // The neighbours are plain a's, so a byte of 0x80 or above has no continuation byte to
        // pair with, and the text can never equal a reserved name such as msg, which would get the
        // "fields." prefix.
        std::string text(size, 'a');
        text[pos] = static_cast<char>(b);
        const std::string want = "\"" + text.substr(0, pos) +
                                 escaped(static_cast<unsigned char>(b)) + text.substr(pos + 1) +
                                 "\"";
        Entry e;
        e.time = Time(std::chrono::seconds(kSecond));
        e.message = text;
        const Field fields[] = {{text, text}};
        e.fields = Fields(fields);
        // A fresh string each time, because format() appends to what it is given; the reader test
        // below relies on that to gather its input.
        std::string line;
        ASSERT_FALSE(formatter->format(e, Target{}, line));
        ASSERT_EQ(line, R"({"time":"2026-12-20T14:03:07Z","level":"info","msg":)" + want + "," +
                            want + ":" + want + "}\n")
            << "size " << size << ", byte " << b << " at " << pos;
      }
    }
  }
}

// ---- Readers written elsewhere: Python's json module and jq --------------------------------

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full group of three bytes becomes one 24-bit number, read out six bits at a time from the
  // top.
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                              static_cast<unsigned char>(bytes[i + 2]));
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  // One or two bytes are left: the missing ones count as zero bits and are shown by padding. The
  // byte a (0x61) gives n = 0x610000, whose top two groups are 24 and 16, so the result is YQ==;
  // ab gives YWI=.
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// What a strict reader decodes from our string: each byte of invalid UTF-8 becomes U+FFFD. A
// plain decoder of its own, written from the UTF-8 rules (shortest forms, no surrogates, at most
// U+10FFFF).
std::string decoded(std::string_view v) {
  std::string out;
  std::size_t i = 0;
  while (i < v.size()) {
    const auto c = static_cast<unsigned char>(v[i]);
    // Stays 0 for a byte that cannot start a sequence: a continuation byte, C0 and C1 (which could
    // only start overlong forms), and F5 and above.
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A sequence cut off by the end of the text fails here, before its missing bytes would be
    // read.
    bool ok = len != 0 && i + len <= v.size();
    // Each continuation byte must have the form 10xxxxxx and adds six bits to the code point.
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(v[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = cp << 6 | (d & 0x3F);
    }
    // The right shape is not enough: ED A0 80 gives 0xD800, a surrogate, and E0 80 80 gives 0,
    // which has a shorter form. Two-byte forms need no such check, as their lead starts at C2,
    // whose lowest code point is 0x80.
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    if (ok) {
      out.append(v.substr(i, len));
      i += len;
    } else {
      out.append("\xef\xbf\xbd");
      // Moves one byte, not len, so the rest of a broken sequence is judged afresh: E2 82 followed
      // by a space yields two U+FFFD and then the space.
      ++i;
    }
  }
  return out;
}

// One member as both readers print it: base64 of the name, the type, and the value (base64 of a
// string's UTF-8, a number's text, true/false).
struct Member {
  std::string name;
  std::string type;
  std::string value;
};

// A line the readers must decode, and the members they must find, in order.
struct Expected {
  std::vector<Member> members;
};

Member text(std::string_view name, std::string_view value) {
  return {base64(decoded(name)), "string", base64(decoded(value))};
}

// Runs `command` with the lines on its standard input and returns its output.
std::string runReader(const std::string& command, const std::string& input) {
  // mkstemp() fills in the X's in place, so this must be a writable array; the resulting name then
  // serves both the shell redirection and the unlink.
  char path[] = "/tmp/json_formatter_test.XXXXXX";
  const int fd = mkstemp(path);
  // EXPECT, not ASSERT, throughout: a gtest ASSERT returns without a value, which this non-void
  // function cannot do.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fd);
  const std::string full = command + " < " + path;
  FILE* p = popen(full.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::string out;
  char buf[65536];
  std::size_t n;
  while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose() waits for the command and gives its wait status; 0 means a normal exit with code 0,
  // so a reader that rejects a line fails the test here.
  const int status = p != nullptr ? pclose(p) : -1;
  ::unlink(path);
  EXPECT_EQ(status, 0) << command << "\n" << out.substr(0, 2000);
  return out;
}

// Each line's members, one per output line as "name<TAB>type<TAB>value", lines ended by "---".
constexpr const char* kPython = R"(python3 -c '
import base64, json, sys
b = lambda s: base64.b64encode(s.encode("utf-8")).decode()
for raw in sys.stdin.buffer:
    obj = json.loads(raw.decode("utf-8"), object_pairs_hook=lambda pairs: pairs)
    for k, v in obj:
        if isinstance(v, bool): t, s = "boolean", "true" if v else "false"
        elif isinstance(v, int): t, s = "number", str(v)
        elif isinstance(v, float): t, s = "number", repr(v)
        elif isinstance(v, str): t, s = "string", b(v)
        else: t, s = type(v).__name__, "?"
        print(b(k) + "\t" + t + "\t" + s)
    print("---")
')";

// With --stream, jq reports each leaf as a [path, value] pair instead of building the object, so
// repeated names are not merged. A path of length 1 is a top-level member; an event holding only a
// path of length 1 closes the object and prints the separator.
constexpr const char* kJq =
    R"(jq -r --stream 'if length == 2 and (.[0] | length) == 1 then
         [(.[0][0] | @base64), (.[1] | type),
          (if (.[1] | type) == "string" then (.[1] | @base64) else (.[1] | tostring) end)] | @tsv
       elif length == 1 and (.[0] | length) == 1 then "---" else empty end')";

// Undoes the readers' record format. It starts with one empty list and each --- opens another, so
// two objects leave three lists; the last, empty one is dropped before returning.
std::vector<std::vector<Member>> parse(const std::string& out) {
  std::vector<std::vector<Member>> lines(1);
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    if (l == "---") {
      lines.emplace_back();
      continue;
    }
    Member m;
    // Base64 and the number texts contain no tab, so the first two tabs are the separators even
    // when the name or the value is empty.
    const std::size_t a = l.find('\t');
    const std::size_t b = l.find('\t', a + 1);
    m.name = l.substr(0, a);
    m.type = l.substr(a + 1, b - a - 1);
    m.value = l.substr(b + 1);
    lines.back().push_back(m);
  }
  lines.pop_back();
  return lines;
}

// Integers compare by their exact digits, floating point by the double.
bool sameMember(const Member& got, const Member& want) {
  if (got.name != want.name || got.type != want.type) return false;
  if (want.type != "number") return got.value == want.value;
  // Decided from the expected text: 8080 has none of these characters, 0.1 has a dot, 1e+21 an e.
  // Integers stay text because 9007199254740992 and 9007199254740993 would compare equal as
  // doubles.
  const bool integer = want.value.find_first_of(".en") == std::string::npos;
  if (integer) return got.value == want.value;
  return std::strtod(got.value.c_str(), nullptr) == std::strtod(want.value.c_str(), nullptr);
}

TEST(JsonFormatterReaders, PythonAndJqReadBackEveryNameAndValueExactly) {
  // std::system() gives 0 only when both commands are found; otherwise the test is skipped, not
  // failed.
  if (std::system("command -v python3 >/dev/null && command -v jq >/dev/null") != 0) {
    GTEST_SKIP() << "needs python3 and jq (scripts/install-deps test installs them)";
  }
  ScopedTimeZone tz("UTC");
  const auto formatter = jsonFormatter();
  std::string input;
  std::vector<std::vector<Member>> want;
  // Appends one line to `input` and its expected members to `want`, so the two stay in step. The
  // three members the formatter writes itself come first, then the given ones in field order.
  const auto add = [&](std::string_view message, Fields fields, std::vector<Member> members) {
    Entry e;
    e.time = Time(std::chrono::seconds(kSecond));
    e.level = Level::Warning;
    e.message = message;
    e.fields = fields;
    ASSERT_FALSE(formatter->format(e, Target{}, input));
    std::vector<Member> all = {text("time", "2026-12-20T14:03:07Z"), text("level", "warning"),
                               text("msg", message)};
    all.insert(all.end(), members.begin(), members.end());
    want.push_back(all);
  };

  // Every byte as a message, a name and a value.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    add(one, {{one, one}}, {text(one, one)});
  }
  // Random bytes, biased to the ones that need care.
  std::mt19937 rng(20261220);
  // The length is explicit so that the literal's own terminating NUL counts as the 22nd pick. The
  // 21 characters before it include lead and continuation bytes that can join into valid,
  // overlong, surrogate or cut-off sequences.
  const std::string picks =
      std::string("\"\\\n\r\t\b\f\x01\x1f\x7f\x80\xbf\xc0\xc2\xe2\xed\xf0\xf4\xff a", 22);
  for (int n = 0; n < 400; ++n) {
    std::string s;
    // 0 to 23 bytes, so empty messages, names and values can occur as well.
    const int len = static_cast<int>(rng() % 24);
    for (int k = 0; k < len; ++k) {
      s.push_back(rng() % 3 == 0 ? static_cast<char>(rng() % 256) : picks[rng() % picks.size()]);
    }
    add(s, {{s, s}, {"x", s}}, {text(s, s), text("x", s)});
  }
  // Typed values.
  const std::error_code ec = std::make_error_code(std::errc::broken_pipe);
  // "safe" is 2^53, one past the last integer written as a number, so it is expected as a string.
  add("typed",
      {{"int", 8080},
       {"min", INT64_MIN},
       {"max", UINT64_MAX},
       {"safe", std::int64_t{1} << 53},
       {"d", 0.1},
       {"e", 1e21},
       {"tiny", 5e-324},
       {"neg", -2.5e-7},
       {"f", 3.1f},
       {"t", true},
       {"no", false},
       {"inf", std::numeric_limits<double>::infinity()},
       {"err", ec},
       {"dur", 250ms}},
      {{base64("int"), "number", "8080"},
       text("min", "-9223372036854775808"),  // past +-(2^53 - 1): strings
       text("max", "18446744073709551615"),
       text("safe", "9007199254740992"),
       {base64("d"), "number", "0.1"},
       {base64("e"), "number", "1e+21"},
       {base64("tiny"), "number", "5e-324"},
       {base64("neg"), "number", "-2.5e-07"},
       {base64("f"), "number", "3.1"},  // the float's own shortest form: read as a float, exact
       {base64("t"), "boolean", "true"},
       {base64("no"), "boolean", "false"},
       text("inf", "inf"),
       text("err", ec.message()),
       text("dur", "250ms")});

  struct Reader {
    const char* name;
    const char* command;
  };
  for (const Reader& r : {Reader{"python", kPython}, Reader{"jq", kJq}}) {
    SCOPED_TRACE(r.name);
    const auto got = parse(runReader(r.command, input));
    // Counts are checked before indexing, here and for each line's members: with one too few, the
    // loops would read out of range.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].size(), want[i].size()) << "line " << i;
      for (std::size_t k = 0; k < want[i].size(); ++k) {
        EXPECT_TRUE(sameMember(got[i][k], want[i][k]))
            << "line " << i << " member " << k << ": got " << got[i][k].name << " "
            << got[i][k].type << " " << got[i][k].value << ", want " << want[i][k].name << " "
            << want[i][k].type << " " << want[i][k].value;
      }
    }
  }
}

// jq 1.6 holds numbers as doubles: every integer must still read back as itself, each width and
// sign at the edges of +-(2^53 - 1), where the numbers end and the strings begin.
TEST(JsonFormatterReaders, JqReadsEveryIntegerBackExactly) {
  if (std::system("command -v jq >/dev/null") != 0) {
    GTEST_SKIP() << "needs jq (scripts/install-deps test installs it)";
  }
  // 9007199254740991. Beyond 2^53 doubles no longer hold every integer: 2^53 + 1 rounds to 2^53.
  constexpr std::int64_t kSafe = (std::int64_t{1} << 53) - 1;
  struct Case {
    Value value;
    const char* token;  // as the line holds it
  };
  const Case cases[] = {
      {0, "0"},
      {-1, "-1"},
      {std::int64_t{kSafe}, "9007199254740991"},
      {std::int64_t{-kSafe}, "-9007199254740991"},
      {std::int64_t{kSafe + 1}, R"("9007199254740992")"},
      {std::int64_t{-kSafe - 1}, R"("-9007199254740992")"},
      {std::int64_t{kSafe + 2}, R"("9007199254740993")"},
      {INT64_MAX, R"("9223372036854775807")"},
      {INT64_MIN, R"("-9223372036854775808")"},
      {std::uint64_t{kSafe}, "9007199254740991"},
      {std::uint64_t{kSafe + 1}, R"("9007199254740992")"},
      {UINT64_MAX, R"("18446744073709551615")"},
      {INT32_MIN, "-2147483648"},
      {UINT32_MAX, "4294967295"},
      {std::int8_t{-128}, "-128"},
      {std::uint16_t{65535}, "65535"},
  };
  // Without the timestamp the whole line is fixed and no time zone has to be set.
  const auto formatter = jsonFormatter({.disableTimestamp = true});
  std::string input;
  for (const Case& c : cases) {
    Entry e;
    e.level = Level::Info;
    e.message = "n";
    const Field field[] = {{"v", c.value}};
    e.fields = field;
    std::string line;
    ASSERT_FALSE(formatter->format(e, Target{}, line));
    // The token is compared with its quotes, so a change between number and string shows here; the
    // jq check below cannot see it.
    EXPECT_EQ(line, std::string(R"({"level":"info","msg":"n","v":)") + c.token + "}\n");
    input += line;
  }
  // tostring leaves a string as it is and turns a number into its text, so both forms arrive as
  // bare digits, one per line in case order.
  const std::string out = runReader(R"(jq -r '.v | tostring')", input);
  std::istringstream read(out);
  for (const Case& c : cases) {
    std::string got;
    ASSERT_TRUE(std::getline(read, got));
    std::string digits = c.token;
    if (digits.front() == '"') digits = digits.substr(1, digits.size() - 2);
    EXPECT_EQ(got, digits) << "jq read " << c.token << " as " << got;
  }
}

// Through a logger, the line is one write of one line.
TEST(JsonFormatterLogger, WritesOneObjectPerLine) {
  ScopedTimeZone tz("UTC");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    Logger logger(Settings{.output = fdOutput(p[1]), .formatter = jsonFormatter()});
    logger.info({{"port", 8080}}, "listening on {}", "host");
    // The line feed inside the message must come out escaped; a raw one would split this entry in
    // two.
    logger.log(Level::Error, "two\nlines");
  }
  // read() returns 0 only once no write end is open; otherwise the loop below would block after
  // the last line.
  close(p[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  const auto lines = platform::testing::splitLines(got);
  ASSERT_EQ(lines.size(), 2u);
  // Matched from the level on, because the time comes from the real clock.
  EXPECT_NE(lines[0].find(R"("level":"info","msg":"listening on host","port":8080})"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("level":"error","msg":"two\nlines"})"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace platform::structlog
