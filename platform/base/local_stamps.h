// The local time of a second as the loggers stamp their lines with it, converted once a second for
// the whole process and kept in both layouts the package writes.
//
//   platform::base::LocalStamps stamps;                  // one per logger or formatter
//   char rfc[platform::base::kRfc3339StampBytes];
//   std::size_t n = stamps.rfc3339(second, rfc);           // "2026-12-20T14:03:07+01:00"
//   char plain[platform::base::kStandardStampBytes];
//   if (stamps.standard(second, plain)) { ... }            // "2026/12/20 14:03:07 "
//
// Converting to local time is slow and takes the C library's time-zone lock (base/time_zone.h),
// so each second is converted once: the first caller that asks for a second the cache does not
// hold converts it (localtime_r under the package's TimeZone lock, fork-safe), writes both
// layouts and publishes them; every other caller, on any thread, copies the texts. The cache holds
// two seconds (an even and an odd one), so the lines on either side of a second's turn, written
// by threads that read the clock a moment apart, do not take turns converting.
//
// The layouts:
//   rfc3339   RFC 3339 local time to the whole second with the zone's offset in whole minutes
//             ("Z" for an offset of 0): "2026-12-20T19:33:07+05:30". Where the C library has no
//             local time for the second, UTC ("...Z"); where it has none at all, the empty text
//             (length 0). A year outside 0..9999 is written with as many digits as it has, and a
//             sign when negative ("10000-01-01T00:00:00Z", "-1234-...").
//   standard  "YYYY/MM/DD HH:MM:SS " in local time, 20 bytes; false where the second has no local
//             time or its year has other than four digits.
//
// The zone: the process's, as the C library read it (readTimeZoneOnce, or the program's own
// tzset). A LocalStamps made after the zone changed (setenv("TZ") and tzset()) never gets a text
// converted before it was made; one made before may get the old zone's text for the seconds
// already converted, as it would from a cache of its own.
//
// Thread-safe, lock-free for a second the cache holds (a sequence lock: a copy that a conversion
// overwrote as it was read is thrown away and the second converted again). Allocates nothing.
// Safe from static destructors and at thread exit (no thread_local, and the cache is constant-
// initialised and trivially destructible). Not async-signal-safe (a conversion takes locks).
#pragma once

#include <panel-platform/base/time_zone.h>

#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace platform::base {

// Room for the longest RFC 3339 stamp: an 11-character year ("-2147481748"), "-MM-DDTHH:MM:SS"
// and "+HH:MM".
inline constexpr std::size_t kRfc3339StampBytes = 32;
// "YYYY/MM/DD HH:MM:SS ".
inline constexpr std::size_t kStandardStampBytes = 20;

