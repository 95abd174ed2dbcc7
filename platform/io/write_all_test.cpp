#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/io/stream.h>
#include <panel-platform/io/testing/scripted_syscalls.h>
#include <panel-platform/io/write_all.h>
#include <panel-platform/stdlog/stdlog.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::io {
namespace {

using testing::gScript;
using testing::kFake;
using testing::Script;

TEST(WriteAll, RetriesInterruptionsShortWritesAndFullDescriptors) {
  struct Case {
    const char* name;
    std::deque<Script::Step> steps;
    int expectedPolls;
  };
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
  const Case cases[] = {
      {{{ENOSPC, 0}}, std::errc::no_space_on_device},
      {{{0, 2}, {EBADF, 0}}, std::errc::bad_file_descriptor},
      {{{0, 0}}, std::errc::io_error},
      {{{0, 3}, {EFBIG, 0}}, std::errc::file_too_large},
      {{{EPIPE, 0}}, std::errc::broken_pipe},
  };
  for (const auto& c : cases) {
    Script script{c.steps, {}, 0};
    gScript = &script;
    EXPECT_EQ(writeAll(99, "hello", Deadline::unlimited(), kFake),
              std::make_error_code(c.expected));
  }
  gScript = nullptr;
}

// The wait on a full descriptor: poll's own failures stop the write with poll's error, a
// descriptor poll finds closed stops it with EBADF, an interrupted poll is retried, and an error
// condition poll reports is left to the next write to name.
TEST(WriteAll, WhatThePollOnAFullDescriptorReports) {
  struct Case {
    const char* name;
    std::deque<Script::PollStep> pollSteps;
    std::deque<Script::Step> writes;  // after the first EAGAIN
    std::error_code expected;
    const char* written;
  };
  const Case cases[] = {
      {"poll fails", {{ENOMEM, 0}}, {}, std::make_error_code(std::errc::not_enough_memory), ""},
      {"poll fails EINVAL",
       {{EINVAL, 0}},
       {},
       std::make_error_code(std::errc::invalid_argument),
       ""},
      {"POLLNVAL", {{0, POLLNVAL}}, {}, std::make_error_code(std::errc::bad_file_descriptor), ""},
      {"POLLNVAL after progress",
       {{0, POLLOUT}, {0, POLLNVAL}},
       {{0, 2}, {EAGAIN, 0}},
       std::make_error_code(std::errc::bad_file_descriptor),
       "he"},
      {"poll interrupted", {{EINTR, 0}, {EINTR, 0}, {0, POLLOUT}}, {}, {}, "hello"},
      {"POLLERR, the write names it",
       {{0, POLLERR}},
       {{EPIPE, 0}},
       std::make_error_code(std::errc::broken_pipe),
       ""},
      {"POLLHUP, the write names it",
       {{0, POLLHUP | POLLOUT}},
       {{EIO, 0}},
       std::make_error_code(std::errc::io_error),
       ""},
  };
  for (const auto& c : cases) {
    Script script{{{EAGAIN, 0}}, {}, 0, c.pollSteps};
    for (const auto& w : c.writes) script.steps.push_back(w);
    gScript = &script;
    EXPECT_EQ(writeAll(99, "hello", Deadline::unlimited(), kFake), c.expected) << c.name;
    EXPECT_EQ(script.written, c.written) << c.name;
    EXPECT_TRUE(script.pollSteps.empty()) << c.name << ": not every poll step was used";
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
    WriteSignalGuard guard;
    EXPECT_EQ(writeAll(fd, "x\n"), std::make_error_code(std::errc::broken_pipe));
    {
      WriteSignalGuard inner;  // nested: ending it must not unblock SIGPIPE under the outer guard
    }
    EXPECT_TRUE(platform::testing::sigpipeBlocked()) << "a nested guard unblocked SIGPIPE";
    EXPECT_EQ(writeAll(fd, "y\n"), std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(writeAll(fd, "z\n", Deadline(std::chrono::milliseconds(10))),
              std::make_error_code(std::errc::broken_pipe));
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
  pthread_sigmask(SIG_BLOCK, &set, &old);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  EXPECT_EQ(writeAll(p[1], "x"), std::make_error_code(std::errc::broken_pipe));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 1);
  const struct timespec zero {};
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
  EXPECT_EQ(writeAll(p[1], big, Deadline(std::chrono::milliseconds(50))),
            std::make_error_code(std::errc::timed_out));
  close(p[0]);
  close(p[1]);
}

// The time left is rounded up to whole milliseconds, so that a poll(2) of that many milliseconds
// never returns before the deadline (rounded down, the last part of a millisecond would be a
// poll(fd, 0): a busy loop), and capped at INT_MAX.
TEST(Deadline, TheTimeLeftIsRoundedUpToWholeMilliseconds) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const struct {
    std::chrono::steady_clock::duration left;
    int ms;
  } cases[] = {
      {nanoseconds(1), 1},
      {microseconds(999), 1},
      {nanoseconds(999'999), 1},
      {milliseconds(1), 1},
      {milliseconds(1) + nanoseconds(1), 2},
      {microseconds(99'001), 100},
      {milliseconds(100), 100},
      {milliseconds(INT_MAX) - nanoseconds(1), INT_MAX},
      {milliseconds(INT_MAX), INT_MAX},
      {milliseconds(INT_MAX) + nanoseconds(1), INT_MAX},
      {std::chrono::hours(24 * 365 * 200), INT_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::io::internal::roundUpMs(c.left), c.ms)
        << std::chrono::duration_cast<nanoseconds>(c.left).count() << " ns";
  }
  // The first reading of a fresh budget is the whole budget.
  Deadline d(milliseconds(250));
  EXPECT_EQ(d.remainingMs(), 250);
}

// What poll(2) is asked to wait for each budget: rounded up, never past INT_MAX (poll would
// read a negative int as forever), and a budget whose end the clock cannot hold counts as none.
TEST(Deadline, EveryBudgetGivesPollATimeoutItReadsRight) {
  using std::chrono::milliseconds;
  const struct {
    milliseconds budget;
    int low, high;
  } cases[] = {
      // Negative budgets down to the least one: used up at once, with no overflow on the way
      // to the clock's unit (the sanitizer builds run this table).
      {milliseconds::min(), 0, 0},
      {milliseconds::min() + milliseconds(1), 0, 0},
      {milliseconds(std::numeric_limits<std::int64_t>::min() / 1000000), 0, 0},
      {milliseconds(-5), 0, 0},
      {milliseconds(-1), 0, 0},
      {milliseconds(0), 0, 0},
      {milliseconds(1), 0, 1},
      {milliseconds(100), 1, 100},
      {milliseconds(INT_MAX), INT_MAX - 1000, INT_MAX},
      {milliseconds(std::int64_t{INT_MAX} + 5), INT_MAX, INT_MAX},
      {std::chrono::hours(24 * 365 * 300), -1, -1},
      {milliseconds::max() - milliseconds(1), -1, -1},
      {milliseconds::max(), -1, -1},
  };
  for (const auto& c : cases) {
    Deadline d(c.budget);
    for (int call = 0; call < 2; ++call) {
      const int left = d.remainingMs();
      EXPECT_GE(left, c.low) << c.budget.count() << " ms, call " << call;
      EXPECT_LE(left, c.high) << c.budget.count() << " ms, call " << call;
    }
  }
  // Once used up, a deadline stays used up.
  Deadline spent(milliseconds::min());
  EXPECT_EQ(spent.remainingMs(), 0);
  EXPECT_EQ(spent.remainingMs(), 0);
  EXPECT_EQ(waitWritable(1, spent), std::make_error_code(std::errc::timed_out));
  // And such a budget waits on a full pipe until it drains, instead of giving up at once.
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  const std::string big(1 << 20, 'z');
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char buf[65536];
    std::size_t got = 0;
    while (got < big.size()) {
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
  });
  EXPECT_FALSE(writeAll(p[1], big, Deadline(milliseconds::max())));
  reader.join();
  close(p[0]);
  close(p[1]);
}

// The pieces of a stamped line, as the standard logger hands a long one over.
struct Line {
  std::string stamp = "2026/12/20 10:00:00 ";
  std::string text;
  std::string feed = "\n";
  std::vector<struct iovec> iov() {
    return {{stamp.data(), stamp.size()}, {text.data(), text.size()}, {feed.data(), feed.size()}};
  }
  std::string whole() const { return stamp + text + feed; }
};

TEST(WritevAll, RetriesInterruptionsShortWritesAndFullDescriptors) {
  struct Case {
    const char* name;
    std::deque<Script::Step> steps;
    const char* calls;  // what was called, in order
    int expectedPolls;
  };
  // The line: a 20-byte stamp, 10 bytes of text, a line feed.
  const Case cases[] = {
      {"plain", {}, "v", 0},
      {"EINTR first", {{EINTR, 0}, {EINTR, 0}}, "vvv", 0},
      {"EAGAIN waits in poll", {{EAGAIN, 0}}, "vv", 1},
      {"short at the end of the stamp", {{0, 20}}, "vv", 0},
      {"short inside the stamp", {{0, 7}}, "vwv", 0},
      {"short inside the text, then again", {{0, 25}, {0, 2}}, "vwwv", 0},
      {"short at the end of the text", {{0, 30}}, "vv", 0},
      {"EAGAIN while finishing a piece", {{0, 3}, {EAGAIN, 0}, {0, 5}}, "vwwwv", 1},
      {"EINTR while finishing a piece", {{0, 3}, {EINTR, 0}}, "vwwv", 0},
  };
  for (const auto& c : cases) {
    Script script{c.steps, {}, 0};
    gScript = &script;
    Line line{.text = "0123456789"};
    const std::vector<struct iovec> iov = line.iov();
    EXPECT_FALSE(writevAll(99, iov.data(), iov.size(), Deadline::unlimited(), kFake)) << c.name;
    EXPECT_EQ(script.written, line.whole()) << c.name;
    EXPECT_EQ(script.calls, c.calls) << c.name;
    EXPECT_EQ(script.polls, c.expectedPolls) << c.name;
    EXPECT_EQ(iov[0].iov_len, 20u) << c.name << ": the caller's list was changed";
  }
  gScript = nullptr;
}

// Every byte count a short write can stop at, and an interruption right after it: the line still
// arrives whole and in order.
TEST(WritevAll, AShortWriteAtEveryByteOfTheLine) {
  Line line{.text = std::string(37, 't')};
  for (std::size_t i = 0; i < line.text.size(); ++i) line.text[i] = static_cast<char>('a' + i % 26);
  const std::size_t total = line.whole().size();
  for (std::size_t k = 1; k < total; ++k) {
    for (const int then : {0, EINTR, EAGAIN}) {
      Script script{{{0, k}}, {}, 0};
      if (then != 0) script.steps.push_back({then, 0});
      gScript = &script;
      const std::vector<struct iovec> iov = line.iov();
      EXPECT_FALSE(writevAll(99, iov.data(), iov.size(), Deadline::unlimited(), kFake))
          << k << " " << then;
      EXPECT_EQ(script.written, line.whole()) << "short after " << k << ", then " << then;
    }
  }
  gScript = nullptr;
}

TEST(WritevAll, ReportsErrorsAndNoProgress) {
  struct Case {
    std::deque<Script::Step> steps;
    std::errc expected;
    const char* written;
  };
  const Case cases[] = {
      {{{EPIPE, 0}}, std::errc::broken_pipe, ""},
      {{{0, 22}, {EFBIG, 0}}, std::errc::file_too_large, "2026/12/20 10:00:00 01"},
      {{{0, 5}, {EBADF, 0}}, std::errc::bad_file_descriptor, "2026/"},
      {{{0, 0}}, std::errc::io_error, ""},
      {{{0, 20}, {0, 0}}, std::errc::io_error, "2026/12/20 10:00:00 "},
  };
  for (const auto& c : cases) {
    Script script{c.steps, {}, 0};
    gScript = &script;
    Line line{.text = "0123456789"};
    const std::vector<struct iovec> iov = line.iov();
    EXPECT_EQ(writevAll(99, iov.data(), iov.size(), Deadline::unlimited(), kFake),
              std::make_error_code(c.expected));
    EXPECT_EQ(script.written, c.written);
  }
  gScript = nullptr;
}

// Empty pieces are stepped over, and a list longer than one writev takes goes in several calls.
TEST(WritevAll, EmptyPiecesAndListsLongerThanOneCallTakes) {
  const std::string bytes = "abcdefghij";
  std::vector<struct iovec> iov;
  std::string expected;
  for (std::size_t i = 0; i < 2 * IOV_MAX + 5; ++i) {
    char* p = const_cast<char*>(bytes.data() + i % bytes.size());
    iov.push_back({p, i % 3 == 0 ? 0u : 1u});
    if (i % 3 != 0) expected.push_back(*p);
  }
  Script script{{{0, 700}}, {}, 0};
  gScript = &script;
  EXPECT_FALSE(writevAll(99, iov.data(), iov.size(), Deadline::unlimited(), kFake));
  EXPECT_EQ(script.written, expected);
  EXPECT_LE(script.mostPieces, static_cast<std::size_t>(IOV_MAX));
  EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), 'w'), 0) << script.calls;
  script = Script{{}, {}, 0};
  EXPECT_FALSE(writevAll(99, iov.data(), 0, Deadline::unlimited(), kFake));
  EXPECT_FALSE(writevAll(99, iov.data(), 1, Deadline::unlimited(), kFake));  // one empty piece
  EXPECT_EQ(script.calls, "") << "nothing to write, yet a system call";
  gScript = nullptr;
}

TEST(WritevAll, AFullNonBlockingPipeGetsEveryByteAndTheDeadlineHolds) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  Line line{.text = std::string(300000, 'w')};
  const std::vector<struct iovec> iov = line.iov();
  EXPECT_EQ(writevAll(p[1], iov.data(), iov.size(), Deadline(std::chrono::milliseconds(20))),
            std::make_error_code(std::errc::timed_out));
  std::string drained;
  char buf[65536];
  while (read(p[0], buf, sizeof buf) > 0) {
  }
  std::thread reader([&] {
    ssize_t n;
    fcntl(p[0], F_SETFL, 0);
    while (drained.size() < line.whole().size() && (n = read(p[0], buf, sizeof buf)) > 0)
      drained.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_FALSE(writevAll(p[1], iov.data(), iov.size()));
  reader.join();
  EXPECT_EQ(drained, line.whole());
  close(p[0]);
  close(p[1]);
}

// The stream's pieces go through the same retries, under the stream's lock.
TEST(Stream, PiecesAfterShortWritesAndInterruptions) {
  Script script{{{0, 4}, {EINTR, 0}, {0, 1}, {EAGAIN, 0}}, {}, 0};
  gScript = &script;
  Stream s(99, kFake);
  const std::string text(3000, 'x');
  EXPECT_FALSE(s.writePieces([&](Pieces& line) noexcept {
    line.add("stamp ");
    line.add(text);
    line.add("\n");
  }));
  EXPECT_EQ(script.written, "stamp " + text + "\n");
  EXPECT_EQ(s.writePieces([](Pieces& line) noexcept {
    for (std::size_t i = 0; i <= Pieces::kMaxPieces; ++i) line.add("p");
  }),
            std::errc::argument_list_too_long);
  EXPECT_EQ(script.written, "stamp " + text + "\n") << "a list too long was written in part";
  gScript = nullptr;
}

TEST(Stream, OnePerDescriptorInTheProcess) {
  EXPECT_EQ(&stream(2), &standardError());
  EXPECT_EQ(&stream(7), &stream(7));
  EXPECT_NE(&stream(7), &stream(8));
  EXPECT_EQ(stream(-1).fd(), -1);
  EXPECT_EQ(stream(-1).write("x"), std::errc::bad_file_descriptor);
  EXPECT_EQ(stream(INT_MAX).fd(), INT_MAX);
  // Threads asking for the same descriptors at once all get the one stream of each.
  std::vector<std::thread> threads;
  std::vector<Stream*> got(16 * 64);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([t, &got] {
      for (int fd = 0; fd < 64; ++fd)
        got[static_cast<std::size_t>(t * 64 + fd)] = &stream(1000 + fd);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < 16; ++t) {
    for (int fd = 0; fd < 64; ++fd)
      EXPECT_EQ(got[static_cast<std::size_t>(t * 64 + fd)], got[static_cast<std::size_t>(fd)]);
  }
}

// The process policy and the guard. The policy is process-wide, so each case runs in a child
// process of its own, which starts from the dispositions the case sets up.

// What a child found wrong, one line each; empty when everything held.
struct Findings {
  std::string text;
  void check(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
};

// Runs `body` in a forked child; returns its findings, or how it ended when it did not exit. The
// findings come back on a pipe of their own: the body may point descriptor 2 anywhere.
std::string inChild(const std::function<void(Findings&)>& body) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return "pipe2 failed";
  platform::testing::ForkedChild child(
      [&] {
        close(p[0]);
        Findings findings;
        body(findings);
        const std::string& t = findings.text;
        return !t.empty() && ::write(p[1], t.data(), t.size()) < 0 ? 2 : 0;
      },
      platform::testing::StderrMode::Inherit);
  close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  const platform::testing::RunResult r = child.wait();
  if (r.termSignal != 0) {
    out += "the child was killed by signal " + std::to_string(r.termSignal) + " (" +
           strsignal(r.termSignal) + ")\n";
  } else if (r.exitCode != 0) {
    out += "the child exited with " + std::to_string(r.exitCode) + "\n";
  }
  return out;
}

bool blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

bool pending(int signal) {
  sigset_t set;
  sigpending(&set);
  return sigismember(&set, signal) == 1;
}

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction act {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  sigaction(signal, &act, nullptr);
}

struct sigaction disposition(int signal) {
  struct sigaction act {};
  sigaction(signal, nullptr, &act);
  return act;
}

volatile sig_atomic_t gOtherHandlerRuns = 0;
void otherHandler(int) {
  gOtherHandlerRuns = gOtherHandlerRuns + 1;
}
void otherSigaction(int, siginfo_t*, void*) {
  gOtherHandlerRuns = gOtherHandlerRuns + 1;
}

// A write to a pipe nobody reads: EPIPE, and the SIGPIPE it raised is not left pending.
void checkBrokenPipeWrite(Findings& f) {
  int p[2];
  if (pipe(p) != 0) return f.check(false, "pipe");
  close(p[0]);
  const std::error_code ec = writeAll(p[1], "line\n");
  f.check(ec == std::errc::broken_pipe, "broken pipe: " + ec.message());
  f.check(!pending(SIGPIPE), "a SIGPIPE was left pending");
  close(p[1]);
}

// A write past the file-size limit: the part that fits is written, then EFBIG, and the SIGXFSZ
// it raised is not left pending.
void checkFileSizeLimitWrite(Findings& f) {
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limit = old;
  limit.rlim_cur = 10;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return f.check(false, "setrlimit");
  char path[] = "/tmp/fsize-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return f.check(false, "mkstemp");
  unlink(path);
  const std::error_code ec = writeAll(fd, std::string(100, 'x'));
  f.check(ec == std::errc::file_too_large, "file-size limit: " + ec.message());
  f.check(lseek(fd, 0, SEEK_END) == 10, "the part that fits was not written");
  f.check(!pending(SIGXFSZ), "a SIGXFSZ was left pending");
  close(fd);
  setrlimit(RLIMIT_FSIZE, &old);
}

TEST(WriteAll, FileSizeLimitIsAnErrorWithoutThePolicy) {
  const auto body = [](Findings& f) {
    setDisposition(SIGXFSZ, SIG_DFL);
    checkFileSizeLimitWrite(f);
    f.check(!blocked(SIGXFSZ), "the signal mask was not restored");
  };
  EXPECT_EQ(inChild(body), "");
}

// The same for pieces, and a broken pipe: an error, never a signal that ends the process.
TEST(WritevAll, FileSizeLimitAndBrokenPipeAreErrorsWithoutThePolicy) {
  const auto body = [](Findings& f) {
    setDisposition(SIGXFSZ, SIG_DFL);
    setDisposition(SIGPIPE, SIG_DFL);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = old;
    limit.rlim_cur = 10;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return f.check(false, "setrlimit");
    char path[] = "/tmp/fsize-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return f.check(false, "mkstemp");
    unlink(path);
    Line line{.text = std::string(100, 'x')};
    std::vector<struct iovec> iov = line.iov();
    std::error_code ec = writevAll(fd, iov.data(), iov.size());
    f.check(ec == std::errc::file_too_large, "file-size limit: " + ec.message());
    f.check(lseek(fd, 0, SEEK_END) == 10, "the part that fits was not written");
    f.check(!pending(SIGXFSZ), "a SIGXFSZ was left pending");
    f.check(!blocked(SIGXFSZ), "the signal mask was not restored");
    close(fd);
    setrlimit(RLIMIT_FSIZE, &old);
    int p[2];
    if (pipe(p) != 0) return f.check(false, "pipe");
    close(p[0]);
    ec = writevAll(p[1], iov.data(), iov.size());
    f.check(ec == std::errc::broken_pipe, "broken pipe: " + ec.message());
    f.check(!pending(SIGPIPE), "a SIGPIPE was left pending");
    close(p[1]);
  };
  EXPECT_EQ(inChild(body), "");
}

// With the policy adopted the first write is made without a guard; a descriptor that takes only
// part of it still gets every byte, after the waits.
TEST(WriteSignalPolicy, AFullNonBlockingPipeStillGetsEveryByte) {
  const auto body = [](Findings& f) {
    setDisposition(SIGPIPE, SIG_DFL);
    setDisposition(SIGXFSZ, SIG_DFL);
    f.check(adoptWriteSignalPolicy(), "the policy does not cover both signals");
    int p[2];
    if (pipe2(p, O_NONBLOCK) != 0) return f.check(false, "pipe2");
    const std::string big(1 << 20, 'q');  // far more than the pipe holds
    std::string got;
    std::thread reader([&] {
      char buf[4096];
      while (got.size() < big.size()) {
        usleep(100);
        const ssize_t n = read(p[0], buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
      }
    });
    const std::error_code ec = writeAll(p[1], big);
    reader.join();
    f.check(!ec, "the write failed: " + ec.message());
    f.check(got == big, "the bytes read are not the bytes written");
    close(p[0]);
    close(p[1]);
  };
  EXPECT_EQ(inChild(body), "");
}

TEST(WriteSignalPolicy, DefaultDispositionsGetAHandlerThatDoesNothing) {
  const auto body = [](Findings& f) {
    setDisposition(SIGPIPE, SIG_DFL);
    setDisposition(SIGXFSZ, SIG_DFL);
    f.check(adoptWriteSignalPolicy(), "the policy does not cover both signals");
    for (const int s : {SIGPIPE, SIGXFSZ}) {
      const struct sigaction act = disposition(s);
      f.check(act.sa_handler != SIG_DFL && act.sa_handler != SIG_IGN,
              std::string("no handler for ") + strsignal(s));
      f.check((act.sa_flags & SA_RESTART) != 0, "the handler lacks SA_RESTART");
    }
    {
      WriteSignalGuard guard;
      f.check(!blocked(SIGPIPE) && !blocked(SIGXFSZ), "the guard still blocks");
    }
    checkBrokenPipeWrite(f);
    checkFileSizeLimitWrite(f);
    f.check(adoptWriteSignalPolicy(), "adopting it again does not find it in place");
  };
  EXPECT_EQ(inChild(body), "");
}

TEST(WriteSignalPolicy, IgnoredSignalsStayIgnored) {
  const auto body = [](Findings& f) {
    setDisposition(SIGPIPE, SIG_IGN);
    setDisposition(SIGXFSZ, SIG_IGN);
    f.check(adoptWriteSignalPolicy(), "ignored signals do not count as covered");
    f.check(disposition(SIGPIPE).sa_handler == SIG_IGN, "SIGPIPE is no longer ignored");
    f.check(disposition(SIGXFSZ).sa_handler == SIG_IGN, "SIGXFSZ is no longer ignored");
    {
      WriteSignalGuard guard;
      f.check(!blocked(SIGPIPE) && !blocked(SIGXFSZ), "the guard still blocks");
    }
    checkBrokenPipeWrite(f);
    checkFileSizeLimitWrite(f);
  };
  EXPECT_EQ(inChild(body), "");
}

// A handler of someone else's stays in place and never sees a signal of our writes; the other
// signal is still covered by the policy.
TEST(WriteSignalPolicy, SomeoneElsesHandlerIsKeptAndNeverSeesOurSignals) {
  struct Case {
    int theirs;
    int ours;
    bool siginfo;  // their handler is an sa_sigaction one
    int flags;     // more flags of theirs, kept as they were
    int masked;    // a signal their handler blocks while it runs, or 0
  };
  for (const Case c :
       {Case{SIGPIPE, SIGXFSZ, false, 0, 0}, Case{SIGXFSZ, SIGPIPE, false, 0, 0},
        Case{SIGPIPE, SIGXFSZ, true, 0, 0}, Case{SIGPIPE, SIGXFSZ, false, SA_NODEFER, SIGUSR1},
        Case{SIGXFSZ, SIGPIPE, true, SA_ONSTACK | SA_RESTART, SIGUSR2}}) {
    const auto body = [c](Findings& f) {
      struct sigaction act {};
      sigemptyset(&act.sa_mask);
      if (c.masked != 0) sigaddset(&act.sa_mask, c.masked);
      if (c.siginfo) {
        act.sa_sigaction = &otherSigaction;
        act.sa_flags = SA_SIGINFO;
      } else {
        act.sa_handler = &otherHandler;
      }
      act.sa_flags |= c.flags;
      sigaction(c.theirs, &act, nullptr);
      setDisposition(c.ours, SIG_DFL);
      f.check(!adoptWriteSignalPolicy(), "the policy claims a signal with their handler");
      const struct sigaction now = disposition(c.theirs);
      const int kept = SA_SIGINFO | SA_NODEFER | SA_ONSTACK | SA_RESTART | SA_RESETHAND;
      f.check(now.sa_handler == act.sa_handler && (now.sa_flags & kept) == (act.sa_flags & kept),
              "their handler was replaced, or its flags changed");
      for (const int s : {SIGUSR1, SIGUSR2, SIGPIPE, SIGXFSZ}) {
        f.check(sigismember(&now.sa_mask, s) == sigismember(&act.sa_mask, s),
                std::string("their handler's mask changed for ") + strsignal(s));
      }
      {
        WriteSignalGuard guard;
        f.check(blocked(c.theirs), "the guard does not block the signal with their handler");
        f.check(!blocked(c.ours), "the guard blocks the signal the policy covers");
      }
      checkBrokenPipeWrite(f);
      checkFileSizeLimitWrite(f);
      f.check(!blocked(c.theirs), "the signal mask was not restored");
      f.check(gOtherHandlerRuns == 0, "their handler saw a signal of our writes");
      raise(c.theirs);
      f.check(gOtherHandlerRuns == 1, "their handler no longer runs for their own signal");
    };
    EXPECT_EQ(inChild(body), "") << strsignal(c.theirs) << (c.siginfo ? " (sa_sigaction)" : "")
                                 << " flags " << c.flags << " masking " << c.masked;
  }
}

// A standard error that becomes a broken pipe after start-up (dup2 onto descriptor 2).
TEST(WriteSignalPolicy, BrokenPipeOnDescriptorTwoAfterStart) {
  const auto body = [](Findings& f) {
    setDisposition(SIGPIPE, SIG_DFL);
    setDisposition(SIGXFSZ, SIG_DFL);
    f.check(adoptWriteSignalPolicy(), "policy adopted");
    stdlog::start();
    int p[2];
    if (pipe(p) != 0) return f.check(false, "pipe");
    close(p[0]);
    dup2(p[1], 2);
    close(p[1]);
    f.check(stdlog::standard().writeLineChecked("to nobody") == std::errc::broken_pipe,
            "the standard logger's write did not fail with EPIPE");
    f.check(standardError().write("again\n") == std::errc::broken_pipe,
            "the stream's write did not fail with EPIPE");
    f.check(!pending(SIGPIPE), "a SIGPIPE was left pending");
  };
  EXPECT_EQ(inChild(body), "");
}

// The signal lines of /proc/self/status of a program started (fork and execve) from here, with
// this process's signal state as it is.
std::string startedProgramStatus() {
  platform::testing::RunOptions options;
  options.stderrMode = platform::testing::StderrMode::Inherit;
  options.captureStdout = true;
  options.inheritSignals = true;
  return platform::testing::runProcess({"/bin/cat", "/proc/self/status"}, options).stdoutText;
}

// Whether `signal` is in the hexadecimal set of the status line `name` ("SigCgt", ...).
bool inStatusSet(const std::string& status, const std::string& name, int signal) {
  const std::size_t at = status.find(name + ":");
  if (at == std::string::npos) return false;
  const unsigned long long set = std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
  return (set >> (signal - 1)) & 1u;
}

// A caught signal is reset to the default at execve; an ignored one would be inherited, which is
// why the policy never sets SIG_IGN. Where the process ignored a signal already, that is the
// process's own choice and its programs inherit it as before.
TEST(WriteSignalPolicy, StartedProgramsSeeTheDispositionTheyWouldHaveSeen) {
  for (const bool ignoredBefore : {false, true}) {
    const auto body = [ignoredBefore](Findings& f) {
      for (const int s : {SIGPIPE, SIGXFSZ}) setDisposition(s, ignoredBefore ? SIG_IGN : SIG_DFL);
      f.check(adoptWriteSignalPolicy(), "policy adopted");
      {
        WriteSignalGuard guard;  // as if started from inside a write
        const std::string status = startedProgramStatus();
        f.check(status.find("SigCgt:") != std::string::npos, "no status read back");
        for (const int s : {SIGPIPE, SIGXFSZ}) {
          const std::string name = strsignal(s);
          f.check(!inStatusSet(status, "SigCgt", s), name + " is caught in the program");
          f.check(!inStatusSet(status, "SigBlk", s), name + " is blocked in the program");
          f.check(
              inStatusSet(status, "SigIgn", s) == ignoredBefore,
              name + (ignoredBefore ? " is no longer ignored" : " is ignored") + " in the program");
        }
      }
    };
    EXPECT_EQ(inChild(body), "") << (ignoredBefore ? "ignored before" : "default before");
  }
}

// Under the policy a write never changes the signal mask, so a thread started meanwhile (here
// inside a guard, as a builder run under a stream's lock would be) has its creator's mask.
TEST(WriteSignalPolicy, ANewThreadHasItsCreatorsMask) {
  const auto body = [](Findings& f) {
    setDisposition(SIGPIPE, SIG_DFL);
    setDisposition(SIGXFSZ, SIG_DFL);
    f.check(adoptWriteSignalPolicy(), "policy adopted");
    WriteSignalGuard guard;
    bool pipeBlocked = true;
    bool xfszBlocked = true;
    std::thread t([&] {
      pipeBlocked = blocked(SIGPIPE);
      xfszBlocked = blocked(SIGXFSZ);
    });
    t.join();
    f.check(!pipeBlocked, "the new thread has SIGPIPE blocked");
    f.check(!xfszBlocked, "the new thread has SIGXFSZ blocked");
  };
  EXPECT_EQ(inChild(body), "");
}

// ---- Torn lines ---------------------------------------------------------------------------
// A write that fails after part of a line went out leaves that part behind. A Stream takes it
// back off a regular file whose end it is, and otherwise starts the next line with a line feed,
// so that the next line is never glued onto it.

// On a pipe (the stream's descriptor is a real pipe, the writes are scripted), with each of the
// stream's ways to write a line.
TEST(Stream, ALineTornOnAPipeIsEndedByTheNextOne) {
  struct Case {
    const char* name;
    std::deque<Script::Step> steps;
    std::string expected;  // of the lines "one\n", "two\n", "three\n" written in turn
  };
  const Case cases[] = {
      {"torn, then whole lines", {{0, 2}, {EPIPE, 0}}, "on\ntwo\nthree\n"},
      {"the ending line's write fails at once: the next one ends it",
       {{0, 2}, {EPIPE, 0}, {EIO, 0}},
       "on\nthree\n"},
      {"the line feed goes out and its line tears again",
       {{0, 2}, {EPIPE, 0}, {0, 3}, {EPIPE, 0}},
       "on\ntw\nthree\n"},
      {"a failure that wrote nothing leaves nothing to end", {{EPIPE, 0}}, "two\nthree\n"},
      {"short writes that finish tear nothing", {{0, 2}, {0, 1}}, "one\ntwo\nthree\n"},
  };
  using Writer = std::function<std::error_code(Stream&, const std::string&)>;
  const std::pair<const char*, Writer> writers[] = {
      {"write", [](Stream& s, const std::string& line) { return s.write(line); }},
      {"writeBuilt",
       [](Stream& s, const std::string& line) {
         return s.writeBuilt([&](LineBuffer& b) noexcept { b.append(line); });
       }},
      {"writePieces",
       [](Stream& s, const std::string& line) {
         return s.writePieces([&](Pieces& p) noexcept {
           p.add(std::string_view(line).substr(0, 1));
           p.add(std::string_view(line).substr(1));
         });
       }},
  };
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  for (const auto& [how, writeLine] : writers) {
    for (const Case& c : cases) {
      Script script{c.steps, {}, 0};
      gScript = &script;
      Stream s(p[1], kFake);
      for (const char* line : {"one\n", "two\n", "three\n"}) (void)writeLine(s, line);
      EXPECT_EQ(script.written, c.expected) << how << ": " << c.name;
      gScript = nullptr;
    }
  }
  close(p[0]);
  close(p[1]);
}

// "line 007 ": nine bytes that say which line it is.
std::string numbered(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "line %03d ", i);
  return buf;
}

// The lines of `text`, each without the standard logger's 20-byte stamp; a line too short for
// one is kept whole, so that a comparison shows it.
std::vector<std::string> unstamped(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : platform::testing::splitLines(text)) {
    out.push_back(line.size() >= 20 ? line.substr(20) : "(torn) " + line);
  }
  return out;
}

// At the file-size limit (RLIMIT_FSIZE) the line that crosses it is taken back off the file; once
// the limit is raised, lines follow whole. Short lines (one write) and long ones (a writev of
// their pieces), on a descriptor that appends and on one that writes at its offset.
TEST(Stream, ALineTornAtTheFileSizeLimitIsTakenBackOffTheFile) {
  for (const int flags : {O_APPEND, 0}) {
    const auto body = [flags](Findings& f) {
      setDisposition(SIGXFSZ, SIG_DFL);
      char path[] = "/tmp/torn-XXXXXX";
      const int fd = mkstemp(path);
      if (fd < 0) return f.check(false, "mkstemp");
      unlink(path);
      if (flags != 0 && fcntl(fd, F_SETFL, flags) != 0) return f.check(false, "fcntl");
      struct rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      const auto setLimit = [&](rlim_t bytes) {
        limit.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
      };
      Stream stream(fd);
      stdlog::Logger log(stream);
      std::vector<std::string> kept;  // what the file must hold, in order
      const auto line = [&](const std::string& text, bool fits) {
        const std::error_code ec = log.writeLineChecked(text);
        f.check(!ec == fits, text.substr(0, 12) + ": " + (ec ? ec.message() : "written"));
        if (!ec) kept.push_back(text);
      };
      if (!setLimit(1050)) return f.check(false, "setrlimit");
      // 100 bytes a line: the eleventh crosses the limit at 1050.
      for (int i = 1; i <= 12; ++i) line(numbered(i) + std::string(70, 's'), i <= 10);
      if (!setLimit(20000)) return f.check(false, "setrlimit");
      line("long 1 " + std::string(6000, 'l'), true);
      line(numbered(13) + std::string(70, 's'), true);
      // A long line that crosses the limit inside its text.
      if (!setLimit(static_cast<rlim_t>(lseek(fd, 0, SEEK_END)) + 3000)) {
        return f.check(false, "setrlimit");
      }
      line("long 2 " + std::string(6000, 'l'), false);
      if (!setLimit(RLIM_INFINITY)) return f.check(false, "setrlimit");
      line(numbered(14) + std::string(70, 's'), true);
      f.check(unstamped(platform::testing::fileText(fd)) == kept,
              "the file does not hold the whole lines only:\n" +
                  platform::testing::fileText(fd).substr(0, 2000));
      close(fd);
    };
    EXPECT_EQ(inChild(body), "") << (flags == O_APPEND ? "O_APPEND" : "at the offset");
  }
}

// On a full file system (a 64 KiB tmpfs in a private mount namespace), 400 lines: the one that
// tears is taken back, and once a file is removed to make room, lines follow whole.
TEST(Stream, ALineTornOnAFullFileSystemIsTakenBackOffTheFile) {
  if (!platform::testing::isRoot()) GTEST_SKIP() << "a private tmpfs needs root";
  const auto body = [](Findings& f) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return f.check(false, std::string("skip: no private mount namespace: ") + strerror(errno));
    }
    char dir[] = "/tmp/torn-tmpfs-XXXXXX";
    if (mkdtemp(dir) == nullptr) return f.check(false, "mkdtemp");
    const std::string root = dir;
    if (mount("tmpfs", dir, "tmpfs", 0, "size=64k") != 0) {
      rmdir(dir);
      return f.check(false, std::string("mount: ") + strerror(errno));
    }
    const std::string filler = root + "/filler";
    const int fill = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    f.check(fill >= 0 && !writeAll(fill, std::string(16384, 'f')), "the filler file");
    close(fill);
    const int fd = open((root + "/fs.log").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      Stream stream(fd);
      stdlog::Logger log(stream);
      std::vector<std::string> kept;
      int failed = 0;
      for (int i = 0; i < 400; ++i) {
        const std::string text = numbered(i) + std::string(150, static_cast<char>('a' + i % 26));
        const std::error_code ec = log.writeLineChecked(text);
        if (ec) {
          f.check(ec == std::errc::no_space_on_device, numbered(i) + ": " + ec.message());
          ++failed;
        } else {
          kept.push_back(text);
        }
      }
      f.check(failed > 0, "the file system never filled");
      unlink(filler.c_str());
      for (int i = 400; i < 410; ++i) {
        const std::string text = numbered(i) + std::string(150, 'z');
        f.check(!log.writeLineChecked(text), "line " + numbered(i) + " after room was made");
        kept.push_back(text);
      }
      const std::string text = platform::testing::fileText(fd);
      f.check(unstamped(text) == kept,
              "the file does not hold the whole lines only, around the first failure:\n" +
                  text.substr(text.size() > 4000 ? text.size() - 4000 : 0));
      close(fd);
    } else {
      f.check(false, "open fs.log");
    }
    umount(dir);
    rmdir(dir);
  };
  const std::string findings = inChild(body);
  if (findings.rfind("skip: ", 0) == 0) GTEST_SKIP() << findings;
  EXPECT_EQ(findings, "");
}

}  // namespace
}  // namespace platform::io
