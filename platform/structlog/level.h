// A structured entry's level and time.
//
//   platform::structlog::Level::Warning                 // "warning"; parseLevel reads it back
//   platform::structlog::levelName(Level::Info)         // "info"
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::structlog {

enum class Level : std::uint8_t {
  Panic = 0,
  Fatal = 1,
  Error = 2,
  Warning = 3,
  Info = 4,
  Debug = 5,
  Trace = 6,
};
inline constexpr std::size_t kLevelCount = 7;

// "panic", "fatal", "error", "warning", "info", "debug", "trace". parseLevel (level_names.h)
// reads them back.
[[nodiscard]] std::string_view levelName(Level level) noexcept;

using Clock = std::chrono::system_clock;
// An entry's time: the real-time clock to the microsecond (the journal's own resolution). Not
// Clock::time_point, whose nanoseconds in 64 bits end in April 2262; this reaches past the year
// 100000 either way.
using Time = std::chrono::sys_time<std::chrono::microseconds>;

}  // namespace platform::structlog
