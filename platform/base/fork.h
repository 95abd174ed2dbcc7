// Keeping the package's locks usable in a child of fork(2).
//
//   class Registry {
//     platform::base::Mutex mu_{platform::base::ForkRank::ProfileRegistry};  // a package lock
//   };
//
// fork() copies a multi-threaded process into a child that has only the thread that forked. A
// lock another thread held at that moment stays held in the child for ever, and what it guarded
// may be half changed. So every lock of the package is a ranked one (a base::Mutex or
// base::AdaptiveMutex made with a ForkRank): the first one made registers fork handlers once
// (pthread_atfork), which take every ranked lock before fork() copies the process, in the order
// below, and release them all again in the parent and in the child. A fork therefore waits for
// the package's operations in flight on other threads (a write blocked on a full pipe included),
// and the child starts with every lock free and every guarded object whole.
//
// The order, outermost first, is the order in which the package's locks nest: code holding a
// lock of one rank may take locks of later ranks only. Ranks:
//   StructlogLogger       each structlog::Logger's lock; its output is written under it (an
//                         asynchronous output's queue, a file output's lock or a Stream's lock is
//                         taken inside), but for a descriptor's output, whose Stream's lock is
//                         taken alone
//   StructlogDestination  each further destination's lock of a logger (structlog/destinations.h),
//                         held around one write to its output, which takes the locks below
//   AsyncRegistry         the table of every asynchronous queue (structlog/async_output.h); the
//                         drain at exit holds it while each queue's writer thread finishes
//   AsyncGate             each asynchronous queue's writer gate: held around each call into the
//                         inner destination (a file output, a Stream, the journal client inside)
//   AsyncQueue            each asynchronous queue's lock (a caller may wait for room under the
//                         locks above it; the writer thread takes it inside its own gate only to
//                         queue into its own queue)
//   FileOutput            each structlog::FileOutput's lock: one write (and a rotation) under it
//   StructlogFormatter    the text formatter's one-time terminal decision
//   JournalClient         each journal::Client's connect and identity locks (never nested)
//   PlaceCategories       the table of error categories that name their place (the journal's,
//                         the log files'; base/place_category.h)
//   ProfileRegistry       the profile registry's table
//   profile               each profile's table of outstanding keys
//   IoRegistry            io::stream(fd)'s table of streams (a new Stream's lock joins inside it)
//   IoStream              each io::Stream's lock: one write under it
//   TimeZone              local-time conversions: the C library's time-zone lock, which fork does
//                         not reset, is taken only under it (base/time_zone.h)
// Locks of one rank are taken in the order they were made. Two locks of one rank must never be
// held at once (an Output of one structured logger must not write through another), and code
// that runs under a package lock (an Output's write, a Stream's builder) must neither fork nor
// make or destroy a package lock of the rank it runs under: either would deadlock the fork.
//
// Locks made without a rank (base::Mutex's default, a program's own) take no part: a program
// that forks while holding one of its own is not affected.
//
// A lock whose guarded state must be remade in the child (the threads that waited on it, or
// that it stood for, are gone there) gives its link a `child` function: it runs in the child in
// place of `unlock`, and releases the lock itself.
//
// Every ranked lock alive is held across each fork: one per structured logger, destination, text
// formatter, file output, profile and descriptor stream, two per journal client and per
// asynchronous queue, and a few more, besides the fourteen rank lists' own. ThreadSanitizer's
// deadlock detector stops the program (a CHECK in its addLock) when one thread holds more than 64
// locks, so a program under it that forks with more than 50 ranked locks alive runs with
// TSAN_OPTIONS=detect_deadlocks=0.
//
// A fork also waits for the first-use initialisations (once.h) in flight on other threads, so that
// a child never finds one half done; the package makes its process-wide objects only through
// them, never through a function-local static's guard. The handlers' own registration is read
// from constant-initialised state, and a child forked while its parent registered them registers
// them itself.
//
// Thread-safe: ranked locks may be made and destroyed on any thread, also while another forks
// (the fork waits, or runs before). If pthread_atfork fails (no memory), forks go unprotected.
#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <mutex>

