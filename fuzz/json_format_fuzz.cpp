// Fuzzes the JSON formatter: an entry whose message is the input, with text fields whose names
// and values are pieces of it, typed fields made from its bytes (an integer, an unsigned
// integer, a double of any bit pattern, a float, a bool), and sometimes a caller whose function
// and file are pieces of it, is formatted, and the line is read back by a strict JSON reader
// written here from RFC 8259. The line must be one JSON object and one line; every string must
// read back as the text given with each byte of invalid UTF-8 replaced by U+FFFD; every number
// must be a JSON number that reads back as the same value (non-finite ones the strings "inf",
// "-inf", "nan"; integers outside +-(2^53 - 1) strings of their digits); names must come in order,
// renamed as fields.<name> where they clash with the entry's own.
//
// The input's first byte picks the level, the two names (a fixed name, or a piece of the input
// for "<input>") and whether there is a caller; its second where the input is cut.

#include <panel-platform/structlog/structlog.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace structlog = platform::structlog;

// What the reader finds for one member's value.
struct JsonValue {
  enum Type { String, Number, True, False } type = String;
  std::string text;  // a string's decoded UTF-8, or a number's token
};

// A strict reader of one JSON object whose values are strings, numbers and booleans.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // Reads the whole line: '{', members, '}', '\n', end.
  std::vector<std::pair<std::string, JsonValue>> readObject() {
    std::vector<std::pair<std::string, JsonValue>> members;
    expect('{');
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        std::string name = readString();
        expect(':');
        JsonValue v = readValue();
        if (!ok()) break;
        members.emplace_back(std::move(name), std::move(v));
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect('}');
        break;
      }
    }
    expect('\n');
    if (ok() && pos_ != s_.size()) fail("bytes after the line feed");
    return members;
  }

 private:
  int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
  void fail(std::string why) {
    if (error_.empty()) error_ = why + " at " + std::to_string(pos_);
    pos_ = s_.size();
  }
  void expect(char c) {
    if (peek() != static_cast<unsigned char>(c)) return fail(std::string("expected ") + c);
    ++pos_;
  }

  int hex() {
    const int c = peek();
    ++pos_;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    fail("bad hex digit");
    return 0;
  }

  std::string readString() {
    std::string out;
    expect('"');
    while (ok()) {
      const int c = peek();
      if (c < 0) {
        fail("unterminated string");
        break;
      }
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c < 0x20) {
        fail("raw control byte in a string");
        break;
      }
      if (c == '\\') {
        ++pos_;
        const int e = peek();
        ++pos_;
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            char32_t cp = 0;
            for (int k = 0; k < 4; ++k) cp = cp << 4 | static_cast<char32_t>(hex());
            if (cp >= 0xD800 && cp <= 0xDFFF) {
              fail("a surrogate escape (never written)");
              break;
            }
            fuzz::appendUtf8(out, cp);
            break;
          }
          default:
            fail("unknown escape");
        }
        continue;
      }
      if (c >= 0x80) {
        const fuzz::Utf8Char ch = fuzz::decodeUtf8(s_, pos_);
        if (ch.length == 0) {
          fail("invalid UTF-8 in a string");
          break;
        }
        out.append(s_.substr(pos_, ch.length));
        pos_ += ch.length;
        continue;
      }
      out.push_back(static_cast<char>(c));
      ++pos_;
    }
    return out;
  }

  static bool digit(int c) { return c >= '0' && c <= '9'; }

  JsonValue readValue() {
    const int c = peek();
    if (c == '"') return {JsonValue::String, readString()};
    if (s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return {JsonValue::True, "true"};
    }
    if (s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return {JsonValue::False, "false"};
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (digit(peek())) {
      while (digit(peek())) ++pos_;
    } else {
      fail("not a value");
      return {};
    }
    if (peek() == '.') {
      ++pos_;
      if (!digit(peek())) fail("no digit after the point");
      while (digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!digit(peek())) fail("no digit in the exponent");
      while (digit(peek())) ++pos_;
    }
    return {JsonValue::Number, std::string(s_.substr(start, pos_ - start))};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::string error_;
};

// The text a strict reader gets back: each byte of invalid UTF-8 replaced by U+FFFD.
std::string replaced(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size();) {
    const fuzz::Utf8Char c = fuzz::decodeUtf8(v, i);
    if (c.length == 0) {
      out.append("\xef\xbf\xbd");
      ++i;
    } else {
      out.append(v.substr(i, c.length));
      i += c.length;
    }
  }
  return out;
}

constexpr std::string_view kFromInput = "<input>";
constexpr std::array<std::string_view, 8> kNames = {"data", "msg",  "time",   "level",
                                                    "func", "file", "fields", kFromInput};
constexpr structlog::Level kLevels[4] = {structlog::Level::Error, structlog::Level::Warning,
                                         structlog::Level::Info, structlog::Level::Debug};
constexpr std::string_view kLevelNames[4] = {"error", "warning", "info", "debug"};

std::string writtenName(std::string_view name, bool withCaller) {
  const bool clash = name == "time" || name == "level" || name == "msg" ||
                     (withCaller && (name == "func" || name == "file"));
  return clash ? "fields." + std::string(name) : std::string(name);
}

template <class T>
T load(std::string_view input, std::size_t at) {
  T v{};
  unsigned char bytes[sizeof(T)] = {};
  for (std::size_t k = 0; k < sizeof(T) && at + k < input.size(); ++k) {
    bytes[k] = static_cast<unsigned char>(input[at + k]);
  }
  std::memcpy(&v, bytes, sizeof(T));
  return v;
}

