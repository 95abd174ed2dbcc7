// Fuzzes the text formatter's plain line: an entry whose message is the input, with two fields
// whose values are pieces of it and whose keys are fixed names or other pieces of it, sometimes
// with a caller whose function and file are pieces of it too, is formatted for an output without
// a descriptor, and the line is read back by a strict reader of the quoting rules below. Each key
// and value must come back byte for byte, be quoted exactly when the rule says so, and be written
// in the one form the rule allows; the line must be one line.
//
// The rule for values: a value is bare iff it is non-empty and every byte is one of a-z A-Z 0-9
// - . _ / @ ^ + (the empty value is bare too: nothing after "="). Keys: the same, except that the
// empty key is quoted (""); a key is followed by "=". Inside quotes: \" \\ \a \b \f \n \r \t \v;
// \xNN in lower-case hex for other bytes below 0x20 and for each byte of invalid UTF-8; \uNNNN,
// or \UNNNNNNNN above U+FFFF, for other non-printable characters (DEL included); printable
// characters as they are. Nothing else: an unescaped quote, backslash or control byte inside the
// quotes, an escape of a byte that has a shorter form, or anything after the closing quote but a
// space and the next pair or the final line feed, is a failure.
//
// The same entry on a coloured line (a terminal) must hold nothing a terminal acts on but its own
// colour sequences: no C0 control but tab, no DEL, no C1 control (U+0080 to U+009F) from the
// message, its fields or its caller, and one line feed, at the end.
//
// The input's first byte picks the level and the two field keys (a fixed name, or a piece of the
// input when the name picked is "<input>"), its second where the input is cut into the two field
// values, its third the length of the key pieces and whether the entry has a caller.

#include <panel-platform/structlog/structlog.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace structlog = platform::structlog;

bool isBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

