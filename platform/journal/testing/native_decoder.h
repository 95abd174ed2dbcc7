// For the journal client's tests and fuzz target: a decoder of the journal's native protocol (and
// of journalctl's export format, which uses the same field forms), written from the protocol's
// description and kept apart from the client's encoder so that each checks the other.
//
//   auto decoded = platform::journal::testing::decode(datagram);
//   ASSERT_TRUE(decoded.error.empty()) << decoded.error;
//   EXPECT_EQ(decoded.entries.at(0).at(0).name, "PRIORITY");
//
// The rules: a line holding "=" is NAME=value; any other line is a NAME followed by a 64-bit
// little-endian length, that many bytes of value and a line feed; an empty line ends an entry.
// A datagram from the client must hold one entry and no empty line (journald would start a
// second entry there): check entries.size() and emptyLines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::journal::testing {

struct Field {
  std::string name;
  std::string value;
  bool binary = false;  // sent in the binary-safe form
  bool operator==(const Field&) const = default;
};

using Entry = std::vector<Field>;

struct Decoded {
  std::vector<Entry> entries;
  std::size_t emptyLines = 0;  // entry separators seen (export output has one after each entry)
  std::string error;           // empty when the whole input was well formed
};

inline Decoded decode(std::string_view data) {
  Decoded out;
  Entry current;
  std::size_t pos = 0;
  while (pos < data.size()) {
    if (data[pos] == '\n') {  // an empty line: the entry ends
      ++out.emptyLines;
      if (!current.empty()) out.entries.push_back(std::move(current));
      current.clear();
      ++pos;
      continue;
    }
    const std::size_t nl = data.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.error = "unterminated line at byte " + std::to_string(pos);
      break;
    }
    const std::string_view line = data.substr(pos, nl - pos);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      current.push_back({std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)), false});
      pos = nl + 1;
      continue;
    }
    pos = nl + 1;
    if (data.size() - pos < 8) {
      out.error = "binary field " + std::string(line) + " has no length";
      break;
    }
    std::uint64_t length = 0;
    for (int b = 7; b >= 0; --b) {
      length = (length << 8) | static_cast<unsigned char>(data[pos + static_cast<std::size_t>(b)]);
    }
    pos += 8;
    if (length >= data.size() - pos) {  // the value and its line feed must fit
      out.error = "binary field " + std::string(line) + " is cut short";
      break;
    }
    if (data[pos + length] != '\n') {
      out.error = "binary field " + std::string(line) + " does not end with a line feed";
      break;
    }
    current.push_back({std::string(line), std::string(data.substr(pos, length)), true});
    pos += length + 1;
  }
  if (!current.empty()) out.entries.push_back(std::move(current));
  return out;
}

// The value of the first field called `name`, or nullptr.
inline const std::string* find(const Entry& entry, std::string_view name) {
  for (const Field& f : entry) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

// An entry's fields as name and value, in order of name then value: what journald keeps of an
// entry, which stores no order of fields.
inline std::vector<std::pair<std::string, std::string>> sortedFields(const Entry& entry) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& f : entry) out.emplace_back(f.name, f.value);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string le64(std::uint64_t v) {
  std::string s(8, '\0');
  for (std::size_t b = 0; b < 8; ++b) s[b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  return s;
}

}  // namespace platform::journal::testing
