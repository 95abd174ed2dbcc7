// Writing a whole buffer to a file descriptor, the one way this code base writes to a descriptor.
//
//   if (std::error_code ec = platform::io::writeAll(2, line)) { /* report or ignore */ }
//
//   // A line in pieces, without joining them first: every byte of every piece, in order.
//   const struct iovec pieces[] = {{stamp, 20}, {text, n}, {newline, 1}};
//   std::error_code ec = platform::io::writevAll(2, pieces, 3);
//
// writeAll makes one write(2) on the usual path. It retries after EINTR and after partial writes,
// waits with poll(2) when the descriptor is non-blocking and full (EAGAIN), and turns a broken
// pipe (EPIPE) and a file that reached the file-size limit (EFBIG) into ordinary errors, without a
// SIGPIPE or SIGXFSZ ending the process: through the process's write-signal policy where it is
// adopted, through a WriteSignalGuard around the write where not (see write_signals.h).
//
// The wait on a full descriptor has no time limit by default, deliberately: a standard error that
// is full behaves as a blocking one would. Callers that must not wait forever pass a Deadline.
//
// Thread-safe; it takes no lock. Callers that need lines not to interleave write through a
// Stream (stream.h), which serialises whole writes.
#pragma once

#include <panel-platform/io/wait.h>
#include <panel-platform/io/write_signals.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace platform::io {

// Writes all of `data` to `fd`. Returns the first error that stops it (never EINTR or EAGAIN).
// A write the descriptor took only in part before the error (a file-size limit reached inside the
// buffer) leaves that part written; the internal counted forms below say how much that was (a
// Stream uses it to take a torn line back or end it: see stream.h). With a deadline, gives up
// with std::errc::timed_out once the descriptor has stayed full for the deadline's budget in all.
namespace internal {
// writeAll's paths out of line: the whole write under a guard, and the rest of a write whose first
// try returned `n` (`err`: its errno) without taking everything. `written` is set to the bytes of
// `data` that went out.
[[nodiscard]] std::error_code writeAllGuarded(int fd, std::string_view data,
                                              std::size_t& written) noexcept;
[[nodiscard]] std::error_code finishWriteAll(int fd, std::string_view data, ssize_t n, int err,
                                             std::size_t& written) noexcept;

// As writeAll, and `written` is set to how many bytes of `data` went out: all of them without an
// error, the part the descriptor took before the error with one.
// Inline for the usual path: where the process policy covers both write signals, one write that
// takes everything is all there is.
[[nodiscard]] inline std::error_code writeAllCounted(int fd, std::string_view data,
                                                     std::size_t& written) noexcept {
  if (unguardedWriteSignals.load(std::memory_order_relaxed) != 0)
    return writeAllGuarded(fd, data, written);
  written = data.size();
  if (data.empty()) return {};
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n == static_cast<ssize_t>(data.size())) return {};
  return finishWriteAll(fd, data, n, n < 0 ? errno : 0, written);
}
[[nodiscard]] std::error_code writeAllCounted(int fd, std::string_view data, Deadline deadline,
                                              const SysCalls& sys, std::size_t& written) noexcept;
[[nodiscard]] std::error_code writevAllCounted(int fd, const struct iovec* iov, std::size_t count,
                                               Deadline deadline, const SysCalls& sys,
                                               std::size_t& written) noexcept;
}  // namespace internal

[[nodiscard]] inline std::error_code writeAll(int fd, std::string_view data) noexcept {
  std::size_t written;
  return internal::writeAllCounted(fd, data, written);
}
[[nodiscard]] std::error_code writeAll(int fd, std::string_view data, Deadline deadline,
                                       const SysCalls& sys = kRealSysCalls) noexcept;

// Writes every byte of the `count` pieces at `iov`, in order, as writeAll writes one buffer (the
// same retries, waits, errors and signal handling): one writev(2) on the usual path, more for
// lists longer than IOV_MAX. After a short write the piece it stopped inside is finished with
// write(2) and the pieces after it go on with writev(2), so no piece is ever copied and the
// caller's list is left as it is. Empty pieces are allowed. A count past what the system takes in
// one call goes in several calls, each of whole pieces.
[[nodiscard]] std::error_code writevAll(int fd, const struct iovec* iov,
                                        std::size_t count) noexcept;
[[nodiscard]] std::error_code writevAll(int fd, const struct iovec* iov, std::size_t count,
                                        Deadline deadline,
                                        const SysCalls& sys = kRealSysCalls) noexcept;

}  // namespace platform::io
