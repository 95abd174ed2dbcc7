// A descriptor shared by several writers, whose writes are serialised whole.
//
//   platform::stdlog::standardError().write("one whole line\n");
//
// Every writer of standard error in the process (the standard logger, the structured loggers'
// outputs, their failure messages) goes through standardError(), so a line is never split by
// another writer's line, even when the write to a pipe is partial or interrupted by a signal.
#pragma once

#include <pthread.h>

#include <mutex>
#include <string_view>
#include <system_error>

#include "stdlog/write_all.h"

namespace platform::stdlog {

// The stream's lock: a mutex that spins briefly before it sleeps. The lock is held for one line's
// write (a system call or two), shorter than putting a waiter to sleep and waking it up again, so
// with many writers a short spin keeps the lock moving. BasicLockable, for std::lock_guard.
class StreamMutex {
 public:
  StreamMutex() noexcept {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~StreamMutex() { pthread_mutex_destroy(&mu_); }
  StreamMutex(const StreamMutex&) = delete;
  StreamMutex& operator=(const StreamMutex&) = delete;
  void lock() noexcept { pthread_mutex_lock(&mu_); }
  void unlock() noexcept { pthread_mutex_unlock(&mu_); }

 private:
  pthread_mutex_t mu_;
};

class Stream {
 public:
  explicit Stream(int fd) noexcept : fd_(fd) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const noexcept { return fd_; }

  // Writes all of `data` under the stream's lock (see writeAll for the error handling).
  std::error_code write(std::string_view data) noexcept;

  // For callers that build their text under the same lock; they write with writeLocked. Such a
  // caller makes a SigpipeGuard before it takes the lock, so that the lock is held for the write
  // alone and not for the two changes of the signal mask as well.
  StreamMutex& mutex() noexcept { return mu_; }
  std::error_code writeLocked(std::string_view data) noexcept;  // caller holds mutex()

 private:
  const int fd_;
  StreamMutex mu_;
};

// Descriptor 2, process-wide and never destroyed.
Stream& standardError() noexcept;

}  // namespace platform::stdlog
