#include "io/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace platform::io {
namespace {

// Carries on after a write of the `left` bytes at `p` that returned `n` (and `err` as errno when
// it failed), until all are written or an error stops it.
std::error_code finishWrite(int fd, const char* p, std::size_t left, ssize_t n, int err,
                            Deadline& deadline, const SysCalls& sys,
                            WriteSignalGuard& guard) noexcept {
  for (;;) {
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      if (left == 0) return {};
    } else if (n == 0) {
      return std::make_error_code(std::errc::io_error);  // no progress, no error
    } else if (err == EAGAIN || err == EWOULDBLOCK) {
      if (std::error_code ec = waitWritable(fd, deadline, sys)) return ec;
    } else if (err != EINTR) {
      guard.consumeSignalOf(err);
      return {err, std::generic_category()};
    }
    n = sys.write(fd, p, left);
    err = n < 0 ? errno : 0;
  }
}

}  // namespace

namespace internal {

std::error_code writeAllGuarded(int fd, std::string_view data) noexcept {
  if (data.empty()) return {};
  WriteSignalGuard guard;
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n == static_cast<ssize_t>(data.size())) return {};
  const int err = n < 0 ? errno : 0;
  Deadline deadline = Deadline::unlimited();
  return finishWrite(fd, data.data(), data.size(), n, err, deadline, kRealSysCalls, guard);
}

std::error_code finishWriteAll(int fd, std::string_view data, ssize_t n, int err) noexcept {
  // The first try ran where the policy covered both signals, so it raised none that could end
  // the process; the guard covers the retries, should the policy have changed since.
  WriteSignalGuard guard;
  Deadline deadline = Deadline::unlimited();
  return finishWrite(fd, data.data(), data.size(), n, err, deadline, kRealSysCalls, guard);
}

}  // namespace internal

std::error_code writeAll(int fd, std::string_view data, Deadline deadline,
                         const SysCalls& sys) noexcept {
  if (data.empty()) return {};
  WriteSignalGuard guard;
  const ssize_t n = sys.write(fd, data.data(), data.size());
  const int err = n < 0 ? errno : 0;
  return finishWrite(fd, data.data(), data.size(), n, err, deadline, sys, guard);
}

}  // namespace platform::io
