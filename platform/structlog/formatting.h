// Pieces the formatters share: the second a stamp shows, the text of numbers and bools, and the
// order and names fields are written under. Internal to the structured logger; not installed.
#pragma once

#include <panel-platform/structlog/logger.h>
#include <panel-platform/structlog/number_text.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

namespace platform::structlog::internal {

// The clock entries are stamped by: clock_gettime itself, called with CLOCK_REALTIME (0 and `now`
// set, or -1). Tests set a clock of their own, and put clock_gettime back.
using ClockRead = int (*)(clockid_t clock, struct timespec* now);
extern std::atomic<ClockRead> clockRead;
// What a failed reading gives: lastGoodTime, the first good reading (microseconds since the
// epoch) of the last good second, lastGoodSecond (kNoGoodSecond before any; lastGoodTime is then
// 0, the epoch).
inline constexpr std::int64_t kNoGoodSecond = INT64_MIN;
extern std::atomic<std::int64_t> lastGoodTime;
extern std::atomic<std::int64_t> lastGoodSecond;
// For tests: back to a process that has had no good reading.
void forgetGoodReadings() noexcept;

// The whole second of `time` (rounded down), the one its stamp shows.
[[nodiscard]] inline std::int64_t stampSecond(Time time) noexcept {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

// Whether a floating-point value is finite (JSON writes the others as strings).
[[nodiscard]] bool isFinite(const Value& v) noexcept;

// The entry's own keys, which fields may not pose as: time, level, msg, and func and file on an
// entry that carries its caller.
constexpr bool isFixedKey(std::string_view key, bool withCaller) noexcept {
  // Most keys differ from all five in their size or first letter: no comparison for those.
  if (key.size() < 3 || key.size() > 5) return false;
  switch (key[0]) {
    case 't':
      return key == "time";
    case 'l':
      return key == "level";
    case 'm':
      return key == "msg";
    case 'f':
      return withCaller && (key == "func" || key == "file");
    default:
      return false;
  }
}

inline constexpr std::string_view kRenamedPrefix = "fields.";

// Calls fn(prefix, name, value) for each field of `entry`, the key being prefix + name: prefix
// is "fields." for a field named like one of the entry's own keys, empty otherwise. Sorted by
// key when `sort` is set (stably: repeated keys keep their order), else in the order given.
// Allocates only to sort more than 64 fields that are not in order already.
template <class Fn>
void forEachField(const Entry& entry, bool sort, Fn&& fn) {
  const Fields& fields = entry.fields;
  if (fields.empty()) return;
  const bool withCaller = entry.caller.has_value();
  bool clash = false;
  bool sorted = true;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    clash = clash || isFixedKey(fields[i].name, withCaller);
    if (i > 0 && sorted) {
      // The first bytes decide most pairs.
      const std::string_view a = fields[i - 1].name;
      const std::string_view b = fields[i].name;
      if (a.empty() || b.empty() || a[0] == b[0]) {
        sorted = !(b < a);
      } else {
        sorted = static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
      }
    }
  }
  if (!clash && (sorted || !sort)) {
    for (const Field& f : fields) fn(std::string_view(), f.name, f.value);
    return;
  }
  struct Item {
    const Field* field;
    std::uint32_t index;
    bool renamed;
  };
  constexpr std::size_t kOnStack = 64;
  Item onStack[kOnStack];
  std::vector<Item> onHeap;
  Item* items = onStack;
  if (fields.size() > kOnStack) {
    onHeap.resize(fields.size());
    items = onHeap.data();
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    items[i] = {&fields[i], static_cast<std::uint32_t>(i), isFixedKey(fields[i].name, withCaller)};
  }
  if (sort) {
    // The key of a renamed field is "fields." + name; compared without building it.
    const auto byteAt = [](const Item& item, std::size_t i) -> int {
      const std::size_t prefix = item.renamed ? kRenamedPrefix.size() : 0;
      if (i < prefix) return static_cast<unsigned char>(kRenamedPrefix[i]);
      i -= prefix;
      return i < item.field->name.size() ? static_cast<unsigned char>(item.field->name[i]) : -1;
    };
    std::sort(items, items + fields.size(), [&](const Item& a, const Item& b) {
      if (a.renamed == b.renamed) {
        const int c = a.field->name.compare(b.field->name);
        if (c != 0) return c < 0;
      } else {
        for (std::size_t i = 0;; ++i) {
          const int x = byteAt(a, i);
          const int y = byteAt(b, i);
          if (x != y) return x < y;
          if (x < 0) break;
        }
      }
      return a.index < b.index;
    });
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fn(items[i].renamed ? kRenamedPrefix : std::string_view(), items[i].field->name,
       items[i].field->value);
  }
}

}  // namespace platform::structlog::internal
