#include "stdlog/write_all.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform::stdlog {
namespace {

ssize_t realWrite(int fd, const void* buf, std::size_t count) { return ::write(fd, buf, count); }
int realPoll(struct pollfd* fds, nfds_t nfds, int timeout) { return ::poll(fds, nfds, timeout); }

const SysCalls kReal{&realWrite, &realPoll};

sigset_t sigpipeSet() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

long long monotonicMs() noexcept {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

const SysCalls& realSysCalls() noexcept { return kReal; }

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
  return writeAllFor(fd, data, -1, kReal);
}

std::error_code writeAll(int fd, std::string_view data, const SysCalls& sys) noexcept {
  return writeAllFor(fd, data, -1, sys);
}

std::error_code writeAllFor(int fd, std::string_view data, int timeoutMs) noexcept {
  return writeAllFor(fd, data, timeoutMs, kReal);
}

std::error_code writeAllFor(int fd, std::string_view data, int timeoutMs,
                            const SysCalls& sys) noexcept {
  SigpipeGuard guard;
  const char* p = data.data();
  std::size_t left = data.size();
  const long long deadline = timeoutMs < 0 ? -1 : monotonicMs() + timeoutMs;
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
      int wait = -1;
      if (deadline >= 0) {
        const long long now = monotonicMs();
        if (now >= deadline) return std::make_error_code(std::errc::timed_out);
        wait = static_cast<int>(deadline - now);
      }
      struct pollfd pfd{fd, POLLOUT, 0};
      const int rc = sys.poll(&pfd, 1, wait);
      if (rc < 0 && errno != EINTR) return {errno, std::generic_category()};
      if (rc > 0 && (pfd.revents & POLLNVAL)) return std::make_error_code(std::errc::bad_file_descriptor);
      // Ready, an error condition (the next write reports it), a timeout or EINTR: try again.
      continue;
    }
    if (err == EPIPE) guard.consumeSigpipe();
    return {err, std::generic_category()};
  }
  return {};
}

}  // namespace platform::stdlog
