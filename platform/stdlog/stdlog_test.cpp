#include "stdlog/stdlog.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "stdlog/standard_fds.h"
#include "test_support.h"

namespace platform::stdlog {
namespace {

using platform::testing::FdCapture;
using platform::testing::splitLines;

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(StandardLogger, StampsEachLineWithLocalDateAndTime) {
  FdCapture cap(2);
  const std::time_t before = std::time(nullptr);
  standard().writeLine("gui.init() has been run");
  standard().writeLine("");
  standard().writeLine("  kept as given\t");
  const std::time_t after = std::time(nullptr);
  const auto lines = splitLines(cap.finish());
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
  EXPECT_EQ(lines[0].substr(20), "gui.init() has been run");
  EXPECT_EQ(lines[1].size(), 20u) << "an empty text is the stamp and its space";
  EXPECT_EQ(lines[2].substr(20), "  kept as given\t");

  // The stamp is the local time of one of the seconds the calls ran in.
  std::set<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    allowed.insert(buf);
  }
  EXPECT_TRUE(allowed.count(lines[0].substr(0, 20))) << lines[0];
}

TEST(StandardLogger, ManyThreadsIntoOnePipeEveryLineWhole) {
  constexpr int kThreads = 16;
  constexpr int kLines = 2000;
  FdCapture cap(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Lines well over PIPE_BUF, so the kernel alone would not keep them whole.
      const std::string pad(5000 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        standard().writeLine("t" + std::to_string(t) + " n" + std::to_string(i) + " " + pad);
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = splitLines(cap.finish());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_search(line.substr(0, 20), kStamp)) << line.substr(0, 80);
    // "t<thread> n<index> <pad>"
    const std::string_view rest = std::string_view(line).substr(20);
    ASSERT_EQ(rest.substr(0, 1), "t") << line.substr(0, 80);
    const std::size_t sp1 = rest.find(' ');
    const std::size_t sp2 = rest.find(' ', sp1 + 1);
    ASSERT_NE(sp2, std::string_view::npos) << line.substr(0, 80);
    const int t = std::stoi(std::string(rest.substr(1, sp1 - 1)));
    const int n = std::stoi(std::string(rest.substr(sp1 + 2, sp2 - sp1 - 2)));
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(n, next[t]++) << "lines of one thread keep their order";
    EXPECT_EQ(rest.substr(sp2 + 1), std::string(5000 + t * 37, static_cast<char>('a' + t)));
  }
}

TEST(StandardLogger, FailedWritesAreIgnored) {
  Stream closed(-1);
  Logger logger(closed);
  EXPECT_EQ(logger.writeLineChecked("x"), std::make_error_code(std::errc::bad_file_descriptor));
  logger.writeLine("nothing happens");

  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  Stream fullStream(full);
  Logger onFull(fullStream);
  EXPECT_EQ(onFull.writeLineChecked("x"), std::make_error_code(std::errc::no_space_on_device));
  close(full);
}

TEST(StandardLogger, UsesTheProcessTimeZone) {
  // A fixed offset with no daylight saving, so the expected stamp is plain arithmetic.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  Stream s(p[1]);
  Logger logger(s);
  const std::time_t now = std::time(nullptr);
  logger.writeLine("x");
  char buf[64] = {};
  ASSERT_GT(read(p[0], buf, sizeof buf - 1), 0);
  std::time_t shifted = now + 5 * 3600 + 30 * 60;
  struct tm tm;
  gmtime_r(&shifted, &tm);
  char want[32];
  std::strftime(want, sizeof want, "%Y/%m/%d %H:%M", &tm);
  EXPECT_EQ(std::string(buf, 16), want);
  close(p[0]);
  close(p[1]);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(StandardDescriptors, ClosedOnesGetDevNull) {
  // Run in a child, whose descriptors can be closed freely.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(0);
    close(2);
    if (!ensureStandardDescriptors()) _exit(10);
    for (int fd : {0, 2}) {
      char path[64];
      char target[64] = {};
      std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      if (readlink(path, target, sizeof target - 1) < 0) _exit(11);
      if (std::string(target) != "/dev/null") _exit(12);
    }
    const int next = open("/dev/zero", O_RDONLY);
    _exit(next > 2 ? 0 : 13);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform::stdlog
