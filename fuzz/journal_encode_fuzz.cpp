// Fuzzes the journal client's entry encoder: the datagram is read back by the tests' decoder of
// the native protocol (written from its description, apart from the encoder), and must give
// exactly PRIORITY, MESSAGE, the caller's CODE_FILE, CODE_LINE and CODE_FUNC when there is one,
// the fields in the list's order, under the names fieldName documents, each a name journald
// keeps and none a second PRIORITY, MESSAGE or CODE_ field, and, for an identified client,
// SYSLOG_IDENTIFIER and the call site's CODE_ fields that the entry does not have itself.
//
// The decoder follows journald: lines up to "\n"; a line with "=" is NAME=value; a line without is
// NAME, then a 64-bit little-endian length, the value and "\n". An empty line ends the entry and
// starts another, and a last line without its "\n" is dropped, so either is a failure here: no
// value may add a field, end the entry or start a second one.
//
// The input is split with FuzzedDataProvider: the priority, whether the entry has a caller,
// whether the client is identified and its identifier, the message, whether the message is made
// large (one input in eight: repeated past the size from which the file form lays the entry out
// for a fast copy) and the page offset of its bytes, then name and value pairs until the input
// runs out (strings are cut at a backslash that does not precede another). A large entry is also
// laid out for the file form, which must keep every field and value, in any order.

#include <fuzzer/FuzzedDataProvider.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_internal.h>
#include <panel-platform/journal/testing/native_decoder.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace journal = platform::journal;

using journal::testing::Field;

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
// byte is one) a-z upper-cased, A-Z 0-9 _ kept, the rest "_"; one leading "_" dropped; cut to 64;
// "FIELD_" in front of an empty name, one starting with a digit or "_", or one the client writes
// itself (PRIORITY, MESSAGE; CODE_FILE, CODE_LINE, CODE_FUNC with a caller), and cut to 64 again.
std::string modelFieldName(std::string_view name, bool withCaller) {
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
  if (m.size() > 64) m.resize(64);
  const bool reserved = m == "PRIORITY" || m == "MESSAGE" ||
                        (withCaller && (m == "CODE_FILE" || m == "CODE_LINE" || m == "CODE_FUNC"));
  if (m.empty() || m[0] == '_' || (m[0] >= '0' && m[0] <= '9') || reserved) m = "FIELD_" + m;
  if (m.size() > 64) m.resize(64);
  return m;
}

