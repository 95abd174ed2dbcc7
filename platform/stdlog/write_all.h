// Writing a whole buffer to a file descriptor, the one way this code base writes to a descriptor.
//
//   if (std::error_code ec = platform::stdlog::writeAll(2, line)) { /* report or ignore */ }
//
// writeAll retries after EINTR and after partial writes, waits with poll(2) when the descriptor
// is non-blocking and full (EAGAIN), and turns a broken pipe into the error EPIPE without a
// SIGPIPE reaching the process: SIGPIPE is blocked in the calling thread around the write, and a
// SIGPIPE raised by this write is consumed. The process's signal dispositions are left alone.
//
// The wait on a full descriptor has no time limit by default, deliberately: a standard error that
// is full behaves as a blocking one would. Callers that must not wait forever pass a Deadline.
//
// Thread-safe; it takes no lock. Callers that need lines not to interleave hold their own lock.
#pragma once

#include <string_view>
#include <system_error>

#include "stdlog/wait.h"

namespace platform::stdlog {

// Writes all of `data` to `fd`. Returns the first error that stops it (never EINTR or EAGAIN).
// With a deadline, gives up with std::errc::timed_out once the descriptor has stayed full for
// the deadline's budget in all.
std::error_code writeAll(int fd, std::string_view data) noexcept;
std::error_code writeAll(int fd, std::string_view data, Deadline deadline,
                         const SysCalls& sys = kRealSysCalls) noexcept;

// Blocks SIGPIPE in the calling thread for its lifetime; when the guarded code reports EPIPE,
// call consumeSigpipe() so that the SIGPIPE that write raised is taken off the thread's pending
// set before the mask is restored. Used by writeAll, and by callers that write with other calls.
//
// Guards nest: while one guard is alive on a thread, the guards made inside it (writeAll's own,
// for one) change nothing and cost nothing, and their consumeSigpipe() acts for the outer one.
// Each change of the mask is a system call, as costly as a short write, so a caller that writes
// several lines, or waits for a lock before it writes, holds one guard around it all:
//
//   platform::stdlog::SigpipeGuard guard;   // one block and one unblock for all the lines
//   for (std::string_view line : lines) (void)platform::stdlog::writeAll(fd, line);
//
// Keep a guard's life short (one line, or one call's lines) and scoped: the thread's children and
// its own mask queries see SIGPIPE blocked while it lives.
class SigpipeGuard {
 public:
  SigpipeGuard() noexcept;
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void consumeSigpipe() noexcept;

 private:
  SigpipeGuard* outer_ = nullptr;  // the guard that was already in force on this thread
  bool inForce_ = false;           // this guard made SIGPIPE blocked (or found it blocked)
  bool alreadyBlocked_ = false;
  bool restore_ = false;
};

}  // namespace platform::stdlog
