// A holder for process-wide objects that are built once and never destroyed.
//
//   // A global, built before main (constant-initialised where the type allows it):
//   platform::base::NeverDestroyed<Registry> registryStorage;
//   Registry& registry = registryStorage.get();
//
// For an object built on first use, see LazyStatic (once.h): a function-local static of this
// holder has a guard that a fork can catch taken.
//
// Loggers, streams and registries are used from other objects' destructors at exit. A plain
// static would be destroyed at exit() while such a destructor may still reach it; a `new` that is
// never deleted works but hides the object from leak checkers' view of static storage. The holder
// keeps the object in static storage, never runs its destructor, and so everything it points at
// stays reachable until the process is gone.
#pragma once

#include <utility>

namespace platform::base {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  constexpr explicit NeverDestroyed(Args&&... args) : value_(std::forward<Args>(args)...) {}
  // Deliberately empty: the held object is never destroyed.
  ~NeverDestroyed() {}

  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  constexpr T& get() noexcept { return value_; }
  constexpr const T& get() const noexcept { return value_; }
  constexpr T* operator->() noexcept { return &value_; }
  constexpr const T* operator->() const noexcept { return &value_; }
  constexpr T& operator*() noexcept { return value_; }
  constexpr const T& operator*() const noexcept { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace platform::base
