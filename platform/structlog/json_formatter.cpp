// The JSON formatter: one JSON object per line.

#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/local_stamps.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/base/thread_cache.h>
#include <panel-platform/structlog/escape.h>
#include <panel-platform/structlog/formatting.h>
#include <panel-platform/structlog/structlog.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

namespace platform::structlog {

using namespace std::string_view_literals;
namespace {

void appendJsonEscaped(std::string& out, std::string_view v) {
  internal::appendEscaped<internal::EscapeRules::Json>(out, v);
}

void appendJsonString(std::string& out, std::string_view v) {
  out.push_back('"');
  appendJsonEscaped(out, v);
  out.push_back('"');
}

// The text of a value formatted by fmt, built before it is escaped.
struct FormattedJsonText {
  std::string text;
};

// The largest integer below which every integer is a double: 2^53 - 1 (JSON's "safe" range).
constexpr std::uint64_t kMaxExactInteger = (std::uint64_t{1} << 53) - 1;

// Whether integer `v` lies within +-(2^53 - 1), where a double holds every integer exactly.
bool exactInDouble(const Value& v) noexcept {
  if (v.kind() == Value::Kind::Uint) return v.asUint() <= kMaxExactInteger;
  const std::int64_t i = v.asInt();
  return i >= -static_cast<std::int64_t>(kMaxExactInteger) &&
         i <= static_cast<std::int64_t>(kMaxExactInteger);
}

// A number's text as a JSON string: for the values no JSON number reads back as they are.
void appendQuotedNumber(std::string& out, const Value& v) {
  char buf[internal::kNumberTextBytes + 2];
  char* p = buf;
  *p++ = '"';
  p = internal::numberText(v, p);
  *p++ = '"';
  out.append(buf, p);
}

void appendJsonValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text:
      appendJsonString(out, v.asText());
      return;
    case Value::Kind::ErrorCode:
      appendJsonString(out, v.asErrorCode().message());
      return;
    case Value::Kind::Formatted: {
      base::ThreadCache<FormattedJsonText>::Lease scratch;
      std::string& text = scratch->text;
      text.clear();
      v.appendText(text);
      appendJsonString(out, text);
      base::releaseIfLarge(text);
      return;
    }
    case Value::Kind::Int:
    case Value::Kind::Uint:
      if (!exactInDouble(v)) {
        // Past 2^53 a reader that holds numbers as doubles (JavaScript, jq 1.6, most) would read
        // another integer: the digits go as a string, which every reader keeps exactly.
        appendQuotedNumber(out, v);
        return;
      }
      break;
    case Value::Kind::Bool:
      break;
    case Value::Kind::Double:
    case Value::Kind::Float:
      if (!internal::isFinite(v)) {
        // "inf", "-inf", "nan": no JSON number, so their text as a string.
        appendQuotedNumber(out, v);
        return;
      }
      break;
  }
  // Decimal integers, the shortest round-trip form of finite floating point ("1e+21", "-0.5"),
  // true and false: each is already a JSON token.
  char buf[internal::kNumberTextBytes];
  out.append(buf, internal::numberText(v, buf));
}

class JsonFormatter final : public Formatter {
 public:
  explicit JsonFormatter(JsonFormatterOptions options) : options_(options) {}

  std::error_code format(const Entry& entry, const Target&, std::string& line) override {
    try {
      line.reserve(line.size() + 96 + entry.message.size());
      char head[16 + base::kRfc3339StampBytes + 32];
      char* p = head;
      *p++ = '{';
      if (!options_.disableTimestamp) {
        p = put(p, "\"time\":\""sv);
        p += stamps_.rfc3339(internal::stampSecond(entry.time), p);
        p = put(p, "\","sv);
      }
      p = put(p, "\"level\":\""sv);
      p = put(p, levelName(entry.level));
      p = put(p, "\",\"msg\":"sv);
      line.append(head, static_cast<std::size_t>(p - head));
      appendJsonString(line, entry.message);
      if (entry.caller) {
        const base::SourceLocation& where = *entry.caller;
        line.append(",\"func\":"sv);
        appendJsonString(line, where.function_name());
        line.append(",\"file\":\""sv);
        appendJsonEscaped(line, where.file_name());
        char digits[16];
        digits[0] = ':';
        const auto res = std::to_chars(digits + 1, digits + sizeof digits, where.line());
        line.append(digits, res.ptr);
        line.push_back('"');
      }
      internal::forEachField(entry, false,
                             [&](std::string_view prefix, std::string_view name, const Value& v) {
                               line.append(",\""sv);
                               line.append(prefix);
                               appendJsonEscaped(line, name);
                               line.append("\":"sv);
                               appendJsonValue(line, v);
                             });
      line.append("}\n"sv);
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    } catch (...) {
      return std::make_error_code(std::errc::invalid_argument);  // a value's fmt::formatter threw
    }
    return {};
  }

 private:
  static char* put(char* p, std::string_view piece) noexcept {
    std::memcpy(p, piece.data(), piece.size());
    return p + piece.size();
  }

  const JsonFormatterOptions options_;
  const base::LocalStamps stamps_;
};

}  // namespace

std::shared_ptr<Formatter> jsonFormatter(JsonFormatterOptions options) {
  return std::make_shared<JsonFormatter>(options);
}

}  // namespace platform::structlog
