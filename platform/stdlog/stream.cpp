#include "stdlog/stream.h"

#include "stdlog/write_all.h"

namespace platform::stdlog {

std::error_code Stream::write(std::string_view data) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  return writeAll(fd_, data);
}

std::error_code Stream::writeLocked(std::string_view data) noexcept { return writeAll(fd_, data); }

Stream& standardError() noexcept {
  static Stream* const stream = new Stream(2);
  return *stream;
}

}  // namespace platform::stdlog
