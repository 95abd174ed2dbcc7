// A descriptor shared by several writers, whose writes are serialised whole.
//
//   platform::stdlog::standardError().write("one whole line\n");
//
// Every writer of standard error in the process (the standard logger, the structured loggers'
// outputs, their failure messages) goes through standardError(), so a line is never split by
// another writer's line, even when the write to a pipe is partial or interrupted by a signal.
#pragma once

#include <mutex>
#include <string_view>
#include <system_error>

namespace platform::stdlog {

class Stream {
 public:
  explicit Stream(int fd) noexcept : fd_(fd) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const noexcept { return fd_; }

  // Writes all of `data` under the stream's lock (see writeAll for the error handling).
  std::error_code write(std::string_view data) noexcept;

  // For callers that build their text under the same lock; they write with writeLocked.
  std::mutex& mutex() noexcept { return mu_; }
  std::error_code writeLocked(std::string_view data) noexcept;  // caller holds mutex()

 private:
  const int fd_;
  std::mutex mu_;
};

// Descriptor 2, process-wide and never destroyed.
Stream& standardError() noexcept;

}  // namespace platform::stdlog