structlog::Formatter& formatter() {
  static const std::shared_ptr<structlog::Formatter> f = structlog::jsonFormatter();
  return *f;
}

// A number as written must read back as the value given.
template <class T>
void checkNumber(const JsonValue& got, T want, std::string_view what, std::string_view input,
                 std::string_view line) {
  if (std::isfinite(want)) {
    if (got.type != JsonValue::Number) fuzz::fail(std::string(what) + ": not a number", input);
    // Read back in the value's own type: a float's shortest text is the float's, not a double's.
    const T back = std::is_same_v<T, float>
                       ? static_cast<T>(std::strtof(got.text.c_str(), nullptr))
                       : static_cast<T>(std::strtod(got.text.c_str(), nullptr));
    if (back != want && !(back == 0 && want == 0)) {
      fuzz::fail(std::string(what) + ": reads back as another number", input, line, got.text);
    }
    if (std::signbit(back) != std::signbit(want)) {
      fuzz::fail(std::string(what) + ": sign lost", input, line, got.text);
    }
  } else {
    const std::string text =
        std::isnan(want) ? (std::signbit(want) ? "-nan" : "nan") : (want < 0 ? "-inf" : "inf");
    if (got.type != JsonValue::String || got.text != text) {
      fuzz::fail(std::string(what) + ": a non-finite number not as its text", input, line, text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned pick = size > 0 ? data[0] : 0;
  const std::size_t cut = size > 1 ? data[1] % (size + 1) : 0;
  const bool withCaller = (pick & 0x40) != 0;
  const std::string_view name1 =
      kNames[pick & 7] == kFromInput ? input.substr(cut, 12) : kNames[pick & 7];
  const std::string_view name2 =
      kNames[(pick >> 3) & 7] == kFromInput ? input.substr(0, cut) : kNames[(pick >> 3) & 7];
  const auto i64 = load<std::int64_t>(input, 2);
  const auto u64 = load<std::uint64_t>(input, 3);
  const auto d = load<double>(input, 4);
  const auto f = load<float>(input, 5);
  const bool b = (pick & 0x80) != 0;

  const std::vector<structlog::Field> fields = {{name1, input.substr(cut)},
                                                {name2, input.substr(0, cut)},
                                                {"i", i64},
                                                {"u", u64},
                                                {"d", d},
                                                {"f", f},
                                                {"b", b}};
  structlog::Entry entry;
  entry.time = structlog::Time(std::chrono::seconds(1766239387));
  entry.level = kLevels[(pick >> 4) & 3];
  entry.message = input;
  entry.fields = fields;
  const std::string function(input.substr(0, cut).substr(0, input.substr(0, cut).find('\0')));
  const std::string file(input.substr(cut).substr(0, input.substr(cut).find('\0')));
  if (withCaller) {
    entry.caller = platform::base::SourceLocation::current(file.c_str(), pick, function.c_str());
  }

  std::string line;
  if (std::error_code ec = formatter().format(entry, structlog::Target{}, line)) {
    fuzz::fail("format failed: " + ec.message(), input);
  }
  Reader reader(line);
  const auto members = reader.readObject();
  if (!reader.ok())
    fuzz::fail("not one JSON object on one line: " + reader.error(), input, line, "");

  std::vector<std::pair<std::string, std::string>> texts = {
      {"time", ""}, {"level", std::string(kLevelNames[(pick >> 4) & 3])}, {"msg", replaced(input)}};
  if (withCaller) {
    texts.emplace_back("func", replaced(function));
    texts.emplace_back("file", replaced(file) + ":" + std::to_string(pick));
  }
  texts.emplace_back(replaced(writtenName(name1, withCaller)), replaced(input.substr(cut)));
  texts.emplace_back(replaced(writtenName(name2, withCaller)), replaced(input.substr(0, cut)));
  const std::size_t typedAt = texts.size();
  if (members.size() != typedAt + 5) fuzz::fail("wrong number of members", input, line, "");
  for (std::size_t i = 0; i < typedAt; ++i) {
    if (members[i].first != texts[i].first) {
      fuzz::fail("member name", input, members[i].first, texts[i].first);
    }
    if (members[i].second.type != JsonValue::String) fuzz::fail("not a string", input, line, "");
    if (i == 0) continue;  // the time: any text
    if (members[i].second.text != texts[i].second) {
      fuzz::fail(texts[i].first + " does not read back", input, members[i].second.text,
                 texts[i].second);
    }
  }
  const auto& m = members;
  // Integers within +-(2^53 - 1) are numbers, the others strings of the same digits.
  constexpr std::uint64_t kSafe = (std::uint64_t{1} << 53) - 1;
  const bool i64Number =
      i64 >= -static_cast<std::int64_t>(kSafe) && i64 <= static_cast<std::int64_t>(kSafe);
  if (m[typedAt].first != "i" ||
      m[typedAt].second.type != (i64Number ? JsonValue::Number : JsonValue::String) ||
      m[typedAt].second.text != std::to_string(i64)) {
    fuzz::fail("integer", input, line, std::to_string(i64));
  }
  if (m[typedAt + 1].first != "u" ||
      m[typedAt + 1].second.type != (u64 <= kSafe ? JsonValue::Number : JsonValue::String) ||
      m[typedAt + 1].second.text != std::to_string(u64)) {
    fuzz::fail("unsigned integer", input, line, std::to_string(u64));
  }
  checkNumber(m[typedAt + 2].second, d, "double", input, line);
  checkNumber(m[typedAt + 3].second, f, "float", input, line);
  if (m[typedAt + 4].second.type != (b ? JsonValue::True : JsonValue::False)) {
    fuzz::fail("bool", input, line, "");
  }
  return 0;
}
