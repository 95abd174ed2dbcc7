#include "stdlog/write_all.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform::stdlog {
namespace {

sigset_t sigpipeSet() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

namespace {
// The outermost guard in force on this thread, if any. Trivially destructible, so valid until the
// thread ends.
thread_local SigpipeGuard* tlsGuardInForce = nullptr;
}  // namespace

SigpipeGuard::SigpipeGuard() noexcept : outer_(tlsGuardInForce) {
  if (outer_ != nullptr) return;  // SIGPIPE is blocked already, by the outer guard
  const sigset_t set = sigpipeSet();
  sigset_t old;
  if (pthread_sigmask(SIG_BLOCK, &set, &old) == 0) {
    alreadyBlocked_ = sigismember(&old, SIGPIPE) == 1;
    restore_ = !alreadyBlocked_;
    // Published only once the mask holds SIGPIPE: a signal handler that runs before this makes
    // a guard of its own.
    inForce_ = true;
    tlsGuardInForce = this;
  }
}

SigpipeGuard::~SigpipeGuard() {
  if (!inForce_) return;
  tlsGuardInForce = nullptr;
  if (restore_) {
    const sigset_t set = sigpipeSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void SigpipeGuard::consumeSigpipe() noexcept {
  if (outer_ != nullptr) {
    outer_->consumeSigpipe();
    return;
  }
  // Where the caller had SIGPIPE blocked already, a pending one is theirs to handle.
  if (!restore_) return;
  const sigset_t set = sigpipeSet();
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1) return;
  const struct timespec zero{};
  int rc;
  do {
    rc = sigtimedwait(&set, nullptr, &zero);
  } while (rc < 0 && errno == EINTR);
}

std::error_code writeAll(int fd, std::string_view data) noexcept {
  return writeAll(fd, data, Deadline::unlimited(), kRealSysCalls);
}

std::error_code writeAll(int fd, std::string_view data, Deadline deadline,
                         const SysCalls& sys) noexcept {
  SigpipeGuard guard;
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = sys.write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);  // no progress, no error
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (std::error_code ec = waitWritable(fd, deadline, sys)) return ec;
      continue;
    }
    if (err == EPIPE) guard.consumeSigpipe();
    return {err, std::generic_category()};
  }
  return {};
}

}  // namespace platform::stdlog
