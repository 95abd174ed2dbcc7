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
// of rank ForkRank::TimeZone that every fork takes first (fork.h). Each facility converts once
// per second of its stamps, not once per line.
//
// Thread-safe.
#pragma once

#include <panel-platform/base/mutex.h>
#include <panel-platform/base/never_destroyed.h>
#include <time.h>

namespace platform::base {

namespace internal {
inline Mutex& timeZoneLock() noexcept {
  static NeverDestroyed<Mutex> mu(ForkRank::TimeZone);
  return *mu;
}
}  // namespace internal

inline void readTimeZoneOnce() noexcept {
  static const bool once = [] {
    MutexLock lock(internal::timeZoneLock());
    tzset();
    return true;
  }();
  (void)once;
}

// localtime_r(&second, &out): false where the C library has no local time for `second`.
[[nodiscard]] inline bool localTime(time_t second, struct tm& out) noexcept {
  MutexLock lock(internal::timeZoneLock());
  return localtime_r(&second, &out) != nullptr;
}

// gmtime_r(&second, &out): false where the C library has no time for `second`.
[[nodiscard]] inline bool utcTime(time_t second, struct tm& out) noexcept {
  MutexLock lock(internal::timeZoneLock());
  return gmtime_r(&second, &out) != nullptr;
}

}  // namespace platform::base
