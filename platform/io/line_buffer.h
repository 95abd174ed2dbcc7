// A buffer for one line being built: in place (on the caller's stack) for the usual size, in a
// string the owner keeps for longer lines.
//
//   std::string spill;                       // touched only by lines over kInlineBytes
//   platform::io::LineBuffer line(spill);
//   line.append(stamp);
//   line.append(text);
//   line.append('\n');
//   if (line.ok()) (void)platform::io::writeAll(fd, line.view());
//
// A short line costs no allocation. A long one moves to the spill string, which keeps its
// capacity for the next long line (the owner trims it with base::releaseIfLarge). When memory for
// a long line runs out, the buffer says so through ok() and the line must not be written: a line
// is written whole or not at all.
//
// Not thread-safe: one buffer is one line of one thread; the spill string is the owner's to guard.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace platform::io {

class LineBuffer {
 public:
  // What fits in place; a line of the standard logger is a 20-byte stamp, its text and a line feed.
  // The standard logger writes a longer line as one writev(2) of its pieces instead (why this
  // size: BENCHMARKS.md, "Long lines, one start").
  static constexpr std::size_t kInlineBytes = 4096;

  // `spill` is used (cleared first) only once the line outgrows kInlineBytes.
  explicit LineBuffer(std::string& spill) noexcept : spill_(spill) {}
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  void append(std::string_view bytes) noexcept {
    if (!spilled_ && bytes.size() <= kInlineBytes - size_) {
      if (!bytes.empty()) std::memcpy(inline_ + size_, bytes.data(), bytes.size());
      size_ += bytes.size();
      return;
    }
    appendSpilled(bytes);
  }
  void append(char c) noexcept {
    if (!spilled_ && size_ < kInlineBytes) {
      inline_[size_++] = c;
      return;
    }
    appendSpilled(std::string_view(&c, 1));
  }

  // The next `n` bytes of the line, in place, for the caller to fill at once; null when they do
  // not fit there (the caller then appends).
  [[nodiscard]] char* claim(std::size_t n) noexcept {
    if (spilled_ || n > kInlineBytes - size_) return nullptr;
    char* p = inline_ + size_;
    size_ += n;
    return p;
  }

  // Makes room for `total` bytes in all, so that a long line grows once.
  void reserve(std::size_t total) noexcept {
    if (total > kInlineBytes) reserveSpilled(total);
  }

  // False when memory ran out for a long line; the line is then incomplete.
  [[nodiscard]] bool ok() const noexcept { return ok_; }
  // True once the line has moved to the spill string.
  [[nodiscard]] bool spilled() const noexcept { return spilled_; }
  [[nodiscard]] std::string_view view() const noexcept {
    return spilled_ ? std::string_view(spill_) : std::string_view(inline_, size_);
  }

 private:
  // The long-line paths, out of line so that the in-place ones stay small enough to inline.
  void appendSpilled(std::string_view bytes) noexcept;
  void reserveSpilled(std::size_t total) noexcept;
  // Moves the line to the spill string if it is not there yet, then lets `grow` add to it; a
  // failure to allocate marks the line as not buildable.
  template <typename Grow>
  void growSpilled(Grow&& grow) noexcept;

  std::string& spill_;
  std::size_t size_ = 0;
  bool spilled_ = false;
  bool ok_ = true;
  char inline_[kInlineBytes];
};

}  // namespace platform::io
