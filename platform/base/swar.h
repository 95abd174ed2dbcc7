// Byte tests on eight bytes at once, in one 64-bit word ("SIMD within a register"), for the scans
// of the text formatter and the journal's field names.
//
//   std::uint64_t w;
//   std::memcpy(&w, p, 8);
//   if ((w & swar::kHighBits) == 0) {                     // all eight bytes are ASCII
//     std::uint64_t digits = swar::inRange(w, '0', '9');  // the high bit of each digit's byte
//     if (digits != 0) p += swar::firstMarked(digits);
//   }
//
// A word is read from memory with std::memcpy, so its k-th byte in memory is the k-th byte the
// marks answer for, whatever the machine's byte order (firstMarked knows it).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace platform::base::swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080;

// For a word whose bytes are all below 0x80: the high bit of each byte set iff lo <= byte <= hi,
// every other bit clear. The low seven bits of each byte are below 0x80 and each constant added
// is at most 0x80, so no sum carries into the next byte: every byte is answered for on its own.
constexpr std::uint64_t inRange(std::uint64_t x, unsigned lo, unsigned hi) noexcept {
  return (x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7F - hi)) & kHighBits;
}

// Index, within its word, of the first byte in memory whose high bit is set in `marks` (not 0).
constexpr std::size_t firstMarked(std::uint64_t marks) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
  }
}

}  // namespace platform::base::swar
