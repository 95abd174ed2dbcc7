// A global operator new that fails on demand, for tests of what code does when memory runs out.
// Linking the failing_new library replaces operator new for the whole test program, so such a
// test is a program of its own, built only without the sanitizers (they bring their own).
//
//   Registry reg;
//   std::error_code ec;
//   // create() with its 1st allocation failing, then its 2nd, ..., until a run makes no more
//   // allocations than the one that fails; each run is checked after it, allocating normally.
//   platform::testing::failEachAllocationInTurn(
//       [&] { ec = reg.create("sockets").error; },
//       [&](std::size_t nth, bool refused) {
//         EXPECT_EQ(ec, refused ? std::errc::not_enough_memory : std::error_code{}) << nth;
//       });
//
// Only the calling thread's allocations are counted and failed: a test framework's or another
// thread's go on as usual. A refused allocation throws std::bad_alloc (the nothrow forms, which
// libstdc++ builds on the throwing one, return null).
#pragma once

#include <cstddef>
#include <cstdlib>

namespace platform::testing {

enum class FailMode {
  FromThenOn,  // the nth allocation and every one after it fail: memory stays exhausted
  Once,        // only the nth fails; the next may find memory again
};

// While it lives, the calling thread's allocations are counted from 1, and the `nth` fails (with
// FailMode::FromThenOn, so does every later one). Scopes do not nest.
class FailingAllocations {
 public:
  explicit FailingAllocations(std::size_t nth, FailMode mode = FailMode::FromThenOn) noexcept;
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // Allocations asked for in this scope so far, refused ones included.
  [[nodiscard]] std::size_t seen() const noexcept;
  // Whether an allocation was refused in this scope.
  [[nodiscard]] bool refused() const noexcept;
};

// Runs `run()` with its 1st allocation failing, then again with its 2nd failing, and so on; after
// each run, outside the failing scope, calls `check(nth, refused)`. Stops after the first run in
// which no allocation was refused (the run needed fewer than nth). Returns how many allocations
// that last, unhindered run made. `run` must leave things so that it can run again.
template <class Run, class Check>
std::size_t failEachAllocationInTurn(Run&& run, Check&& check,
                                     FailMode mode = FailMode::FromThenOn) {
  // A call that never stops allocating would make this loop forever.
  constexpr std::size_t kMostAllocations = 100000;
  for (std::size_t nth = 1; nth <= kMostAllocations; ++nth) {
    bool refused = false;
    std::size_t seen = 0;
    {
      FailingAllocations failing(nth, mode);
      run();
      refused = failing.refused();
      seen = failing.seen();
    }
    check(nth, refused);
    if (!refused) return seen;
  }
  std::abort();
}

}  // namespace platform::testing
