// Keeping the signals a failed write raises from ending the process: SIGPIPE (a pipe or socket
// nobody reads any more) and SIGXFSZ (a file that reached the file-size limit, RLIMIT_FSIZE).
// By default either ends the process; the write helper turns both into ordinary errors (EPIPE,
// EFBIG) instead.
//
//   int main() {
//     // First thing, before any thread starts; false where a signal has someone else's handler:
//     (void)platform::io::adoptWriteSignalPolicy();   // the guard keeps that one away instead
//     ...
//   }
//
// There are two ways to keep the signals away, and this file holds both:
//
// - The process policy, adoptWriteSignalPolicy(): where a signal's disposition is the default, it
//   installs a handler that does nothing (with SA_RESTART), so the signal no longer ends the
//   process and the failed write simply reports its error. A disposition of SIG_IGN is already
//   safe and is left as it is. Once both signals are covered, writing costs no system call beyond
//   the write itself. A caught signal's handler is reset to the default at execve, so programs the
//   process starts see the normal SIGPIPE and SIGXFSZ; SIG_IGN would be inherited by them, which
//   is why the policy never sets it. Adopting it costs one sigaction(2) a signal where the
//   disposition is the default (the handler goes in and the old disposition comes back in one
//   call), two where it is not (the old one is put back as it was, mask and flags included).
//   The trade: the policy is process-wide, and it is a snapshot. Code that later sets a signal
//   back to SIG_DFL makes writes able to end the process again, and code that later installs its
//   own handler gets the write's signals; call adoptWriteSignalPolicy() again after changing
//   either disposition.
//
// - The guard, WriteSignalGuard: for a signal the policy does not cover (a program that never
//   adopted it, as a library user may, or a signal that has a handler of someone else's, which
//   must not see our signals), the guard blocks the signal in the writing thread around the
//   write, and consumes the one a failed write raised before the mask is restored. Each change of
//   the mask is a system call (pthread_sigmask).
//
// The guard first reads one flag inline; where the policy covers both signals, that is all it
// does. writeAll and every Stream write make their own guard, so callers rarely need one.
//
// Thread-safety: adoptWriteSignalPolicy() changes process-wide dispositions; call it before other
// threads start (it must not race another sigaction). Guards are per thread and need no lock.
#pragma once

#include <atomic>

namespace platform::io {

// Makes the process's policy keep SIGPIPE and SIGXFSZ harmless for writes, as above. Returns true
// when both signals are covered (the guard then costs nothing); false where one of them has a
// handler of someone else's, which is left in place and kept from seeing our signals by the guard.
// Calling it again re-reads the dispositions.
[[nodiscard]] bool adoptWriteSignalPolicy() noexcept;

namespace internal {
inline constexpr unsigned kSigpipeBit = 1;
inline constexpr unsigned kSigxfszBit = 2;
// The write signals the process policy does not cover, as bits; both until the policy is adopted.
inline constinit std::atomic<unsigned> unguardedWriteSignals{kSigpipeBit | kSigxfszBit};
}  // namespace internal

// Blocks, for its lifetime and in the calling thread, the write signals the process policy does
// not cover. When the guarded write fails with EPIPE or EFBIG, call consumeSignalOf(errno value)
// so that the signal that write raised is taken off the thread's pending set before the mask is
// restored.
//
// Guards nest: while one guard is in force on a thread, the guards made inside it change nothing,
// and their consumeSignalOf() acts for the outer one. A caller that writes several lines without
// the policy can hold one guard around them all:
//
//   platform::io::WriteSignalGuard guard;   // at most one block and one unblock in all
//   for (std::string_view line : lines) (void)platform::io::writeAll(fd, line);
//
// Keep a guard's life short and scoped: while it blocks a signal, threads and programs started
// from the thread inherit the blocked mask. Where the thread had a signal blocked already, a
// pending one is left for the thread's own code.
class WriteSignalGuard {
 public:
  WriteSignalGuard() noexcept {
    const unsigned unguarded = internal::unguardedWriteSignals.load(std::memory_order_relaxed);
    if (unguarded != 0) engage(unguarded);
  }
  ~WriteSignalGuard() {
    if (inForce_) release();
  }
  WriteSignalGuard(const WriteSignalGuard&) = delete;
  WriteSignalGuard& operator=(const WriteSignalGuard&) = delete;

  // `err` is the errno of the failed write; only EPIPE (SIGPIPE) and EFBIG (SIGXFSZ) raise one.
  void consumeSignalOf(int err) noexcept {
    if (inForce_ || outer_ != nullptr) consume(err);
  }

 private:
  void engage(unsigned unguarded) noexcept;
  void release() noexcept;
  void consume(int err) noexcept;

  WriteSignalGuard* outer_ = nullptr;  // the guard that was already in force on this thread
  bool inForce_ = false;               // this guard is the thread's outermost one
  unsigned blocked_ = 0;               // the signals this guard blocked, and unblocks at its end
};

}  // namespace platform::io
