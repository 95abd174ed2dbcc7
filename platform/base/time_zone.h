// Reading the process's time zone once, and converting to local time, for every facility that
// stamps lines.
//
//   platform::base::readTimeZoneOnce();   // before the first conversion
//   struct tm tm;
//   if (platform::base::localTime(second, tm)) { ... }
//
// localtime_r(3) reads the zone only if nothing has read it yet, and never again; tzset(3) reads
// it each time it is called (a stat of /etc/localtime, or of the TZ file, every call). The
// facilities that stamp lines each need the zone read before their first stamp, and the process
// needs it read only once.
//
// The C library takes a lock of its own inside every conversion (localtime_r and gmtime_r alike)
// and inside tzset, and fork(2) does not reset it: a child forked while another thread converted
// would wait for it for ever. So the package converts only through these functions, under a lock
// of rank ForkRank::TimeZone that every fork takes first (fork.h). Conversions are rare (the
// loggers' stamps convert each second once for the process, local_stamps.h), so the lock costs
// nothing measurable.
//
// Thread-safe.
#pragma once

#include <panel-platform/base/fork.h>
#include <panel-platform/base/mutex.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>

namespace platform::base {

namespace internal {

// The time-zone lock: constant-initialised, so that no thread is ever in the middle of making it
// while another forks (a lock made on first use, as a function-local static, would leave a child
// forked during its making waiting for that for ever). It joins the fork handlers' list of its
// rank on its first use, under that list's own lock, which every fork takes first.
class PANEL_CAPABILITY("mutex") TimeZoneLock {
 public:
  constexpr TimeZoneLock() noexcept = default;
  TimeZoneLock(const TimeZoneLock&) = delete;
  TimeZoneLock& operator=(const TimeZoneLock&) = delete;

  void lock() PANEL_ACQUIRE() {
    if (!joined_.load(std::memory_order_acquire)) join();
    mu_.lock();
  }
  void unlock() PANEL_RELEASE() { mu_.unlock(); }

 private:
  void join() noexcept {
    registerForkHandlers();
    ForkRankList& list = forkRanks[static_cast<std::size_t>(ForkRank::TimeZone)];
    std::lock_guard<std::mutex> guard(list.mu);
    if (joined_.load(std::memory_order_relaxed)) return;
    link_.owner = this;
    link_.lock = [](void* m) noexcept { static_cast<TimeZoneLock*>(m)->mu_.lock(); };
    link_.unlock = [](void* m) noexcept { static_cast<TimeZoneLock*>(m)->mu_.unlock(); };
    link_.rank = static_cast<unsigned char>(ForkRank::TimeZone);
    linkFork(link_, list);
    joined_.store(true, std::memory_order_release);
  }

  std::mutex mu_;
  ForkLink link_;
  std::atomic<bool> joined_{false};
};

static_assert(std::is_trivially_destructible_v<TimeZoneLock>);  // usable at exit

inline constinit TimeZoneLock timeZoneLock;
inline constinit std::atomic<bool> timeZoneRead{false};

}  // namespace internal

inline void readTimeZoneOnce() noexcept {
  // A flag under the lock rather than a function-local static, whose making another thread could
  // be in the middle of when this one forks.
  if (internal::timeZoneRead.load(std::memory_order_acquire)) return;
  BasicMutexLock<internal::TimeZoneLock> lock(internal::timeZoneLock);
  if (!internal::timeZoneRead.load(std::memory_order_relaxed)) {
    tzset();
    internal::timeZoneRead.store(true, std::memory_order_release);
  }
}

// localtime_r(&second, &out): false where the C library has no local time for `second`.
[[nodiscard]] inline bool localTime(time_t second, struct tm& out) noexcept {
  BasicMutexLock<internal::TimeZoneLock> lock(internal::timeZoneLock);
  return localtime_r(&second, &out) != nullptr;
}

// gmtime_r(&second, &out): false where the C library has no time for `second`.
[[nodiscard]] inline bool utcTime(time_t second, struct tm& out) noexcept {
  BasicMutexLock<internal::TimeZoneLock> lock(internal::timeZoneLock);
  return gmtime_r(&second, &out) != nullptr;
}

}  // namespace platform::base
