// The standard logger needs no memory of its own: with every allocation failing from the first,
// each line still comes out whole and exact, short ones, ones at the size built in place and long
// ones written in pieces alike, and so does the process-wide logger's very first line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/base/testing/failing_new.h>
#include <panel-platform/io/line_buffer.h>
#include <panel-platform/stdlog/stdlog.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <thread>

#include "test_support.h"

namespace platform::stdlog {
namespace {

using platform::testing::failEachAllocationInTurn;

int fixedClock(struct timespec* now) noexcept {
  now->tv_sec = 1766239387;  // 2025/12/20 14:03:07 UTC
  now->tv_nsec = 0;
  return 0;
}

TEST(StandardLoggerWithoutMemory, EveryLineWholeAndExact) {
  platform::testing::ScopedTimeZone zone("UTC");
  const std::size_t inPlace = io::LineBuffer::kInlineBytes - 20 - 1;  // longest text built in place
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, inPlace, inPlace + 1, std::size_t{200000}}) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; i += 7) text[i] = static_cast<char>('0' + i % 10);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    std::string got;
    std::thread reader([&] {
      char buf[65536];
      ssize_t n;
      while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    });
    io::Stream stream(p[1]);
    Logger logger(stream, &fixedClock);
    std::error_code ec;
    const std::size_t allocations = failEachAllocationInTurn(
        [&] { ec = logger.writeLineChecked(text); },
        [&](std::size_t nth, bool refused) {
          EXPECT_FALSE(refused) << size << ": allocation " << nth << " asked for";
          EXPECT_FALSE(ec) << size;
        });
    EXPECT_EQ(allocations, 0u) << size;
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, "2025/12/20 14:03:07 " + text + "\n") << size;
  }
}

// Nothing else in this program has used standard() yet, so this is its first use: the logger is
// made, and the time zone read, without operator new.
TEST(StandardLoggerWithoutMemory, TheProcessWideLoggersFirstLine) {
  const platform::testing::RunResult r = platform::testing::runInChild([] {
    std::size_t seen = 0;
    {
      platform::testing::FailingAllocations none(1);
      standard().writeLine("the first line");
      seen = none.seen();
    }
    return seen == 0 ? 0 : 3;
  });
  EXPECT_EQ(r.exitCode, 0) << "exit code 3: the first line allocated";
  ASSERT_EQ(r.stderrText.size(), 20 + 14 + 1u) << r.stderrText;
  EXPECT_EQ(r.stderrText.substr(20), "the first line\n");
}

}  // namespace
}  // namespace platform::stdlog
