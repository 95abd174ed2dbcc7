#include "io/standard_fds.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace platform::io {
namespace {

TEST(StandardDescriptors, ClosedOnesGetDevNull) {
  // Run in a child, whose descriptors can be closed freely.
  const platform::testing::RunResult r = platform::testing::runInChild(
      [] {
        close(0);
        close(2);
        if (!ensureStandardDescriptors()) return 10;
        for (int fd : {0, 2}) {
          char path[64];
          char target[64] = {};
          std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
          if (readlink(path, target, sizeof target - 1) < 0) return 11;
          if (std::string(target) != "/dev/null") return 12;
        }
        const int next = open("/dev/zero", O_RDONLY);
        return next > 2 ? 0 : 13;
      },
      platform::testing::StderrMode::Inherit);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
}  // namespace platform::io
