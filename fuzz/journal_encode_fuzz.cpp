// Fuzzes the journal client's entry encoder: the datagram is read back by a reader of the native
// protocol written from its description, and must give exactly PRIORITY, MESSAGE and the fields
// in the map's order, under the names fieldName documents, each a name journald keeps.
//
// The reader follows journald: lines up to "\n"; a line with "=" is NAME=value; a line without is
// NAME, then a 64-bit little-endian length, the value and "\n". An empty line ends the entry and
// starts another, and a last line without its "\n" is dropped, so either is a failure here: no
// value may add a field, end the entry or start a second one.
//
// The input is split with FuzzedDataProvider: the priority, the message, then name and value
// pairs until the input runs out (strings are cut at a backslash that does not precede another).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "journal/journal.h"
#include "journal/journal_internal.h"

namespace {

namespace journal = platform::journal;

struct Field {
  std::string name;
  std::string value;
  bool binary = false;
};

// The fields of one entry, or false with `why` set.
bool readEntry(std::string_view d, std::vector<Field>& out, std::string& why) {
  std::size_t p = 0;
  while (p < d.size()) {
    if (d[p] == '\n') {
      why = "empty line at byte " + std::to_string(p) + ": a second entry starts";
      return false;
    }
    const std::size_t nl = d.find('\n', p);
    if (nl == std::string_view::npos) {
      why = "last line has no line feed (journald drops it)";
      return false;
    }
    const std::string_view text = d.substr(p, nl - p);
    const std::size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
      out.push_back({std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)), false});
      p = nl + 1;
      continue;
    }
    std::size_t at = nl + 1;
    if (d.size() - at < 8) {
      why = "binary form without its length";
      return false;
    }
    std::uint64_t length = 0;
    for (std::size_t b = 0; b < 8; ++b) {
      length |= std::uint64_t{static_cast<unsigned char>(d[at + b])} << (8 * b);
    }
    at += 8;
    if (length >= d.size() - at) {
      why = "binary value runs past the end";
      return false;
    }
    const std::string_view value = d.substr(at, static_cast<std::size_t>(length));
    at += value.size();
    if (d[at] != '\n') {
      why = "binary value not followed by a line feed";
      return false;
    }
    out.push_back({std::string(text), std::string(value), true});
    p = at + 1;
  }
  return true;
}

// 1 to 64 of A-Z 0-9 _, not starting with a digit or "_".
bool journaldKeeps(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  if (name[0] == '_' || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The documented mapping, step by step: per character (a valid UTF-8 sequence is one, each other
// byte is one) a-z upper-cased, A-Z 0-9 _ kept, the rest "_"; one leading "_" dropped; "FIELD_"
// in front of an empty name or one starting with a digit or "_"; cut to 64.
std::string modelFieldName(std::string_view name) {
  std::string m;
  for (std::size_t i = 0; i < name.size();) {
    const fuzz::Utf8Char c = fuzz::decodeUtf8(name, i);
    i += c.length == 0 ? 1 : c.length;
    if (c.length == 1 && c.value >= 'a' && c.value <= 'z') {
      m.push_back(static_cast<char>(c.value - 'a' + 'A'));
    } else if (c.length == 1 && ((c.value >= 'A' && c.value <= 'Z') ||
                                 (c.value >= '0' && c.value <= '9') || c.value == '_')) {
      m.push_back(static_cast<char>(c.value));
    } else {
      m.push_back('_');
    }
  }
  if (!m.empty() && m[0] == '_') m.erase(0, 1);
  if (m.empty() || m[0] == '_' || (m[0] >= '0' && m[0] <= '9')) m = "FIELD_" + m;
  if (m.size() > 64) m.resize(64);
  return m;
}

std::string describe(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& f : fields) {
    out += f.name + (f.binary ? "(binary)=" : "=") + fuzz::printable(f.value) + " ";
  }
  return out;
}

journal::internal::EntryParts& reusedParts() {
  static auto* const parts = new journal::internal::EntryParts();
  return *parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzedDataProvider provider(data, size);
  const int priority = provider.ConsumeBool() ? provider.ConsumeIntegralInRange(0, 7)
                                              : provider.ConsumeIntegral<int>();
  const std::string message = provider.ConsumeRandomLengthString();
  journal::Fields fields;
  while (provider.remaining_bytes() > 0) {
    std::string name = provider.ConsumeRandomLengthString();
    std::string value = provider.ConsumeRandomLengthString();
    fields.emplace_back(std::move(name), std::move(value));
  }

  std::vector<Field> want;
  want.push_back({"PRIORITY", std::to_string(priority), false});
  want.push_back({"MESSAGE", message, message.find('\n') != std::string::npos});
  for (const auto& [name, value] : fields) {
    const std::string mapped = modelFieldName(name);
    if (journal::fieldName(name) != mapped) {
      fuzz::fail("fieldName differs from its documented mapping", name, journal::fieldName(name),
                 mapped);
    }
    std::string appended = "x";
    journal::appendFieldName(appended, name);
    if (appended != "x" + mapped) {
      fuzz::fail("appendFieldName differs from fieldName", name, appended, "x" + mapped);
    }
    if (!journaldKeeps(mapped)) fuzz::fail("journald would drop this field name", name, mapped, "");
    want.push_back({mapped, value, value.find('\n') != std::string::npos});
  }

  const std::string encoded = journal::encodeEntry(priority, message, fields);
  std::vector<Field> got;
  std::string why;
  if (!readEntry(encoded, got, why)) fuzz::fail("datagram unreadable: " + why, input, encoded, "");
  if (got.size() != want.size()) {
    fuzz::fail("datagram has " + std::to_string(got.size()) + " fields, want " +
                   std::to_string(want.size()),
               input, describe(got), describe(want));
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (got[i].name != want[i].name || got[i].value != want[i].value ||
        got[i].binary != want[i].binary) {
      fuzz::fail("field " + std::to_string(i) + " differs", input, describe({got[i]}),
                 describe({want[i]}));
    }
  }

  // The sender's own path: one EntryParts reused for every entry, as a sending thread keeps it.
  journal::internal::EntryParts& parts = reusedParts();
  parts.build(priority, message, fields);
  std::string sent;
  parts.appendTo(sent);
  const std::size_t partsSize = parts.size();
  parts.release();
  if (sent != encoded)
    fuzz::fail("reused EntryParts differs from encodeEntry", input, sent, encoded);
  if (partsSize != encoded.size()) fuzz::fail("EntryParts size is wrong", input);
  return 0;
}
