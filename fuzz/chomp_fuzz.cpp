// Fuzzes perlChomp against a plain model of its three steps, and Chomp on the same bytes as a
// text, as a byte sequence and as a string buffer's unread part.
//
// The model works on whole units rather than cleverly from both ends: it cuts the text into
// characters first (each byte that starts no valid UTF-8 sequence is a unit of its own, and never
// white space), then drops white-space units from the front and the back.

#include <cstddef>
#include <cstdint>
#include <ios>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "log/chomp.h"

namespace {

bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Removes the run of `b` at each end of `s`.
std::string trimRuns(const std::string& s, char b) {
  const std::size_t first = s.find_first_not_of(b);
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(b);
  return s.substr(first, last - first + 1);
}

std::string modelChomp(std::string_view input) {
  const std::string s = trimRuns(trimRuns(std::string(input), '\0'), '\n');

  struct Unit {
    std::size_t begin;
    std::size_t end;
    bool space;
  };
  std::vector<Unit> units;
  for (std::size_t i = 0; i < s.size();) {
    const fuzz::Utf8Char c = fuzz::decodeUtf8(s, i);
    const std::size_t length = c.length == 0 ? 1 : c.length;
    units.push_back({i, i + length, c.length != 0 && isWhiteSpace(c.value)});
    i += length;
  }
  std::size_t first = 0;
  std::size_t last = units.size();
  while (first < last && units[first].space) ++first;
  while (last > first && units[last - 1].space) --last;
  if (first == last) return {};
  return s.substr(units[first].begin, units[last - 1].end - units[first].begin);
}

// Bytes a buffer has already handed out before Chomp looks at it; they must not count.
constexpr std::string_view kConsumed(" \n\0x", 4);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string want = modelChomp(input);

  const std::string got = panel::log::perlChomp(input);
  if (got != want) fuzz::fail("perlChomp differs from the model", input, got, want);
  if (panel::log::internal::perlChompView(input) != want) {
    fuzz::fail("perlChompView differs from the model", input,
               panel::log::internal::perlChompView(input), want);
  }

  // A text straight (std::string and std::string_view) and as a Loggable.
  const std::string asString = panel::log::Chomp(std::string(input));
  if (asString != want) fuzz::fail("Chomp of a std::string", input, asString, want);
  const std::string asView = panel::log::Chomp(input);
  if (asView != want) fuzz::fail("Chomp of a std::string_view", input, asView, want);
  const std::string asText = panel::log::Chomp(panel::log::Loggable(std::string(input)));
  if (asText != want) fuzz::fail("Chomp of a text Loggable", input, asText, want);

  const std::string asBytes = panel::log::Chomp(panel::log::Bytes{std::string(input)});
  if (asBytes != want) fuzz::fail("Chomp of a byte sequence", input, asBytes, want);

  std::string all(kConsumed);
  all.append(input);
  std::stringbuf buffer(all, std::ios_base::in | std::ios_base::out);
  std::string skipped(kConsumed.size(), '?');
  buffer.sgetn(skipped.data(), static_cast<std::streamsize>(skipped.size()));
  std::stringbuf* const pointer = &buffer;
  const std::string asBuffer = panel::log::Chomp(pointer);
  if (asBuffer != want) fuzz::fail("Chomp of a buffer's unread part", input, asBuffer, want);
  // Read without consuming: what was unread is still there, in full.
  std::string rest(input.size() + 1, '?');
  rest.resize(static_cast<std::size_t>(
      buffer.sgetn(rest.data(), static_cast<std::streamsize>(rest.size()))));
  if (rest != input) fuzz::fail("Chomp consumed the buffer", input, rest, input);
  return 0;
}
