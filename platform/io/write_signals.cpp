#include <panel-platform/io/write_signals.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace platform::io {
namespace {

constexpr struct {
  int signal;
  unsigned bit;
} kWriteSignals[] = {{SIGPIPE, internal::kSigpipeBit}, {SIGXFSZ, internal::kSigxfszBit}};

sigset_t setOf(unsigned bits) noexcept {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& s : kWriteSignals) {
    if (bits & s.bit) sigaddset(&set, s.signal);
  }
  return set;
}

// The policy's handler: the signal is taken and nothing happens; the write reports its error.
void ignoreWriteSignal(int) {}

// Whether `signal` is harmless for writes once this returns: left alone where it is ignored or
// already has the policy's handler, given the policy's handler where it has the default action,
// not covered where it has a handler of someone else's.
//
// One sigaction(2) in the usual case: the policy's handler goes in and the old disposition comes
// back in the same call. Where the old one was not the default, it is put back exactly as it was
// (a second call). In between, for that moment, a signal sent by someone else runs the policy's
// handler: harmless where the signal was ignored, and before any thread of ours writes.
bool coverSignal(int signal) noexcept {
  struct sigaction policy {};
  policy.sa_handler = &ignoreWriteSignal;
  sigemptyset(&policy.sa_mask);
  policy.sa_flags = SA_RESTART;
  struct sigaction old {};
  if (sigaction(signal, &policy, &old) != 0) return false;
  const bool wasOurs = old.sa_handler == &ignoreWriteSignal && (old.sa_flags & SA_SIGINFO) == 0;
  if (wasOurs || old.sa_handler == SIG_DFL) return true;
  // Ignored, or someone else's handler: put back, mask and flags included.
  if (sigaction(signal, &old, nullptr) != 0) return false;
  return old.sa_handler == SIG_IGN;
}

// The outermost guard in force on this thread, if any. Trivially destructible, so valid until the
// thread ends.
thread_local WriteSignalGuard* tlsGuardInForce = nullptr;

}  // namespace

bool adoptWriteSignalPolicy() noexcept {
  unsigned unguarded = 0;
  for (const auto& s : kWriteSignals) {
    if (!coverSignal(s.signal)) unguarded |= s.bit;
  }
  internal::unguardedWriteSignals.store(unguarded, std::memory_order_release);
  return unguarded == 0;
}

void WriteSignalGuard::engage(unsigned unguarded) noexcept {
  outer_ = tlsGuardInForce;
  if (outer_ != nullptr) return;  // blocked already, by the outer guard
  const sigset_t set = setOf(unguarded);
  sigset_t old;
  if (pthread_sigmask(SIG_BLOCK, &set, &old) != 0) return;
  for (const auto& s : kWriteSignals) {
    if ((unguarded & s.bit) && sigismember(&old, s.signal) != 1) blocked_ |= s.bit;
  }
  // Published only once the mask holds the signals: a signal handler that runs before this
  // makes a guard of its own.
  inForce_ = true;
  tlsGuardInForce = this;
}

void WriteSignalGuard::release() noexcept {
  tlsGuardInForce = nullptr;
  if (blocked_ != 0) {
    const sigset_t set = setOf(blocked_);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void WriteSignalGuard::consume(int err) noexcept {
  if (outer_ != nullptr) {
    outer_->consume(err);
    return;
  }
  const unsigned bit = err == EPIPE   ? internal::kSigpipeBit
                       : err == EFBIG ? internal::kSigxfszBit
                                      : 0u;
  // A signal this guard did not block either went to the policy's handler (or was ignored), or
  // was blocked by the thread's own code, which then has it to handle.
  if ((blocked_ & bit) == 0) return;
  const sigset_t set = setOf(bit);
  const int signal = bit == internal::kSigpipeBit ? SIGPIPE : SIGXFSZ;
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, signal) != 1) return;
  const struct timespec zero {};
  int rc;
  do {
    rc = sigtimedwait(&set, nullptr, &zero);
  } while (rc < 0 && errno == EINTR);
}

}  // namespace platform::io
