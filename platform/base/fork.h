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
//   StructlogFileSetup    the installing of the file outputs' SIGHUP handler (never nested,
//                         nothing taken inside)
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
// asynchronous queue, and a few more, besides the fifteen rank lists' own. ThreadSanitizer's
// deadlock detector stops the program (a CHECK in its addLock) when one thread holds more than 64
// locks, so a program under it that forks with more than 49 ranked locks alive runs with
// TSAN_OPTIONS=detect_deadlocks=0.
//
// Thread-safe: ranked locks may be made and destroyed on any thread, also while another forks
// (the fork waits, or runs before). If pthread_atfork fails (no memory), forks go unprotected.
#pragma once

#include <pthread.h>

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
  StructlogFileSetup,
  TimeZone,
};
inline constexpr std::size_t kForkRanks = 15;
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

inline void forkPrepare() noexcept {
  for (ForkRankList& rank : forkRanks) {
    rank.mu.lock();
    for (ForkLink* l = rank.first; l != nullptr; l = l->next) l->lock(l->owner);
  }
}

// Every lock the prepare handler took, innermost first: in the parent, and (with each link's
// child function where it has one) in the child.
template <bool kChild>
void forkRelease() noexcept {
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

// Registers the fork handlers, once per process. A static's initialisation and not
// std::call_once: pthread_once, behind call_once, wakes futex waiters with a system call every
// time it runs an initialisation, waiters or not; the static's guard wakes only threads that
// waited on it.
inline void registerForkHandlers() noexcept {
  static const bool registered [[maybe_unused]] =
      pthread_atfork(&forkPrepare, &forkRelease<false>, &forkRelease<true>) == 0;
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
