// First-use initialisation that a fork cannot catch half done.
//
//   Logger& standard() {
//     static constinit platform::base::LazyStatic<Logger> logger;
//     return logger.get([] { return Logger(standardError()); });
//   }
//
//   void installOnce() {
//     static constinit platform::base::Once once;
//     once.call([] { /* ... */ });
//   }
//
// A function-local static with a dynamic initialiser has a guard that the C++ runtime takes while
// the initialiser runs. A child forked at that moment by another thread keeps the guard taken and
// has no thread to release it: the child's first use of the static waits for ever. Once and
// LazyStatic are constant-initialised instead, and every fork of a process that uses the package
// waits until no first-use initialisation is in flight on another thread (fork.h), so a child
// finds each one either not begun or done.
//
// Rules for what runs inside: an initialisation must not fork, and must not call itself. It may
// make ranked locks and take them, and begin other first-use initialisations. One that begins
// while its thread holds a ranked lock takes only locks of later ranks, as all code under that
// lock must (fork.h); then a fork never waits for it while it waits for the fork.
//
// Once done, `call` and `get` read one word (acquire), as a function-local static's guard does.
// An initialisation that throws leaves the object unmade; the next call tries again.
//
// Both are trivially destructible, so that a function-local `static constinit` one has no guard
// at all. Thread-safe. Never destroyed: LazyStatic's object lives until the process ends, so that
// it is usable from static destructors.
#pragma once

#include <panel-platform/base/fork.h>

#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace platform::base {

class Once {
 public:
  constexpr Once() noexcept = default;
  Once(const Once&) = delete;
  Once& operator=(const Once&) = delete;

  // Runs `f` if no call has run it to its end yet, and returns once one has. Calls made while
  // another thread runs it wait for it.
  template <typename F>
  void call(F&& f) {
    if (state_.load(std::memory_order_acquire) != kDone) slow(f);
  }

  [[nodiscard]] bool done() const noexcept {
    return state_.load(std::memory_order_acquire) == kDone;
  }

 private:
  static constexpr unsigned kIdle = 0;
  static constexpr unsigned kRunning = 1;
  static constexpr unsigned kRunningWaited = 2;  // running, and some thread waits for it
  static constexpr unsigned kDone = 3;

  template <typename F>
  [[gnu::noinline]] void slow(F& f) {
    internal::registerForkHandlers();
    for (;;) {
      unsigned seen = state_.load(std::memory_order_acquire);
      if (seen == kDone) return;
      if (seen != kIdle) {
        if (seen == kRunningWaited ||
            state_.compare_exchange_strong(seen, kRunningWaited, std::memory_order_acquire)) {
          (void)internal::futex(state_, FUTEX_WAIT_PRIVATE, kRunningWaited);
        }
        continue;
      }
      internal::enterOnce();
      if (!state_.compare_exchange_strong(seen, kRunning, std::memory_order_acquire)) {
        internal::leaveOnce();
        continue;
      }
      try {
        f();
      } catch (...) {
        finish(kIdle);
        throw;
      }
      finish(kDone);
      return;
    }
  }

  void finish(unsigned to) noexcept {
    if (state_.exchange(to, std::memory_order_acq_rel) == kRunningWaited) {
      (void)internal::futex(state_, FUTEX_WAKE_PRIVATE, INT_MAX);
    }
    internal::leaveOnce();
  }

  std::atomic<unsigned> state_{kIdle};
};

template <typename T>
class LazyStatic {
 public:
  constexpr LazyStatic() noexcept = default;
  LazyStatic(const LazyStatic&) = delete;
  LazyStatic& operator=(const LazyStatic&) = delete;

  // The object, made from `make()` (which returns a T) by the first call.
  template <typename Make>
  [[gnu::always_inline]] T& get(Make&& make) {
    once_.call([&] { ::new (static_cast<void*>(storage_)) T(make()); });
    return *std::launder(reinterpret_cast<T*>(storage_));
  }

 private:
  // Raw storage, so that the holder is trivially destructible: a function-local static with a
  // destructor needs a guard to register it, which is what this holder does without.
  Once once_;
  alignas(T) unsigned char storage_[sizeof(T)] = {};
};

}  // namespace platform::base