namespace platform::base {

enum class ForkRank : unsigned char {
  StructlogLogger,
  StructlogDestination,
  AsyncRegistry,
  AsyncGate,
  AsyncQueue,
  FileOutput,
  StructlogFormatter,
  JournalClient,
  PlaceCategories,
  ProfileRegistry,
  Profile,
  IoRegistry,
  IoStream,
  TimeZone,
};
inline constexpr std::size_t kForkRanks = 14;
static_assert(static_cast<std::size_t>(ForkRank::TimeZone) + 1 == kForkRanks);

namespace internal {

// One ranked lock's place in its rank's list.
struct ForkLink {
  ForkLink* prev = nullptr;
  ForkLink* next = nullptr;
  void* owner = nullptr;
  void (*lock)(void* owner) noexcept = nullptr;
  void (*unlock)(void* owner) noexcept = nullptr;
  // In the child, in place of unlock (which it must do itself); null: unlock.
  void (*child)(void* owner) noexcept = nullptr;
  unsigned char rank = 0;
};

// The ranked locks of one rank, in the order they were made, under `mu` (taken first by the fork
// handlers and held until they release the rank, so the list cannot change across a fork).
struct ForkRankList {
  std::mutex mu;
  ForkLink* first = nullptr;
  ForkLink* last = nullptr;
};

inline constinit ForkRankList forkRanks[kForkRanks] = {};

// Whether the fork handlers are registered: 0 not yet, kForkHandlersRegistered, or else the pid of
// the process one of whose threads is registering them. Constant-initialised, so that no fork can
// find it half made: a child that finds its parent's pid here was forked before its parent's
// registration went through, has no handlers, and registers them itself.
inline constexpr pid_t kForkHandlersRegistered = -1;
inline constinit std::atomic<pid_t> forkHandlers{0};

// The first-use initialisations (once.h) in flight, in the low bits, and kForkPending, set by a
// fork about to copy the process once none is in flight but its own and it holds every ranked
// lock. An initialisation that begins while it is set waits for the fork to finish, so that no
// child starts with an initialisation half done by a thread it does not have.
inline constexpr unsigned kForkPending = 1u << 31;
inline constinit std::atomic<unsigned> onceGate{0};
// The first-use initialisations this thread is inside (they nest: making one object can make
// another). Those of the forking thread itself are not waited for.
inline constinit thread_local unsigned onceDepth = 0;

inline long futex(std::atomic<unsigned>& word, int op, unsigned value) noexcept {
  static_assert(sizeof(std::atomic<unsigned>) == sizeof(unsigned));
  return syscall(SYS_futex, reinterpret_cast<unsigned*>(&word), op, value, nullptr, nullptr, 0);
}

// Waits a moment, longer the more often it has waited, for a condition another thread is about to
// make true.
inline void pause(unsigned& rounds) noexcept {
  if (rounds++ < 64) {
    sched_yield();
  } else {
    const timespec ms{0, 1000 * 1000};
    nanosleep(&ms, nullptr);
  }
}

// Takes every ranked lock, outermost first.
inline void lockRanks() noexcept {
  for (ForkRankList& rank : forkRanks) {
    rank.mu.lock();
    for (ForkLink* l = rank.first; l != nullptr; l = l->next) l->lock(l->owner);
  }
}

// Every lock lockRanks took, innermost first: in the parent, and (with each link's child function
// where it has one) in the child.
template <bool kChild>
void unlockRanks() noexcept {
  for (std::size_t r = kForkRanks; r-- > 0;) {
    ForkRankList& rank = forkRanks[r];
    for (ForkLink* l = rank.last; l != nullptr; l = l->prev) {
      if (kChild && l->child != nullptr) {
        l->child(l->owner);
      } else {
        l->unlock(l->owner);
      }
    }
    rank.mu.unlock();
  }
}

// Before fork copies the process: no first-use initialisation in flight on another thread, and
// every ranked lock held. An initialisation may begin while the locks are being taken, and may
// then wait for one of them; so the count is looked at again once they are all held, and where it
// has grown they are all let go again, for that initialisation to finish. Each initialisation
// runs once in a process's life, so this is tried again only a bounded number of times.
inline void forkPrepare() noexcept {
  forkHandlers.store(kForkHandlersRegistered, std::memory_order_relaxed);
  const unsigned own = onceDepth;
  for (;;) {
    for (unsigned rounds = 0; (onceGate.load(std::memory_order_acquire) & ~kForkPending) != own;) {
      pause(rounds);
    }
    lockRanks();
    unsigned expected = own;
    if (onceGate.compare_exchange_strong(expected, own | kForkPending, std::memory_order_acq_rel)) {
      return;
    }
    unlockRanks<false>();
  }
}

inline void forkParent() noexcept {
  unlockRanks<false>();
  onceGate.fetch_and(~kForkPending, std::memory_order_release);
  (void)futex(onceGate, FUTEX_WAKE_PRIVATE, INT_MAX);
}

inline void forkChild() noexcept {
  unlockRanks<true>();
  // The threads that waited at the gate are not in the child.
  onceGate.store(onceDepth, std::memory_order_release);
}

[[gnu::noinline]] inline void registerForkHandlersSlow() noexcept {
  const pid_t self = getpid();
  for (unsigned rounds = 0;;) {
    pid_t seen = forkHandlers.load(std::memory_order_acquire);
    if (seen == kForkHandlersRegistered) return;
    if (seen == self) {  // another thread of this process is registering them
      pause(rounds);
      continue;
    }
    if (!forkHandlers.compare_exchange_strong(seen, self, std::memory_order_acq_rel)) continue;
    (void)pthread_atfork(&forkPrepare, &forkParent, &forkChild);
    forkHandlers.store(kForkHandlersRegistered, std::memory_order_release);
    return;
  }
}

// Registers the fork handlers, once per process. Reads one constant-initialised word once done.
// If pthread_atfork fails (no memory), forks go unprotected.
inline void registerForkHandlers() noexcept {
  if (forkHandlers.load(std::memory_order_acquire) != kForkHandlersRegistered) {
    registerForkHandlersSlow();
  }
}

// The handlers are registered as the program is loaded, before main and before any thread of its
// own starts, and not only on the first use of a ranked lock: a fork already under way when
// another thread registers them runs without them (the C library runs only the handlers that were
// there when the fork began, and lets registrations through meanwhile), and would copy that
// thread's first use of the package half done. A library of the package loaded later into a
// process whose threads fork (dlopen) registers them as it is loaded, and a fork racing that
// load is unprotected.
inline const bool forkHandlersAtLoad = (registerForkHandlers(), true);

// A thread beginning a first-use initialisation: waits while a fork is about to copy the process
// (unless it is already inside one, which the fork has counted).
inline void enterOnce() noexcept {
  if (onceDepth++ > 0) {
    onceGate.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  unsigned seen = onceGate.load(std::memory_order_relaxed);
  for (;;) {
    if ((seen & kForkPending) != 0) {
      (void)futex(onceGate, FUTEX_WAIT_PRIVATE, seen);
      seen = onceGate.load(std::memory_order_relaxed);
    } else if (onceGate.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) {
      return;
    }
  }
}

inline void leaveOnce() noexcept {
  --onceDepth;
  onceGate.fetch_sub(1, std::memory_order_acq_rel);
}

// Appends `link` (its rank set) to `list`, its rank's list, whose mu the caller holds.
inline void linkFork(ForkLink& link, ForkRankList& list) noexcept {
  link.prev = list.last;
  link.next = nullptr;
  (list.last != nullptr ? list.last->next : list.first) = &link;
  list.last = &link;
}

inline void joinFork(ForkLink& link, ForkRank rank) noexcept {
  registerForkHandlers();
  link.rank = static_cast<unsigned char>(rank);
  ForkRankList& list = forkRanks[link.rank];
  std::lock_guard<std::mutex> lock(list.mu);
  linkFork(link, list);
}

inline void leaveFork(ForkLink& link) noexcept {
  ForkRankList& list = forkRanks[link.rank];
  std::lock_guard<std::mutex> lock(list.mu);
  (link.prev != nullptr ? link.prev->next : list.first) = link.next;
  (link.next != nullptr ? link.next->prev : list.last) = link.prev;
  link.prev = link.next = nullptr;
}

}  // namespace internal
}  // namespace platform::base
