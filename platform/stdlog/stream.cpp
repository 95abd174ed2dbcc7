#include "stdlog/stream.h"

#include "stdlog/write_all.h"

namespace platform::stdlog {

std::error_code Stream::write(std::string_view data) noexcept {
  // The signal mask changes outside the lock (writeAll's own guard then costs nothing), so that
  // the lock is held for the write alone.
  SigpipeGuard guard;
  std::lock_guard<StreamMutex> lock(mu_);
  return writeAll(fd_, data);
}

std::error_code Stream::writeLocked(std::string_view data) noexcept { return writeAll(fd_, data); }

Stream& standardError() noexcept {
  static Stream* const stream = new Stream(2);
  return *stream;
}

}  // namespace platform::stdlog
