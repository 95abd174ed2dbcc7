// Waiting, within a time budget, until a descriptor can take more bytes: the one bounded wait of
// the write helper and the journal client.
//
//   platform::io::Deadline deadline(std::chrono::milliseconds(100));  // counts from first use
//   if (std::error_code ec = platform::io::waitWritable(fd, deadline)) {
//     // std::errc::timed_out: still full when the budget ran out
//   }
//
// Thread-safe: waitWritable keeps no state. A Deadline belongs to one operation of one thread.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <system_error>

namespace platform::io {

// The system calls the write helpers make, so that tests can substitute them (EINTR, short
// writes, poll failures).
struct SysCalls {
  ssize_t (*write)(int fd, const void* buf, std::size_t count);
  int (*poll)(struct pollfd* fds, nfds_t nfds, int timeout);
  ssize_t (*writev)(int fd, const struct iovec* iov, int count);
};

// The real write(2), poll(2) and writev(2).
extern const SysCalls kRealSysCalls;

// A time budget for one operation. Its clock starts at the first remainingMs(), so an operation
// that never has to wait never reads the clock.
class Deadline {
 public:
  // No limit: remainingMs() is always -1.
  static Deadline unlimited() noexcept { return Deadline(); }
  explicit Deadline(std::chrono::milliseconds budget) noexcept : budget_(budget), limited_(true) {}

  // What is left, in whole milliseconds rounded up (for poll(2)), at most INT_MAX: -1 without
  // limit, 0 once the budget is used up. A budget too large for the clock to reach its end
  // (milliseconds::max(), centuries) counts as no limit. A budget of zero or less, down to
  // milliseconds::min(), is used up at once.
  [[nodiscard]] int remainingMs() noexcept;

 private:
  Deadline() noexcept = default;
  std::chrono::milliseconds budget_{0};
  bool limited_ = false;
  bool started_ = false;
  std::chrono::steady_clock::time_point end_{};
};

namespace internal {
// Deadline::remainingMs()'s rounding: `left` (more than zero) in whole milliseconds rounded up,
// so that a wait of that many milliseconds never ends before the deadline, at most INT_MAX.
[[nodiscard]] int roundUpMs(std::chrono::steady_clock::duration left) noexcept;
}  // namespace internal

// Waits until `fd` reports POLLOUT or an error condition (the next write then says which), or
// until the deadline runs out. Returns no error when the caller should write again;
// std::errc::timed_out when the budget ran out; std::errc::bad_file_descriptor when the
// descriptor is not open (POLLNVAL); poll's own error otherwise. EINTR is retried.
[[nodiscard]] std::error_code waitWritable(int fd, Deadline& deadline,
                                           const SysCalls& sys = kRealSysCalls) noexcept;

}  // namespace platform::io
