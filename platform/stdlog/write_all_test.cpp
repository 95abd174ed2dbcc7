#include "stdlog/write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <thread>

#include "test_support.h"

namespace platform::stdlog {
namespace {

// A scripted write(2): each call takes the next step; a step either accepts up to `accept` bytes
// or fails with `err`. poll(2) just counts its calls.
struct Script {
  struct Step {
    int err;
    std::size_t accept;
  };
  std::deque<Step> steps;
  std::string written;
  int polls = 0;
};
// Global because SysCalls is filled with plain functions, which can't carry a script of their own.
Script* gScript = nullptr;

ssize_t fakeWrite(int, const void* buf, std::size_t count) {
  // With the script used up, everything left is accepted, so a case lists only its disturbances
  // and writeAll's loop still ends.
  if (gScript->steps.empty()) {
    gScript->written.append(static_cast<const char*>(buf), count);
    return static_cast<ssize_t>(count);
  }
  const Script::Step step = gScript->steps.front();
  gScript->steps.pop_front();
  if (step.err != 0) {
    errno = step.err;
    return -1;
  }
  // A step of {0, 0} makes this return 0, the no-progress result that writeAll turns into
  // io_error.
  const std::size_t n = std::min(count, step.accept);
  gScript->written.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}

int fakePoll(struct pollfd* fds, nfds_t, int) {
  ++gScript->polls;
  // Reports room at once, so the wait ends and writeAll goes back to the next step.
  fds[0].revents = POLLOUT;
  return 1;
}

const SysCalls kFake{&fakeWrite, &fakePoll};

TEST(WriteAll, RetriesInterruptionsShortWritesAndFullDescriptors) {
  struct Case {
    const char* name;
    std::deque<Script::Step> steps;
    int expectedPolls;
  };
  // In the EAGAIN case the first step polls once, the second takes 4 bytes, the third polls again,
  // and the unscripted fourth write takes the rest: 2 polls.
  const Case cases[] = {
      {"plain", {}, 0},
      {"EINTR first", {{EINTR, 0}, {EINTR, 0}}, 0},
      {"short writes", {{0, 3}, {0, 1}, {0, 5}}, 0},
      {"EAGAIN waits in poll", {{EAGAIN, 0}, {0, 4}, {EAGAIN, 0}}, 2},
      {"everything mixed", {{0, 2}, {EINTR, 0}, {EAGAIN, 0}, {0, 1}}, 1},
  };
  for (const auto& c : cases) {
    Script script{c.steps, {}, 0};
    gScript = &script;
    const std::string line = "2026/12/20 10:00:00 a whole line\n";
    EXPECT_FALSE(writeAll(99, line, Deadline::unlimited(), kFake)) << c.name;
    EXPECT_EQ(script.written, line) << c.name;
    EXPECT_EQ(script.polls, c.expectedPolls) << c.name;
  }
  gScript = nullptr;
}

TEST(WriteAll, ReportsOtherErrorsAndNoProgress) {
  struct Case {
    std::deque<Script::Step> steps;
    std::errc expected;
  };
  // In the second case "he" is accepted before EBADF: the error is returned even though part of
  // the data is out.
  const Case cases[] = {
      {{{ENOSPC, 0}}, std::errc::no_space_on_device},
      {{{0, 2}, {EBADF, 0}}, std::errc::bad_file_descriptor},
      {{{0, 0}}, std::errc::io_error},
  };
  for (const auto& c : cases) {
    Script script{c.steps, {}, 0};
    gScript = &script;
    EXPECT_EQ(writeAll(99, "hello", Deadline::unlimited(), kFake), std::make_error_code(c.expected));
  }
  gScript = nullptr;
}

TEST(WriteAll, BrokenPipeIsAnErrorAndNoSignalReachesTheProcess) {
  platform::testing::BrokenPipe pipe;
  EXPECT_EQ(writeAll(pipe.writeEnd(), "x\n"), std::make_error_code(std::errc::broken_pipe));
  EXPECT_EQ(writeAll(pipe.writeEnd(), "y\n"), std::make_error_code(std::errc::broken_pipe));
  EXPECT_FALSE(platform::testing::sigpipePending()) << "the SIGPIPE was left pending";
  EXPECT_FALSE(platform::testing::sigpipeBlocked()) << "the signal mask was not restored";
}

TEST(WriteAll, OneGuardAroundSeveralWritesToABrokenPipe) {
  platform::testing::BrokenPipe pipe;
  const int fd = pipe.writeEnd();
  {
    SigpipeGuard guard;
    EXPECT_EQ(writeAll(fd, "x\n"), std::make_error_code(std::errc::broken_pipe));
    {
      SigpipeGuard inner;  // nested: ending it must not unblock SIGPIPE under the outer guard
    }
    EXPECT_TRUE(platform::testing::sigpipeBlocked()) << "a nested guard unblocked SIGPIPE";
    EXPECT_EQ(writeAll(fd, "y\n"), std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(writeAll(fd, "z\n", Deadline(std::chrono::milliseconds(10))), std::make_error_code(std::errc::broken_pipe));
    // Checked while the outer guard still blocks SIGPIPE: once unblocked, a leftover signal would
    // be delivered instead of staying pending to be seen.
    EXPECT_FALSE(platform::testing::sigpipePending()) << "a nested write left its SIGPIPE pending";
  }
  EXPECT_FALSE(platform::testing::sigpipePending()) << "a SIGPIPE was left pending";
  EXPECT_FALSE(platform::testing::sigpipeBlocked()) << "the signal mask was not restored";
}

TEST(WriteAll, CallerThatBlocksSigpipeKeepsItsPendingSignal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigset_t old;
  // Blocked before writeAll makes its guard, so the guard finds it blocked and consumeSigpipe()
  // leaves the signal to the caller.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  EXPECT_EQ(writeAll(p[1], "x"), std::make_error_code(std::errc::broken_pipe));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
  const struct timespec zero{};
  // Takes the signal off before the old mask returns; otherwise unblocking SIGPIPE would deliver
  // it, which by default ends the process.
  sigtimedwait(&set, nullptr, &zero);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(p[1]);
}

TEST(WriteAll, WaitsOnAFullNonBlockingPipeUntilItDrains) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  const std::string big(1 << 20, 'z');  // far more than the pipe holds
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    while (got.size() < big.size()) {
      usleep(100);
      // O_NONBLOCK applies to both ends, so an empty pipe gives -1 here and the loop tries again.
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_FALSE(writeAll(p[1], big));
  reader.join();
  EXPECT_EQ(got, big);
  close(p[0]);
  close(p[1]);
}

TEST(WriteAllFor, GivesUpOnADescriptorThatStaysFull) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  const std::string big(1 << 20, 'z');
  // The read end stays open but unread, so the pipe fills and the result is a timeout, not EPIPE.
  EXPECT_EQ(writeAll(p[1], big, Deadline(std::chrono::milliseconds(50))), std::make_error_code(std::errc::timed_out));
  close(p[0]);
  close(p[1]);
}

}  // namespace
}  // namespace platform::stdlog
