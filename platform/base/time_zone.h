// Reading the process's time zone once, for every facility that converts to local time.
//
//   platform::base::readTimeZoneOnce();   // before the first localtime_r
//
// localtime_r(3) reads the zone only if nothing has read it yet, and never again; tzset(3) reads
// it each time it is called (a stat of /etc/localtime, or of the TZ file, every call). The
// facilities that stamp lines each need the zone read before their first stamp, and the process
// needs it read only once.
#pragma once

#include <time.h>

namespace platform::base {

inline void readTimeZoneOnce() noexcept {
  static const bool once = (tzset(), true);
  (void)once;
}

}  // namespace platform::base
