// Per-thread reusable state that stays safe to use at thread exit and at process exit.
//
//   struct Scratch { std::string line; };     // a type of the caller's own: one cache per type
//
//   void writeEntry(std::string_view text) {
//     platform::base::ThreadCache<Scratch>::Lease scratch;   // this thread's Scratch, or a fresh
//     one scratch->line.assign(text);
//     ...
//   }
//
// A facility that keeps buffers per thread (so that a warm call allocates nothing) must still work
// when it is called
//   - from a destructor of another thread_local object, after the thread's buffers were destroyed,
//   - from a static destructor at exit(), after the main thread's thread_local objects were
//     destroyed (they go first),
//   - from inside itself (a hook that logs while its entry is being written).
// A Lease gives the thread's cached T when it is alive and free, and otherwise a fresh T that
// lives as long as the lease; callers cannot tell the two apart, so every call site is safe in all
// three cases. The thread's T is built on the thread's first lease and destroyed at thread exit.
//
// The state that tells whether the cached T is still alive is a trivially destructible
// thread_local, which stays readable until the thread is gone.
//
// T must be default-constructible. Give each use a type of its own: two facilities that asked for
// ThreadCache<std::string> would share one string.
#pragma once

#include <optional>

namespace platform::base {

template <typename T>
class ThreadCache {
 public:
  class Lease {
   public:
    Lease() : cached_(claim()) {
      if (cached_ == nullptr) fresh_.emplace();
    }
    ~Lease() {
      if (cached_ != nullptr) holder().busy = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    T& get() noexcept { return cached_ != nullptr ? *cached_ : *fresh_; }
    T& operator*() noexcept { return get(); }
    T* operator->() noexcept { return &get(); }
    // True when the lease holds the thread's cached T (warm buffers), false for a fresh one.
    bool cached() const noexcept { return cached_ != nullptr; }

   private:
    T* cached_;
    std::optional<T> fresh_;
  };

 private:
  enum class State : unsigned char { Unused, Live, Gone };

  struct Holder {
    T value{};
    bool busy = false;
    Holder() noexcept(noexcept(T())) { state() = State::Live; }
    ~Holder() { state() = State::Gone; }
  };

  // Trivially destructible, so it outlives the holder and stays valid until the thread ends.
  static State& state() noexcept {
    thread_local State s = State::Unused;
    return s;
  }

  static Holder& holder() {
    thread_local Holder h;
    return h;
  }

  static T* claim() {
    if (state() == State::Gone) return nullptr;
    Holder& h = holder();
    if (h.busy) return nullptr;
    h.busy = true;
    return &h.value;
  }
};

}  // namespace platform::base
