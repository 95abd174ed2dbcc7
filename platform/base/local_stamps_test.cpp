#include <gtest/gtest.h>
#include <panel-platform/base/local_stamps.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using platform::base::kRfc3339StampBytes;
using platform::base::kStandardStampBytes;
using platform::base::LocalStamps;
using platform::testing::ScopedTimeZone;

constexpr std::int64_t kSecond = 1797775387;  // 2026-12-20T14:03:07Z

std::string rfc3339(const LocalStamps& stamps, std::int64_t second) {
  char out[kRfc3339StampBytes];
  return std::string(out, stamps.rfc3339(second, out));
}

std::optional<std::string> standard(const LocalStamps& stamps, std::int64_t second) {
  char out[kStandardStampBytes];
  if (!stamps.standard(second, out)) return std::nullopt;
  return std::string(out, kStandardStampBytes);
}

TEST(LocalStamps, BothLayoutsOfASecondInTheProcesssZone) {
  struct Case {
    const char* tz;
    std::int64_t second;
    const char* rfc3339;
    std::optional<std::string> standard;
  };
  const Case cases[] = {
      {"UTC", kSecond, "2026-12-20T14:03:07Z", "2026/12/20 14:03:07 "},
      {"Asia/Kolkata", kSecond, "2026-12-20T19:33:07+05:30", "2026/12/20 19:33:07 "},
      {"America/New_York", kSecond, "2026-12-20T09:03:07-05:00", "2026/12/20 09:03:07 "},
      {"America/New_York", kSecond - 172 * 86400, "2026-07-01T10:03:07-04:00",
       "2026/07/01 10:03:07 "},
      {"UTC", -2, "1969-12-31T23:59:58Z", "1969/12/31 23:59:58 "},
      {"UTC", -62167219200, "0000-01-01T00:00:00Z", "0000/01/01 00:00:00 "},
      // Years of other than four digits: RFC 3339 writes them whole, the standard layout has none.
      {"UTC", -62167219201, "-1-12-31T23:59:59Z", std::nullopt},
      {"UTC", 253402300799, "9999-12-31T23:59:59Z", "9999/12/31 23:59:59 "},
      {"UTC", 253402300800, "10000-01-01T00:00:00Z", std::nullopt},
      {"UTC", std::numeric_limits<std::int64_t>::max() / 1'000'000, "294247-01-10T04:00:54Z",
       std::nullopt},
      // Past what the C library converts: no time at all.
      {"UTC", std::numeric_limits<std::int64_t>::max(), "", std::nullopt},
      {"UTC", std::numeric_limits<std::int64_t>::min(), "", std::nullopt},
  };
  for (const Case& c : cases) {
    const ScopedTimeZone tz(c.tz);
    const LocalStamps stamps;  // made after the zone changed
    EXPECT_EQ(rfc3339(stamps, c.second), c.rfc3339) << c.tz << " " << c.second;
    EXPECT_EQ(standard(stamps, c.second), c.standard) << c.tz << " " << c.second;
    // Again, now from the cache, in the other order.
    EXPECT_EQ(standard(stamps, c.second), c.standard) << c.tz << " " << c.second << ", cached";
    EXPECT_EQ(rfc3339(stamps, c.second), c.rfc3339) << c.tz << " " << c.second << ", cached";
  }
}

TEST(LocalStamps, AStampsMadeAfterAZoneChangeNeverGetsAnOlderConversion) {
  std::optional<LocalStamps> before;
  {
    const ScopedTimeZone tz("UTC");
    before.emplace();
    EXPECT_EQ(rfc3339(*before, kSecond), "2026-12-20T14:03:07Z");
    EXPECT_EQ(standard(*before, kSecond), "2026/12/20 14:03:07 ");
    const ScopedTimeZone kolkata("Asia/Kolkata");
    const LocalStamps after;
    // The cache holds kSecond from UTC; `after` converts it again.
    EXPECT_EQ(standard(after, kSecond), "2026/12/20 19:33:07 ");
    EXPECT_EQ(rfc3339(after, kSecond), "2026-12-20T19:33:07+05:30");
    EXPECT_EQ(rfc3339(after, kSecond + 1), "2026-12-20T19:33:08+05:30");
  }
}

// Threads asking for the seconds on either side of turns, both layouts, each of them converting
// what the cache does not hold and overwriting what another thread is copying: every text must
// be the right one for its second (a torn or stale copy would not be).
TEST(LocalStamps, ThreadsOnBothSidesOfSecondsAndOfAnOffsetChangeGetTheirOwnSecondsText) {
  struct Zone {
    const char* tz;
    std::int64_t first;
    std::vector<std::string> rfc3339;
    std::vector<std::string> standard;
  };
  constexpr std::int64_t kSummerTime = 1772953200;  // 2026-03-08T07:00:00Z: 02:00 EST is 03:00 EDT
  const Zone zones[] = {
      {"UTC",
       kSecond - 1,
       {"2026-12-20T14:03:06Z", "2026-12-20T14:03:07Z", "2026-12-20T14:03:08Z",
        "2026-12-20T14:03:09Z"},
       {"2026/12/20 14:03:06 ", "2026/12/20 14:03:07 ", "2026/12/20 14:03:08 ",
        "2026/12/20 14:03:09 "}},
      {"America/New_York",
       kSummerTime - 2,
       {"2026-03-08T01:59:58-05:00", "2026-03-08T01:59:59-05:00", "2026-03-08T03:00:00-04:00",
        "2026-03-08T03:00:01-04:00"},
       {"2026/03/08 01:59:58 ", "2026/03/08 01:59:59 ", "2026/03/08 03:00:00 ",
        "2026/03/08 03:00:01 "}},
  };
  for (const Zone& z : zones) {
    const ScopedTimeZone tz(z.tz);
    const LocalStamps stamps;
    constexpr int kThreads = 4;
    constexpr int kTurns = 20000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kTurns; ++i) {
          // Each thread walks the four seconds in its own order, so that the threads keep asking
          // for different seconds of one slot.
          const auto k = static_cast<std::size_t>((i * (t + 1) + t) % 4);
          const std::int64_t second = z.first + static_cast<std::int64_t>(k);
          if ((i + t) % 2 == 0) {
            if (rfc3339(stamps, second) != z.rfc3339[k]) ++wrong;
          } else {
            if (standard(stamps, second) != z.standard[k]) ++wrong;
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << z.tz;
  }
}

// A child forked while other threads convert seconds (under the package's time-zone lock and the
// C library's) converts at once.
TEST(LocalStamps, AChildForkedWhileOthersConvertConvertsAtOnce) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  const ScopedTimeZone tz("UTC");
  const LocalStamps stamps;
  std::atomic<bool> stop{false};
  std::vector<std::thread> converters;
  for (int t = 0; t < 2; ++t) {
    converters.emplace_back([&, t] {
      // A new second each time: every call converts.
      for (std::int64_t s = kSecond + t * 1'000'000'000LL; !stop.load(); ++s) {
        (void)rfc3339(stamps, s);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    const auto result = platform::testing::runInChild(
        [&] {
          const LocalStamps own;
          return rfc3339(own, 0) == "1970-01-01T00:00:00Z" &&
                         standard(own, 86400) == "1970/01/02 00:00:00 "
                     ? 0
                     : 1;
        },
        platform::testing::StderrMode::Inherit, 10000);
    EXPECT_FALSE(result.timedOut) << "fork " << i;
    EXPECT_EQ(result.exitCode, 0) << "fork " << i;
  }
  stop = true;
  for (auto& th : converters) th.join();
}

}  // namespace
