/*
 * Long appends and reservations share one helper, which moves the in-place bytes to the spill
 * string once, before growing it.
 */
#include <panel-platform/io/line_buffer.h>

#include <exception>

namespace platform::io {

template <typename Grow>
void LineBuffer::growSpilled(Grow&& grow) noexcept {
  if (!ok_) return;
  try {
    // The flag is set after assign(), so if that throws, view() still shows the intact inline
    // bytes.
    if (!spilled_) {
      spill_.assign(inline_, size_);
      spilled_ = true;
    }
    grow(spill_);
  } catch (const std::exception&) {  // bad_alloc, or length_error past max_size()
    ok_ = false;
  }
}

void LineBuffer::appendSpilled(std::string_view bytes) noexcept {
  growSpilled([bytes](std::string& s) { s.append(bytes); });
}

void LineBuffer::reserveSpilled(std::size_t total) noexcept {
  growSpilled([total](std::string& s) { s.reserve(total); });
}

}  // namespace platform::io