bool wantsQuotes(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (!isBare(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Letters, marks, numbers, punctuation and symbols, and the space.
bool isPrintable(char32_t c) {
  if (c == 0x20) return true;
  const utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

int hexDigit(char c, bool upperAllowed) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (upperAllowed && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A strict reader of one line. Each read* advances pos_ past what it read, or records why the
// line is wrong; once wrong, the line stays wrong.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : line_(line) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  bool atEnd() const { return pos_ == line_.size(); }

  // Exactly `text` next.
  void expect(std::string_view text) {
    if (!ok()) return;
    if (line_.substr(pos_, text.size()) != text) {
      return wrong("expected " + fuzz::printable(text) + " at byte " + std::to_string(pos_));
    }
    pos_ += text.size();
  }

  bool next(std::string_view text) const { return ok() && line_.substr(pos_, text.size()) == text; }

  // "YYYY-MM-DDTHH:MM:SS" and then "Z" or "+HH:MM" / "-HH:MM", in quotes.
  void readTime() {
    expect("\"");
    if (!ok()) return;
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
    for (char s : kShape) {
      if (pos_ >= line_.size()) return wrong("time cut short");
      const char c = line_[pos_++];
      if (s == 'd' ? (c < '0' || c > '9') : c != s) return wrong("time is not RFC 3339");
    }
    if (next("Z")) {
      ++pos_;
    } else if (next("+") || next("-")) {
      ++pos_;
      for (char s : std::string_view("dd:dd")) {
        if (pos_ >= line_.size()) return wrong("time offset cut short");
        const char c = line_[pos_++];
        if (s == 'd' ? (c < '0' || c > '9') : c != s) return wrong("time offset malformed");
      }
    } else {
      return wrong("time has no zone");
    }
    expect("\"");
  }

  // One key, bare or quoted; `quoted` tells which. It must be followed by "=" (consumed).
  std::string readKey(bool& quoted) {
    std::string out = readToken(quoted);
    if (ok() && !next("=")) wrong("key not followed by \"=\", at byte " + std::to_string(pos_));
    expect("=");
    return out;
  }

  // One value, bare or quoted; `quoted` tells which. The value must be followed by a space or
  // the line feed (not consumed).
  std::string readValue(bool& quoted) {
    std::string out = readToken(quoted);
    if (ok() && !next(" ") && !next("\n")) {
      wrong("value not followed by a space or the line feed, at byte " + std::to_string(pos_));
    }
    return out;
  }

 private:
  // A key or a value: quoted (and unescaped), or a run of bare characters.
  std::string readToken(bool& quoted) {
    std::string out;
    quoted = next("\"");
    if (quoted) {
      readQuoted(out);
    } else {
      while (pos_ < line_.size() && isBare(static_cast<unsigned char>(line_[pos_]))) {
        out.push_back(line_[pos_++]);
      }
    }
    return out;
  }

  void wrong(std::string why) {
    if (ok()) error_ = std::move(why);
  }

  void readQuoted(std::string& out) {
    ++pos_;  // the opening quote
    // Where, in `out`, a byte came from \xNN with NN >= 0x80: those must be exactly the bytes
    // that start no valid UTF-8 sequence.
    std::vector<std::size_t> escapedHigh;
    for (;;) {
      if (pos_ >= line_.size()) return wrong("no closing quote");
      const auto c = static_cast<unsigned char>(line_[pos_]);
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c == '\\') {
        readEscape(out, escapedHigh);
        if (!ok()) return;
        continue;
      }
      if (c < 0x20) return wrong("raw control byte inside quotes at byte " + std::to_string(pos_));
      const fuzz::Utf8Char ch = fuzz::decodeUtf8(line_, pos_);
      if (ch.length == 0)
        return wrong("raw invalid UTF-8 inside quotes at byte " + std::to_string(pos_));
      if (!isPrintable(ch.value)) {
        return wrong("raw non-printable character inside quotes at byte " + std::to_string(pos_));
      }
      out.append(line_.substr(pos_, ch.length));
      pos_ += ch.length;
    }
    std::vector<std::size_t> invalid;
    for (std::size_t i = 0; i < out.size();) {
      const fuzz::Utf8Char ch = fuzz::decodeUtf8(out, i);
      if (ch.length == 0) invalid.push_back(i);
      i += ch.length == 0 ? 1 : ch.length;
    }
    if (invalid != escapedHigh) {
      wrong("\\x escapes of bytes >= 0x80 do not match the invalid UTF-8 bytes");
    }
  }

  void readEscape(std::string& out, std::vector<std::size_t>& escapedHigh) {
    if (pos_ + 1 >= line_.size()) return wrong("backslash at the end");
    const char e = line_[pos_ + 1];
    const std::size_t at = pos_;
    pos_ += 2;
    static constexpr std::string_view kNamed = "\"\"\\\\a\ab\bf\fn\nr\rt\tv\v";  // escape, byte
    for (std::size_t k = 0; k < kNamed.size(); k += 2) {
      if (kNamed[k] == e) {
        out.push_back(kNamed[k + 1]);
        return;
      }
    }
    switch (e) {
      case 'x': {
        const std::uint32_t v = readHex(2, false);
        if (!ok()) return;
        if (v < 0x20) {
          if (v >= 0x07 && v <= 0x0D) return wrong("\\x for a byte with a named escape");
        } else if (v < 0x80) {
          return wrong("\\x for a printable byte or DEL at byte " + std::to_string(at));
        } else {
          escapedHigh.push_back(out.size());
        }
        out.push_back(static_cast<char>(v));
        return;
      }
      case 'u':
      case 'U': {
        const std::uint32_t v = readHex(e == 'u' ? 4 : 8, true);
        if (!ok()) return;
        if (v < 0x20) return wrong("\\u for a byte below 0x20");
        if (e == 'U' && v <= 0xFFFF) return wrong("\\U for a character that fits \\u");
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return wrong("\\u of a non-character");
        if (isPrintable(v))
          return wrong("\\u for a printable character at byte " + std::to_string(at));
        fuzz::appendUtf8(out, v);
        return;
      }
      default:
        return wrong("unknown escape at byte " + std::to_string(at));
    }
  }

  std::uint32_t readHex(int digits, bool upperAllowed) {
    std::uint32_t v = 0;
    for (int k = 0; k < digits; ++k) {
      if (pos_ >= line_.size()) {
        wrong("hex escape cut short");
        return 0;
      }
      const int d = hexDigit(line_[pos_++], upperAllowed);
      if (d < 0) {
        wrong("bad hex digit in an escape");
        return 0;
      }
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
  }

  std::string_view line_;
  std::size_t pos_ = 0;
  std::string error_;
};

// "<input>" stands for a key cut from the input.
constexpr std::string_view kFromInput = "<input>";
constexpr std::array<std::string_view, 8> kKeys = {"data", "msg",  "time",         "level",
                                                   "func", "file", "k-1.x/y@z^+_", kFromInput};
constexpr std::array<structlog::Level, 4> kLevels = {
    structlog::Level::Error, structlog::Level::Warning, structlog::Level::Info,
    structlog::Level::Debug};
constexpr std::array<std::string_view, 4> kLevelNames = {"error", "warning", "info", "debug"};

// The key a field is written under: the entry's own keys are taken, so such fields move aside.
std::string writtenKey(std::string_view key, bool withCaller) {
  if (key == "time" || key == "level" || key == "msg" ||
      (withCaller && (key == "func" || key == "file"))) {
    return "fields." + std::string(key);
  }
  return std::string(key);
}

bool keyWantsQuotes(std::string_view k) {
  return k.empty() || wantsQuotes(k);
}

structlog::Formatter& formatter() {
  static auto* const f = new std::shared_ptr<structlog::Formatter>(structlog::textFormatter());
  return **f;
}

structlog::Formatter& colouredFormatter() {
  static auto* const f = new std::shared_ptr<structlog::Formatter>(structlog::textFormatter());
  return **f;
}

// The coloured line holds no terminal control after its head (the colour, the short name and
// the reset) but the line feed that ends it.
void checkColoured(std::string_view line, std::string_view input) {
  const std::string_view reset = "\x1b[0m";
  const std::size_t head = line.find(reset);
  if (line.substr(0, 2) != "\x1b[" || head == std::string_view::npos || head > 10) {
    fuzz::fail("coloured line without its head", input, line, "");
  }
  if (line.empty() || line.back() != '\n') fuzz::fail("coloured line without its line feed", input);
  const std::string_view body = line.substr(head + reset.size(), line.size() - head - 5);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    const bool c1 = c == 0xC2 && i + 1 < body.size() &&
                    static_cast<unsigned char>(body[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(body[i + 1]) <= 0x9F;
    if ((c < 0x20 && c != '\t') || c == 0x7F || c1) {
      fuzz::fail("terminal control on a coloured line at byte " + std::to_string(i), input, line,
                 "");
    }
  }
}

// Reads one "key=value" pair (the space before it already taken) and checks the key and the value
// against what was logged.
void checkPair(LineReader& reader, std::string_view key, std::string_view want,
               std::string_view input, std::string_view line) {
  bool keyQuoted = false;
  const std::string gotKey = reader.readKey(keyQuoted);
  if (!reader.ok()) fuzz::fail("unreadable key: " + reader.error(), input, line, key);
  if (gotKey != key) fuzz::fail("key does not read back", input, gotKey, key);
  if (keyQuoted != keyWantsQuotes(key)) {
    fuzz::fail(keyQuoted ? "key quoted but needs no quotes" : "key needs quotes", input, line, key);
  }
  bool quoted = false;
  const std::string got = reader.readValue(quoted);
  if (!reader.ok()) fuzz::fail("unreadable line: " + reader.error(), input, line, want);
  if (got != want) fuzz::fail(fuzz::printable(key) + " does not read back", input, got, want);
  if (quoted != wantsQuotes(want)) {
    fuzz::fail(fuzz::printable(key) + (quoted ? " quoted but needs no quotes" : " needs quotes"),
               input, line, want);
  }
}

// A piece of the input as a C string: up to its first NUL byte.
std::string cString(std::string_view piece) {
  return std::string(piece.substr(0, piece.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const unsigned pick = size > 0 ? data[0] : 0;
  const std::size_t cut = size > 1 ? data[1] % (size + 1) : 0;
  const unsigned third = size > 2 ? data[2] : 0;
  const std::size_t keyLength = third & 0x1F;
  const bool withCaller = (third & 0x20) != 0;

  // Keys from the input: pieces that start at the cut and at the input's start.
  const std::string_view key1 =
      kKeys[pick & 7] == kFromInput ? input.substr(cut, keyLength) : kKeys[pick & 7];
  const std::string_view key2 = kKeys[(pick >> 3) & 7] == kFromInput
                                    ? input.substr(size > 3 ? 3 : size, keyLength)
                                    : kKeys[(pick >> 3) & 7];

  structlog::Entry entry;
  entry.time = structlog::Time(std::chrono::seconds(1766239387));
  entry.level = kLevels[pick >> 6];
  entry.message = input;
  const std::vector<structlog::Field> fields = {{key1, input.substr(cut)},
                                                {key2, input.substr(0, cut)}};
  entry.fields = fields;
  const std::string function = cString(input.substr(0, cut));
  const std::string file = cString(input.substr(cut));
  const std::uint_least32_t callerLine = pick * 977u + third;
  if (withCaller) {
    entry.caller =
        platform::base::SourceLocation::current(file.c_str(), callerLine, function.c_str());
  }

  std::string line;
  // Not a terminal: the formatter must write plain lines.
  if (std::error_code ec = formatter().format(entry, structlog::Target{}, line)) {
    fuzz::fail("format failed: " + ec.message(), input);
  }
  if (line.find('\n') != line.size() - 1) fuzz::fail("not one line", input, line, "");

  std::string coloured;
  if (std::error_code ec =
          colouredFormatter().format(entry, structlog::Target{.knownTerminal = true}, coloured)) {
    fuzz::fail("format failed: " + ec.message(), input);
  }
  checkColoured(coloured, input);

  LineReader reader(line);
  reader.expect("time=");
  reader.readTime();
  reader.expect(" level=");
  reader.expect(kLevelNames[pick >> 6]);
  if (!reader.ok()) fuzz::fail("unreadable line: " + reader.error(), input, line, "");
  if (!entry.message.empty()) {
    reader.expect(" ");
    checkPair(reader, "msg", entry.message, input, line);
  } else if (reader.next(" msg=")) {
    fuzz::fail("msg pair written for an empty message", input, line, "");
  }
  if (withCaller) {
    reader.expect(" ");
    checkPair(reader, "func", function, input, line);
    reader.expect(" ");
    checkPair(reader, "file", file + ":" + std::to_string(callerLine), input, line);
  }

  // Sorted by written key as the line must be; repeated keys keep their order.
  std::vector<std::pair<std::string, std::string>> written;
  for (const structlog::Field& field : entry.fields) {
    written.emplace_back(writtenKey(field.name, withCaller), field.value.text());
  }
  std::stable_sort(written.begin(), written.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, value] : written) {
    reader.expect(" ");
    checkPair(reader, key, value, input, line);
  }
  reader.expect("\n");
  if (!reader.ok() || !reader.atEnd()) {
    fuzz::fail("line does not end after the last pair: " + reader.error(), input, line, "");
  }
  return 0;
}
