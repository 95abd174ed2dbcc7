#include <limits.h>
#include <panel-platform/io/write_all.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::io {
namespace {

// Carries on after a write of the `left` bytes at `p` that returned `n` (and `err` as errno when
// it failed), until all are written or an error stops it. Adds every byte that went out, those
// of the first write included, to `progress`.
std::error_code finishWrite(int fd, const char* p, std::size_t left, ssize_t n, int err,
                            Deadline& deadline, const SysCalls& sys, WriteSignalGuard& guard,
                            std::size_t& progress) noexcept {
  for (;;) {
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      progress += static_cast<std::size_t>(n);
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

// The most iovecs one writev(2) takes.
constexpr std::size_t kIovMax = IOV_MAX;

std::error_code writevLoop(int fd, const struct iovec* iov, std::size_t count, Deadline& deadline,
                           const SysCalls& sys, std::size_t& written) noexcept {
  WriteSignalGuard guard;
  written = 0;
  std::size_t i = 0;
  for (;;) {
    while (i < count && iov[i].iov_len == 0) ++i;
    if (i == count) return {};
    const std::size_t chunk = std::min(count - i, kIovMax);
    const ssize_t n = sys.writev(fd, iov + i, static_cast<int>(chunk));
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (std::error_code ec = waitWritable(fd, deadline, sys)) return ec;
        continue;
      }
      guard.consumeSignalOf(err);
      return {err, std::generic_category()};
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);  // no progress, no error
    written += static_cast<std::size_t>(n);
    // Step over the pieces it took whole; finish the one it stopped inside with plain writes.
    auto done = static_cast<std::size_t>(n);
    while (i < count && done >= iov[i].iov_len) done -= iov[i++].iov_len;
    if (done > 0) {
      const char* p = static_cast<const char*>(iov[i].iov_base);
      std::size_t progress = 0;  // counts `done` again, which `written` has already
      const std::error_code ec = finishWrite(fd, p, iov[i].iov_len, static_cast<ssize_t>(done), 0,
                                             deadline, sys, guard, progress);
      written += progress - done;
      if (ec) return ec;
      ++i;
    }
  }
}

}  // namespace

namespace internal {

std::error_code writeAllGuarded(int fd, std::string_view data, std::size_t& written) noexcept {
  written = 0;
  if (data.empty()) return {};
  WriteSignalGuard guard;
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n == static_cast<ssize_t>(data.size())) {
    written = data.size();
    return {};
  }
  const int err = n < 0 ? errno : 0;
  Deadline deadline = Deadline::unlimited();
  return finishWrite(fd, data.data(), data.size(), n, err, deadline, kRealSysCalls, guard, written);
}

std::error_code finishWriteAll(int fd, std::string_view data, ssize_t n, int err,
                               std::size_t& written) noexcept {
  // The first try ran where the policy covered both signals, so it raised none that could end
  // the process; the guard covers the retries, should the policy have changed since.
  WriteSignalGuard guard;
  Deadline deadline = Deadline::unlimited();
  written = 0;
  return finishWrite(fd, data.data(), data.size(), n, err, deadline, kRealSysCalls, guard, written);
}

std::error_code writeAllCounted(int fd, std::string_view data, Deadline deadline,
                                const SysCalls& sys, std::size_t& written) noexcept {
  written = 0;
  if (data.empty()) return {};
  WriteSignalGuard guard;
  const ssize_t n = sys.write(fd, data.data(), data.size());
  const int err = n < 0 ? errno : 0;
  return finishWrite(fd, data.data(), data.size(), n, err, deadline, sys, guard, written);
}

std::error_code writevAllCounted(int fd, const struct iovec* iov, std::size_t count,
                                 Deadline deadline, const SysCalls& sys,
                                 std::size_t& written) noexcept {
  return writevLoop(fd, iov, count, deadline, sys, written);
}

}  // namespace internal

std::error_code writeAll(int fd, std::string_view data, Deadline deadline,
                         const SysCalls& sys) noexcept {
  std::size_t written;
  return internal::writeAllCounted(fd, data, deadline, sys, written);
}

std::error_code writevAll(int fd, const struct iovec* iov, std::size_t count) noexcept {
  std::size_t written;
  return internal::writevAllCounted(fd, iov, count, Deadline::unlimited(), kRealSysCalls, written);
}

std::error_code writevAll(int fd, const struct iovec* iov, std::size_t count, Deadline deadline,
                          const SysCalls& sys) noexcept {
  std::size_t written;
  return internal::writevAllCounted(fd, iov, count, deadline, sys, written);
}

}  // namespace platform::io
