// Mutexes that clang's thread-safety analysis understands, and the annotations that state which
// lock guards what.
//
//   class Counter {
//    public:
//     void add() PANEL_EXCLUDES(mu_) {
//       platform::base::MutexLock lock(mu_);
//       ++n_;
//     }
//    private:
//     platform::base::Mutex mu_;
//     int n_ PANEL_GUARDED_BY(mu_) = 0;
//   };
//
// With clang and -Wthread-safety, touching n_ without holding mu_ is a compile error. With other
// compilers the annotations expand to nothing.
//
// The package's own locks are made with a ForkRank (`Mutex mu_{ForkRank::Profile}`): every fork
// then takes them first and releases them in parent and child, so that a child of a
// multi-threaded process finds them free (see fork.h for the order). A lock made without a rank
// is an ordinary mutex and takes no part.
#pragma once

#include <panel-platform/base/fork.h>
#include <pthread.h>

#include <mutex>

#if defined(__clang__)
#define PANEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PANEL_THREAD_ANNOTATION(x)
#endif

#define PANEL_CAPABILITY(x) PANEL_THREAD_ANNOTATION(capability(x))
#define PANEL_SCOPED_CAPABILITY PANEL_THREAD_ANNOTATION(scoped_lockable)
#define PANEL_GUARDED_BY(x) PANEL_THREAD_ANNOTATION(guarded_by(x))
#define PANEL_PT_GUARDED_BY(x) PANEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define PANEL_REQUIRES(...) PANEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PANEL_ACQUIRE(...) PANEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PANEL_RELEASE(...) PANEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PANEL_TRY_ACQUIRE(...) PANEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define PANEL_EXCLUDES(...) PANEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define PANEL_RETURN_CAPABILITY(x) PANEL_THREAD_ANNOTATION(lock_returned(x))
#define PANEL_NO_THREAD_SAFETY_ANALYSIS PANEL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace platform::base {

// A plain mutex (std::mutex underneath).
class PANEL_CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() noexcept = default;
  // A lock of the package, taken around every fork in the order of its rank (fork.h).
  explicit Mutex(ForkRank rank) noexcept {
    link_.owner = this;
    link_.lock = [](void* m) noexcept { static_cast<Mutex*>(m)->mu_.lock(); };
    link_.unlock = [](void* m) noexcept { static_cast<Mutex*>(m)->mu_.unlock(); };
    internal::joinFork(link_, rank);
  }
  ~Mutex() {
    if (link_.owner != nullptr) internal::leaveFork(link_);
  }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() PANEL_ACQUIRE() { mu_.lock(); }
  void unlock() PANEL_RELEASE() { mu_.unlock(); }
  [[nodiscard]] bool try_lock() PANEL_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::mutex mu_;
  internal::ForkLink link_;  // joined (owner set) for a ranked lock only
};

// A mutex that spins briefly before it sleeps (glibc's adaptive mutex). For locks held for one
// system call or less, where putting a waiter to sleep and waking it costs more than the wait.
class PANEL_CAPABILITY("mutex") AdaptiveMutex {
 public:
  // glibc's static initialiser, as pthread_mutex_init with an attribute of that type would set it:
  // no calls into the C library for a lock made at start.
  AdaptiveMutex() noexcept = default;
  // A lock of the package, taken around every fork in the order of its rank (fork.h).
  explicit AdaptiveMutex(ForkRank rank) noexcept : AdaptiveMutex() {
    link_.owner = this;
    link_.lock = [](void* m) noexcept { pthread_mutex_lock(&static_cast<AdaptiveMutex*>(m)->mu_); };
    link_.unlock = [](void* m) noexcept {
      pthread_mutex_unlock(&static_cast<AdaptiveMutex*>(m)->mu_);
    };
    internal::joinFork(link_, rank);
  }
  ~AdaptiveMutex() {
    if (link_.owner != nullptr) internal::leaveFork(link_);
    pthread_mutex_destroy(&mu_);
  }
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

  void lock() PANEL_ACQUIRE() { pthread_mutex_lock(&mu_); }
  void unlock() PANEL_RELEASE() { pthread_mutex_unlock(&mu_); }

 private:
  pthread_mutex_t mu_ = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;
  internal::ForkLink link_;  // joined (owner set) for a ranked lock only
};

// Holds a mutex for its scope.
template <typename M>
class PANEL_SCOPED_CAPABILITY BasicMutexLock {
 public:
  explicit BasicMutexLock(M& mu) PANEL_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~BasicMutexLock() PANEL_RELEASE() { mu_.unlock(); }
  BasicMutexLock(const BasicMutexLock&) = delete;
  BasicMutexLock& operator=(const BasicMutexLock&) = delete;

 private:
  M& mu_;
};

using MutexLock = BasicMutexLock<Mutex>;
using AdaptiveMutexLock = BasicMutexLock<AdaptiveMutex>;

}  // namespace platform::base
