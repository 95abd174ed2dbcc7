#include "io/stream.h"

#include "base/kept_buffer.h"
#include "base/never_destroyed.h"

namespace platform::io {

std::error_code Stream::write(std::string_view data) noexcept {
  WriteSignalGuard guard;
  base::AdaptiveMutexLock lock(mu_);
  return writeAll(fd_, data);
}

std::error_code Stream::writeLongLocked(const LineBuffer& line) noexcept {
  std::error_code ec =
      line.ok() ? writeAll(fd_, line.view()) : std::make_error_code(std::errc::not_enough_memory);
  if (line.spilled()) {
    longLine_.clear();
    base::releaseIfLarge(longLine_);
  }
  return ec;
}

Stream& standardError() noexcept {
  static base::NeverDestroyed<Stream> stream(2);
  return stream.get();
}

}  // namespace platform::io
