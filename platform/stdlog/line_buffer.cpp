/*
 * Moves a line that outgrows inline_ into spill_, copying the size_ bytes already held just once.
 * An exception clears ok_, and from then on both calls return without touching the line.
 */
#include "stdlog/line_buffer.h"

#include <exception>

namespace platform::stdlog {

void LineBuffer::appendSpilled(std::string_view bytes) noexcept {
  if (!ok_) return;
  try {
    if (!spilled_) {
      spill_.assign(inline_, size_);
      spilled_ = true;
    }
    spill_.append(bytes);
  } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
    ok_ = false;
  }
}

void LineBuffer::reserveSpilled(std::size_t total) noexcept {
  if (!ok_) return;
  try {
    if (!spilled_) {
      spill_.assign(inline_, size_);
      spilled_ = true;
    }
    spill_.reserve(total);
  } catch (const std::exception&) {
    ok_ = false;
  }
}

}  // namespace platform::stdlog
