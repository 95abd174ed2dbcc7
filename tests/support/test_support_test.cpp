// The process runner and the time-zone switch that the other tests lean on: if these break,
// those tests pass or fail for the wrong reason.
#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace platform::testing {
namespace {

TEST(RunProcess, KeepsStandardOutputAndErrorApartAndFindsTheProgramInPath) {
  RunOptions options;
  options.captureStdout = true;
  options.env = {"PANEL_RUN_TEST=value"};
  const RunResult r =
      runProcess({"sh", "-c", "echo \"out $PANEL_RUN_TEST\"; echo err >&2; exit 3"}, options);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(r.termSignal, 0);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.stdoutText, "out value\n");
  EXPECT_EQ(r.stderrText, "err\n");
}

// Both streams far past a pipe's buffer, written alternately: a harness that read one stream to
// its end before the other would wait for ever on a child blocked writing the other one.
TEST(RunProcess, DrainsBothStreamsAtOnce) {
  RunOptions options;
  options.captureStdout = true;
  options.timeoutMs = 20000;
  const RunResult r = runProcess(
      {"sh", "-c",
       "i=0; while [ $i -lt 2000 ]; do "
       "echo 0123456789012345678901234567890123456789012345678901234567890123456789; "
       "echo abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghij >&2; "
       "i=$((i+1)); done"},
      options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.stdoutText.size(), 2000u * 71);
  EXPECT_EQ(r.stderrText.size(), 2000u * 71);
}

TEST(RunProcess, KillsAProcessPastItsDeadline) {
  const RunResult r = runProcess({"sleep", "60"}, StderrMode::Pipe, {}, 200);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_EQ(r.termSignal, SIGKILL);
}

TEST(RunProcess, StandardErrorModes) {
  struct Case {
    StderrMode mode;
    int exitCode;  // of the script below
    int termSignal;
    std::string text;
  } cases[] = {
      {StderrMode::Pipe, 0, 0, "x"},
      {StderrMode::Pty, 0, 0, "x"},
      {StderrMode::Closed, 1, 0, ""},   // EBADF
      {StderrMode::DevFull, 1, 0, ""},  // ENOSPC
      {StderrMode::BrokenPipe, -1, SIGPIPE, ""},
  };
  for (const Case& c : cases) {
    const RunResult r = runProcess({"/bin/sh", "-c", "printf x >&2 || exit 1"}, c.mode);
    EXPECT_EQ(r.exitCode, c.exitCode) << static_cast<int>(c.mode);
    EXPECT_EQ(r.termSignal, c.termSignal) << static_cast<int>(c.mode);
    EXPECT_EQ(r.stderrText, c.text) << static_cast<int>(c.mode);
  }
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A descriptor left open by the harness would keep a later child's pipe from ever ending.
TEST(RunProcess, LeavesNoDescriptorOpen) {
  const std::size_t before = openDescriptors();
  for (const StderrMode mode : {StderrMode::Pipe, StderrMode::Pty, StderrMode::Closed,
                                StderrMode::DevFull, StderrMode::BrokenPipe, StderrMode::Inherit}) {
    RunOptions options;
    options.stderrMode = mode;
    options.captureStdout = true;
    runProcess({"/bin/true"}, options);
    runInChild([] { return 0; }, mode);
    EXPECT_THROW(runProcess({"/nonexistent/program"}, options), std::runtime_error);
    EXPECT_EQ(openDescriptors(), before) << static_cast<int>(mode);
  }
}

TEST(RunProcess, AProgramThatCannotStartThrows) {
  EXPECT_THROW(runProcess({"/nonexistent/program"}, StderrMode::Pipe), std::runtime_error);
}

TEST(ForkedChild, GivesTheExitStatusAndStandardError) {
  const RunResult r = runInChild([] {
    (void)!write(2, "from the child\n", 15);
    return 7;
  });
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.stderrText, "from the child\n");

  const RunResult thrown = runInChild([]() -> int { throw 1; });
  EXPECT_EQ(thrown.exitCode, 70);
}

TEST(ForkedChild, RunsBesideTheTestUntilWaitedFor) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ForkedChild child([&p] {
    close(p[1]);
    char c;
    const ssize_t n = read(p[0], &c, 1);  // until the test writes
    return n == 1 ? c - '0' : 99;
  });
  close(p[0]);
  ASSERT_EQ(write(p[1], "5", 1), 1);
  close(p[1]);
  EXPECT_EQ(child.wait().exitCode, 5);
}

// The child's SIGPIPE is at its default disposition whatever the test set, so a write to a
// broken pipe kills it.
TEST(ForkedChild, SigpipeKillsTheChild) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  const RunResult r = runInChild(
      [] {
        (void)!write(2, "x", 1);
        return 0;
      },
      StderrMode::BrokenPipe);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_EQ(r.termSignal, SIGPIPE);
}

TEST(ScopedTimeZone, SetsTheZoneAndPutsBackTheOldOneOrItsAbsence) {
  const std::time_t t = 0;  // 1970-01-01 00:00 UTC
  struct tm tm;
  const auto hour = [&] {
    localtime_r(&t, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
  };
  for (const char* outer : {"UTC", static_cast<const char*>(nullptr)}) {
    const char* saved = std::getenv("TZ");
    const std::string savedValue = saved != nullptr ? saved : "";
    if (outer != nullptr) {
      setenv("TZ", outer, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    const int before = hour();
    {
      const ScopedTimeZone tz("Asia/Kolkata");
      EXPECT_EQ(hour(), 5 * 60 + 30);
      EXPECT_STREQ(std::getenv("TZ"), "Asia/Kolkata");
    }
    if (outer != nullptr) {
      EXPECT_STREQ(std::getenv("TZ"), outer);
    } else {
      EXPECT_EQ(std::getenv("TZ"), nullptr);
    }
    EXPECT_EQ(hour(), before);  // tzset() ran again
    if (saved != nullptr) {
      setenv("TZ", savedValue.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
}

}  // namespace
}  // namespace platform::testing