namespace internal {

// Both texts of one second.
struct StampTexts {
  char rfc3339[kRfc3339StampBytes] = {};
  char standard[24] = {};  // kStandardStampBytes used, the rest zero: copied as whole words
  std::uint32_t rfc3339Bytes = 0;
  bool hasStandard = false;
};

inline void putTwoDigits(char*& p, long v) noexcept {
  *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
}

// Converts `second` and writes both texts.
inline void makeStampTexts(std::int64_t second, StampTexts& out) noexcept {
  const auto t = static_cast<std::time_t>(second);
  struct tm tm;
  const bool local = localTime(t, tm);
  if (!local) {
    if (!utcTime(t, tm)) return;  // no time at all: an empty RFC 3339 text, no standard one
    tm.tm_gmtoff = 0;
  }
  const long long year = static_cast<long long>(tm.tm_year) + 1900;

  char* p = out.rfc3339;
  if (year >= 0 && year <= 9999) {
    putTwoDigits(p, static_cast<long>(year / 100));
    putTwoDigits(p, static_cast<long>(year % 100));
  } else {
    p = std::to_chars(p, out.rfc3339 + 16, year).ptr;
  }
  *p++ = '-';
  putTwoDigits(p, tm.tm_mon + 1);
  *p++ = '-';
  putTwoDigits(p, tm.tm_mday);
  *p++ = 'T';
  putTwoDigits(p, tm.tm_hour);
  *p++ = ':';
  putTwoDigits(p, tm.tm_min);
  *p++ = ':';
  putTwoDigits(p, tm.tm_sec);
  // The offset in whole minutes, as RFC 3339 has it; zones with second offsets are cut.
  long minutes = tm.tm_gmtoff / 60;
  if (minutes == 0) {
    *p++ = 'Z';
  } else {
    *p++ = minutes < 0 ? '-' : '+';
    if (minutes < 0) minutes = -minutes;
    putTwoDigits(p, minutes / 60);
    *p++ = ':';
    putTwoDigits(p, minutes % 60);
  }
  out.rfc3339Bytes = static_cast<std::uint32_t>(p - out.rfc3339);

  if (!local || year < 0 || year > 9999) return;
  p = out.standard;
  putTwoDigits(p, static_cast<long>(year / 100));
  putTwoDigits(p, static_cast<long>(year % 100));
  *p++ = '/';
  putTwoDigits(p, tm.tm_mon + 1);
  *p++ = '/';
  putTwoDigits(p, tm.tm_mday);
  *p++ = ' ';
  putTwoDigits(p, tm.tm_hour);
  *p++ = ':';
  putTwoDigits(p, tm.tm_min);
  *p++ = ':';
  putTwoDigits(p, tm.tm_sec);
  *p++ = ' ';
  out.hasStandard = true;
}

inline constexpr std::size_t kRfcWords = kRfc3339StampBytes / 8;
inline constexpr std::size_t kStandardWords = sizeof(StampTexts::standard) / 8;

// One second's texts, published under a sequence number: odd while a conversion writes them. Every
// field is an atomic word, so a copy that races a conversion is well defined (and thrown away).
struct alignas(64) StampSlot {
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::int64_t> second{0};
  // The generation (see stampGeneration) current when the texts were converted; 0: empty.
  std::atomic<std::uint64_t> generation{0};
  // rfc3339Bytes, and bit 32 set when there is a standard text.
  std::atomic<std::uint64_t> sizes{0};
  std::atomic<std::uint64_t> rfc3339[kRfcWords] = {};
  std::atomic<std::uint64_t> standard[kStandardWords] = {};
};

inline constinit StampSlot stampSlots[2] = {};
// Counts the LocalStamps made: each takes the next number, and takes texts only from conversions
// made at that number or later.
inline constinit std::atomic<std::uint64_t> stampGeneration{0};

template <std::size_t kWords>
inline void storeWords(std::atomic<std::uint64_t> (&to)[kWords], const char* from) noexcept {
  for (std::size_t i = 0; i < kWords; ++i) {
    std::uint64_t w;
    std::memcpy(&w, from + 8 * i, 8);
    to[i].store(w, std::memory_order_relaxed);
  }
}

// Converts `second`, publishes the texts where no other conversion is publishing at the moment,
// and returns them.
[[gnu::noinline]] inline StampTexts convertSecond(std::int64_t second) noexcept {
  // Read before converting: the texts are at least as new as this generation.
  const std::uint64_t generation = stampGeneration.load(std::memory_order_acquire);
  StampTexts texts;
  makeStampTexts(second, texts);
  StampSlot& slot = stampSlots[static_cast<std::uint64_t>(second) & 1];
  std::uint64_t seq = slot.sequence.load(std::memory_order_relaxed);
  if ((seq & 1) == 0 && slot.sequence.compare_exchange_strong(
                            seq, seq + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    std::atomic_thread_fence(std::memory_order_release);
    slot.second.store(second, std::memory_order_relaxed);
    slot.generation.store(generation, std::memory_order_relaxed);
    slot.sizes.store(texts.rfc3339Bytes | (texts.hasStandard ? std::uint64_t{1} << 32 : 0),
                     std::memory_order_relaxed);
    storeWords(slot.rfc3339, texts.rfc3339);
    storeWords(slot.standard, texts.standard);
    slot.sequence.store(seq + 2, std::memory_order_release);
  }
  return texts;
}

// Copies the slot's words for `second` to `out` and its sizes to `sizes` when the slot holds that
// second converted at `since` or later; false otherwise (`out` then holds anything).
template <std::size_t kWords, std::atomic<std::uint64_t> (StampSlot::*kField)[kWords]>
inline bool copyCached(std::int64_t second, std::uint64_t since, char* out,
                       std::uint64_t& sizes) noexcept {
  const StampSlot& slot = stampSlots[static_cast<std::uint64_t>(second) & 1];
  const std::uint64_t seq = slot.sequence.load(std::memory_order_acquire);
  const std::int64_t held = slot.second.load(std::memory_order_relaxed);
  const std::uint64_t generation = slot.generation.load(std::memory_order_relaxed);
  sizes = slot.sizes.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < kWords; ++i) {
    const std::uint64_t w = (slot.*kField)[i].load(std::memory_order_relaxed);
    std::memcpy(out + 8 * i, &w, 8);
  }
  std::atomic_thread_fence(std::memory_order_acquire);
  return (seq & 1) == 0 && slot.sequence.load(std::memory_order_relaxed) == seq && held == second &&
         generation >= since;
}

}  // namespace internal

class LocalStamps {
 public:
  LocalStamps() noexcept
      : since_(internal::stampGeneration.fetch_add(1, std::memory_order_acq_rel) + 1) {}

  // Writes the RFC 3339 stamp of `second` at `out`, which has room for kRfc3339StampBytes (all of
  // which may be written), and returns its length (0: the C library has no time for it).
  std::size_t rfc3339(std::int64_t second, char* out) const noexcept {
    std::uint64_t sizes;
    if (!internal::copyCached<internal::kRfcWords, &internal::StampSlot::rfc3339>(
            second, since_, out, sizes)) [[unlikely]] {
      const internal::StampTexts texts = internal::convertSecond(second);
      std::memcpy(out, texts.rfc3339, kRfc3339StampBytes);
      return texts.rfc3339Bytes;
    }
    return static_cast<std::uint32_t>(sizes);
  }

  // Writes the standard stamp of `second` ("YYYY/MM/DD HH:MM:SS ") at `out`, which has room for
  // kStandardStampBytes; false, and `out` untouched, where the second has no such stamp.
  bool standard(std::int64_t second, char* out) const noexcept {
    char words[sizeof(internal::StampTexts::standard)];
    std::uint64_t sizes;
    if (!internal::copyCached<internal::kStandardWords, &internal::StampSlot::standard>(
            second, since_, words, sizes)) [[unlikely]] {
      const internal::StampTexts texts = internal::convertSecond(second);
      if (!texts.hasStandard) return false;
      std::memcpy(out, texts.standard, kStandardStampBytes);
      return true;
    }
    if ((sizes >> 32) == 0) return false;
    std::memcpy(out, words, kStandardStampBytes);
    return true;
  }

 private:
  std::uint64_t since_;
};

}  // namespace platform::base
