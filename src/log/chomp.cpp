#include "log/chomp.h"

#include <cxxabi.h>
#include <panel-platform/unicode/unicode.h>

#include <charconv>
#include <cstdlib>
#include <ios>

#include "log/log.h"

namespace panel::log {

std::string demangledName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && name != nullptr) ? name : type.name();
  std::free(name);
  return out;
}

std::string Loggable::typeName() const {
  switch (kind()) {
    case Kind::Text:
      return "std::string";
    case Kind::Bytes:
      return "panel::log::Bytes";
    case Kind::Int64:
      return demangledName(typeid(std::int64_t));
    case Kind::Uint64:
      return demangledName(typeid(std::uint64_t));
    case Kind::Buffer:
      return demangledName(typeid(std::stringbuf*));
    case Kind::Absent:
      return "<nil>";
    case Kind::Other:
      return std::get<Other>(value_).typeName;
  }
  return "<nil>";
}

namespace internal {

namespace {
// White_Space among ASCII: tab, line feed, vertical tab, form feed, carriage return, space.
constexpr bool isAsciiWhiteSpace(unsigned char c) noexcept {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// A printable ASCII byte other than space (0x21 to 0x7E): nothing Chomp trims, and a whole
// character at either end.
constexpr bool isAsciiGraphic(unsigned char c) noexcept {
  return static_cast<unsigned char>(c - 0x21) < 0x5E;
}

// The trim itself, out of line so that the check in perlChompView stays a few instructions.
[[gnu::noinline]] std::string_view trimEnds(std::string_view s) noexcept {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && s[b] == '\0') ++b;
  while (e > b && s[e - 1] == '\0') --e;
  while (b < e && s[b] == '\n') ++b;
  while (e > b && s[e - 1] == '\n') --e;
  // An ASCII byte is a whole character at either end (no UTF-8 sequence starts or ends with
  // one), so only a byte of 0x80 and above needs decoding; the usual text has none at its ends.
  while (b < e) {
    const auto c = static_cast<unsigned char>(s[b]);
    if (c < 0x80) {
      if (!isAsciiWhiteSpace(c)) break;
      ++b;
      continue;
    }
    char32_t cp;
    const std::size_t n = platform::unicode::decodeUtf8(s.substr(b, e - b), cp);
    if (n == 0 || !platform::unicode::isWhiteSpace(cp)) break;
    b += n;
  }
  while (e > b) {
    const auto c = static_cast<unsigned char>(s[e - 1]);
    if (c < 0x80) {
      if (!isAsciiWhiteSpace(c)) break;
      --e;
      continue;
    }
    char32_t cp;
    const std::size_t n = platform::unicode::decodeLastUtf8(s.substr(b, e - b), cp);
    if (n == 0 || !platform::unicode::isWhiteSpace(cp)) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

}  // namespace

std::string_view perlChompView(std::string_view s) noexcept {
  // The usual message starts and ends with a visible ASCII character: nothing to trim.
  if (!s.empty() && isAsciiGraphic(static_cast<unsigned char>(s.front())) &&
      isAsciiGraphic(static_cast<unsigned char>(s.back())))
    return s;
  return trimEnds(s);
}

namespace {

// The unread part of a string buffer: from its get position to its end. Neither moves.
std::string_view unread(std::stringbuf& buf) {
  const std::string_view all = buf.view();
  const auto pos = buf.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  // A buffer that cannot be read from (opened for output only) has read nothing yet.
  const std::streamoff off = pos == std::streampos(std::streamoff(-1)) ? 0 : std::streamoff(pos);
  return off >= 0 && static_cast<std::size_t>(off) <= all.size()
             ? all.substr(static_cast<std::size_t>(off))
             : std::string_view();
}

template <class Int>
void appendDecimal(std::string& out, Int v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace

bool appendRawText(std::string& out, const Loggable& value) {
  switch (value.kind()) {
    case Loggable::Kind::Text:
      out += value.text();
      return true;
    case Loggable::Kind::Bytes:
      out += value.bytes();
      return true;
    case Loggable::Kind::Int64:
      appendDecimal(out, value.int64());
      return true;
    case Loggable::Kind::Uint64:
      appendDecimal(out, value.uint64());
      return true;
    case Loggable::Kind::Buffer:
      if (value.buffer() != nullptr) out += unread(*value.buffer());
      return true;
    case Loggable::Kind::Absent:
    case Loggable::Kind::Other:
      return false;
  }
  return false;
}

}  // namespace internal

std::string perlChomp(std::string_view s) {
  return std::string(internal::perlChompView(s));
}

std::string Chomp(const Loggable& value) {
  switch (value.kind()) {
    case Loggable::Kind::Text:
      return perlChomp(value.text());
    case Loggable::Kind::Buffer:
      if (value.buffer() == nullptr) return {};
      [[fallthrough]];
    case Loggable::Kind::Bytes:
    case Loggable::Kind::Int64:
    case Loggable::Kind::Uint64: {
      // A buffer's unread part goes through Chomp again as a text, which trims it once.
      std::string raw;
      // These kinds are all supported: the result is always true here.
      (void)internal::appendRawText(raw, value);
      return perlChomp(raw);
    }
    case Loggable::Kind::Absent:
    case Loggable::Kind::Other:
      break;
  }
  Println("log.Chomp() NEED TO MAKE CONVERTER FOR type =", value.typeName());
  Println("log.Chomp() THIS SHOULD NEVER HAPPEN");
  return {};
}

}  // namespace panel::log
