#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/io/standard_fds.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

std::string target(int fd) {
  char path[64];
  char buf[256] = {};
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return readlink(path, buf, sizeof buf - 1) < 0 ? std::string() : std::string(buf);
}

// Every combination of closed standard descriptors, and open ones that a look at all three at
// once could take for closed (O_PATH descriptors, which poll(2) reports as invalid): each closed
// one gets /dev/null read-write, each open one is left exactly as it was.
TEST(StandardDescriptors, OnlyClosedOnesAreFilledWhateverTheMix) {
  enum class Start { Closed, File, Path };
  struct Case {
    Start fd[3];
  };
  std::vector<Case> cases;
  for (int mask = 0; mask < 8; ++mask) {
    Case c{};
    for (int fd = 0; fd < 3; ++fd) c.fd[fd] = (mask >> fd) & 1 ? Start::Closed : Start::File;
    cases.push_back(c);
  }
  cases.push_back({{Start::Path, Start::Path, Start::Path}});
  cases.push_back({{Start::Closed, Start::Path, Start::Closed}});
  cases.push_back({{Start::Path, Start::Closed, Start::File}});

  for (const Case& c : cases) {
    const platform::testing::RunResult r = platform::testing::runInChild(
        [c] {
          struct stat before[3];
          for (int fd = 0; fd < 3; ++fd) {
            close(fd);
            // Opened in order, so each lands on `fd`.
            if (c.fd[fd] == Start::File && open("/proc/self/exe", O_RDONLY) != fd) return 20;
            if (c.fd[fd] == Start::Path && open("/tmp", O_PATH | O_DIRECTORY) != fd) return 21;
            if (c.fd[fd] == Start::Closed) {
              // Keep `fd` free while the next ones are placed.
              if (dup2(open("/dev/zero", O_RDONLY), fd) != fd) return 22;
            }
          }
          for (int fd = 0; fd < 3; ++fd) {
            if (c.fd[fd] == Start::Closed) close(fd);
            if (c.fd[fd] != Start::Closed && fstat(fd, &before[fd]) != 0) return 23;
          }
          if (!ensureStandardDescriptors()) return 10;
          for (int fd = 0; fd < 3; ++fd) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0) return 30 + fd;  // still closed
            if (c.fd[fd] == Start::Closed) {
              if (target(fd) != "/dev/null" || (flags & O_ACCMODE) != O_RDWR) return 40 + fd;
              continue;
            }
            struct stat now;
            if (fstat(fd, &now) != 0 || now.st_ino != before[fd].st_ino ||
                now.st_dev != before[fd].st_dev) {
              return 50 + fd;  // an open descriptor was replaced
            }
            if (c.fd[fd] == Start::Path && (flags & O_PATH) == 0) return 60 + fd;
          }
          const int next = open("/dev/zero", O_RDONLY);
          return next > 2 ? 0 : 13;
        },
        platform::testing::StderrMode::Inherit);
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.exitCode, 0) << "descriptors 0, 1, 2 started as " << static_cast<int>(c.fd[0])
                             << static_cast<int>(c.fd[1]) << static_cast<int>(c.fd[2])
                             << " (0 closed, 1 a file, 2 an O_PATH descriptor)";
  }
}

}  // namespace
}  // namespace platform::io
