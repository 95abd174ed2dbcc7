// How much a reused per-thread or per-logger buffer may keep between uses.
//
//   line.clear(); ... build and write the line ...
//   platform::base::releaseIfLarge(line);   // a one-off 5 MiB line does not stay allocated
//
// Buffers that are reused keep their capacity, so a warm call allocates nothing. One very large
// entry would otherwise pin its memory for the rest of the thread's (or the process's) life.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform::base {

inline constexpr std::size_t kKeptBufferBytes = 64 * 1024;

inline void releaseIfLarge(std::string& buffer) noexcept {
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

template <typename T>
void releaseIfLarge(std::vector<T>& buffer) noexcept {
  if (buffer.capacity() * sizeof(T) > kKeptBufferBytes) std::vector<T>().swap(buffer);
}

}  // namespace platform::base