// The binary form: a value with a line feed, or one longer than kPlainValueMax.
bool binaryForm(std::string_view value) {
  return value.size() > journal::kPlainValueMax || value.find('\n') != std::string_view::npos;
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

// The file form of a large entry, its message copied to `offset` within a page: placeForFile may
// reorder the fields and write short ones in the binary form, so the entry must hold the same
// fields and values as `want`, in any order, none lost and none added, and the lengths it reports
// must be the bytes it lays out.
void checkPlacedForFile(journal::internal::EntryParts& parts, journal::Priority priority,
                        const std::string& message, std::size_t offset,
                        const platform::structlog::OwnedFields& fields,
                        const std::optional<platform::base::SourceLocation>& caller,
                        const journal::internal::Identified* identity,
                        const std::vector<Field>& want, std::string_view input) {
  static auto* const page = new std::vector<char>();
  page->assign(offset + message.size() + 4096, '\0');
  const auto base = reinterpret_cast<std::uintptr_t>(page->data());
  char* const at = page->data() + ((4096 - base % 4096) % 4096) + offset;
  std::memcpy(at, message.data(), message.size());
  const std::string_view placedMessage(at, message.size());
  parts.build(priority, placedMessage, fields, caller, identity);
  parts.placeForFile();
  std::string placed;
  parts.appendTo(placed);
  const std::size_t size = parts.size();
  const std::size_t count = parts.fieldCount();
  parts.release();
  if (size != placed.size()) fuzz::fail("placed EntryParts size is wrong", input);
  if (count != want.size()) fuzz::fail("placed EntryParts counts its fields wrong", input);
  const journal::testing::Decoded decoded = journal::testing::decode(placed);
  if (!decoded.error.empty() || decoded.emptyLines != 0 || decoded.entries.size() != 1) {
    fuzz::fail("placed entry unreadable: " + decoded.error, input);
  }
  const auto key = [](const Field& f) { return std::pair(f.name, f.value); };
  std::vector<std::pair<std::string, std::string>> got, wanted;
  for (const Field& f : decoded.entries[0]) got.push_back(key(f));
  for (const Field& f : want) wanted.push_back(key(f));
  std::sort(got.begin(), got.end());
  std::sort(wanted.begin(), wanted.end());
  if (got != wanted) {
    fuzz::fail("placed entry's fields differ", input, describe(decoded.entries[0]), describe(want));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzedDataProvider provider(data, size);
  const int number = provider.ConsumeBool() ? provider.ConsumeIntegralInRange(0, 7)
                                            : provider.ConsumeIntegral<int>();
  // Priority::of takes exactly the syslog priorities.
  const std::optional<journal::Priority> given = journal::Priority::of(number);
  if (given.has_value() != (number >= 0 && number <= 7)) {
    fuzz::fail("Priority::of(" + std::to_string(number) + ") is wrong", input);
  }
  if (!given) return 0;
  const journal::Priority priority = *given;
  const bool withCaller = provider.ConsumeBool();
  const std::optional<platform::base::SourceLocation> caller =
      withCaller ? std::optional(platform::base::SourceLocation::current()) : std::nullopt;
  const bool identify = provider.ConsumeBool();
  const std::string identifier = identify ? provider.ConsumeRandomLengthString() : std::string();
  const journal::internal::Identified identified{identifier,
                                                 platform::base::SourceLocation::current()};
  const journal::internal::Identified* const identity = identify ? &identified : nullptr;
  std::string message = provider.ConsumeRandomLengthString();
  // Now and then a message large enough for the file form's layout (placeForFile), its bytes at a
  // page offset of the input's choosing.
  const bool large = provider.ConsumeIntegralInRange(0, 7) == 0;
  const std::size_t largeOffset = provider.ConsumeIntegralInRange<std::size_t>(0, 4095);
  if (large) {
    const std::string unit = message.empty() ? std::string("x") : message;
    while (message.size() < journal::internal::kPlacedValueMin) message += unit;
  }
  platform::structlog::OwnedFields fields;
  while (provider.remaining_bytes() > 0) {
    const std::string name = provider.ConsumeRandomLengthString();
    const std::string value = provider.ConsumeRandomLengthString();
    fields.add(name, value);
  }

  std::vector<Field> want;
  want.push_back({"PRIORITY", std::to_string(number), false});
  want.push_back({"MESSAGE", message, binaryForm(message)});
  if (caller) {
    want.push_back({"CODE_FILE", caller->file_name(), false});
    want.push_back({"CODE_LINE", std::to_string(caller->line()), false});
    want.push_back({"CODE_FUNC", caller->function_name(), false});
  }
  for (const auto& [name, fieldValue] : fields) {
    const std::string_view value = fieldValue.asText();
    const std::string mapped = modelFieldName(name, withCaller);
    if (journal::fieldName(name, withCaller) != mapped) {
      fuzz::fail("fieldName differs from its documented mapping", name,
                 journal::fieldName(name, withCaller), mapped);
    }
    std::string appended = "x";
    journal::appendFieldName(appended, name, withCaller);
    if (appended != "x" + mapped) {
      fuzz::fail("appendFieldName differs from fieldName", name, appended, "x" + mapped);
    }
    if (!journaldKeeps(mapped)) fuzz::fail("journald would drop this field name", name, mapped, "");
    want.push_back({mapped, std::string(value), binaryForm(value)});
  }
  if (identity != nullptr) {
    // What the entry has itself wins; the rest follows the fields.
    const auto has = [&](std::string_view name) {
      for (const Field& f : want) {
        if (f.name == name) return true;
      }
      return false;
    };
    const std::string line = std::to_string(identified.where.line());
    std::vector<Field> added;
    if (!has("SYSLOG_IDENTIFIER")) {
      added.push_back({"SYSLOG_IDENTIFIER", identifier, binaryForm(identifier)});
    }
    if (!has("CODE_FILE")) added.push_back({"CODE_FILE", identified.where.file_name(), false});
    if (!has("CODE_LINE")) added.push_back({"CODE_LINE", line, false});
    if (!has("CODE_FUNC")) added.push_back({"CODE_FUNC", identified.where.function_name(), false});
    want.insert(want.end(), added.begin(), added.end());
  }

  const std::string encoded =
      journal::internal::encode(priority, message, fields, caller, identity);
  if (identity == nullptr && encoded != journal::encodeEntry(priority, message, fields, caller)) {
    fuzz::fail("encode differs from encodeEntry", input, encoded, "");
  }
  const journal::testing::Decoded decoded = journal::testing::decode(encoded);
  if (!decoded.error.empty())
    fuzz::fail("datagram unreadable: " + decoded.error, input, encoded, "");
  if (decoded.emptyLines != 0 || decoded.entries.size() != 1) {
    fuzz::fail("an empty line: the datagram starts a second entry", input, encoded, "");
  }
  const std::vector<Field>& got = decoded.entries[0];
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
  parts.build(priority, message, fields, caller, identity);
  std::string sent;
  parts.appendTo(sent);
  const std::size_t partsSize = parts.size();
  const std::size_t partsFields = parts.fieldCount();
  parts.release();
  if (partsFields != want.size()) fuzz::fail("EntryParts counts its fields wrong", input);
  if (sent != encoded)
    fuzz::fail("reused EntryParts differs from encodeEntry", input, sent, encoded);
  if (partsSize != encoded.size()) fuzz::fail("EntryParts size is wrong", input);
  if (large)
    checkPlacedForFile(parts, priority, message, largeOffset, fields, caller, identity, want,
                       input);
  return 0;
}
