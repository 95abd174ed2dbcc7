#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/io/stream.h>
#include <panel-platform/io/write_signals.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_internal.h>
#include <panel-platform/journal/testing/fake_journald.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform {
namespace {

using platform::testing::runInChild;
using platform::testing::RunResult;
using platform::testing::StderrMode;

bool hasPolicyHandler(int signal) {
  struct sigaction act {};
  sigaction(signal, nullptr, &act);
  return act.sa_handler != SIG_DFL && act.sa_handler != SIG_IGN;
}

void setDefault(int signal) {
  struct sigaction act {};
  act.sa_handler = SIG_DFL;
  sigemptyset(&act.sa_mask);
  sigaction(signal, &act, nullptr);
}

// Each case runs in a child: start() changes the process for good. The child's exit status says
// which check failed (0: none).
TEST(Start, OpensTheStandardDescriptorsAdoptsThePolicyAndStartsTheLoggers) {
  const RunResult r = runInChild(
      [] {
        close(0);
        close(2);
        setDefault(SIGPIPE);
        setDefault(SIGXFSZ);
        start();
        for (int fd = 0; fd <= 2; ++fd) {
          if (fcntl(fd, F_GETFD) < 0) return 10 + fd;
        }
        if (!hasPolicyHandler(SIGPIPE) || !hasPolicyHandler(SIGXFSZ)) return 20;
        if (io::internal::unguardedWriteSignals.load() != 0) return 21;
        if (journal::client().identifier() != program_invocation_short_name) return 22;
        // A broken pipe on standard error is an error for every logger, not the end.
        int p[2];
        if (pipe(p) != 0) return 30;
        close(p[0]);
        dup2(p[1], 2);
        close(p[1]);
        if (stdlog::standard().writeLineChecked("to nobody") != std::errc::broken_pipe) return 31;
        structlog::defaultLogger().log(structlog::Level::Info, "to nobody");
        return 0;
      },
      StderrMode::Inherit);
  EXPECT_EQ(r.termSignal, 0) << strsignal(r.termSignal);
  EXPECT_EQ(r.exitCode, 0);
}

// A second call does nothing, from whatever thread it comes: the policy is not adopted again
// (a disposition set back to the default after the first call stays so).
TEST(Start, OnceFromAnyNumberOfThreads) {
  const RunResult r = runInChild(
      [] {
        setDefault(SIGPIPE);
        std::vector<std::thread> threads;
        std::atomic<int> done{0};
        for (int i = 0; i < 8; ++i) {
          threads.emplace_back([&] {
            start();
            done.fetch_add(1);
          });
        }
        for (auto& t : threads) t.join();
        if (done.load() != 8 || !hasPolicyHandler(SIGPIPE)) return 10;
        setDefault(SIGPIPE);
        start();
        return hasPolicyHandler(SIGPIPE) ? 11 : 0;
      },
      StderrMode::Inherit);
  EXPECT_EQ(r.termSignal, 0) << strsignal(r.termSignal);
  EXPECT_EQ(r.exitCode, 0);
}

// Without start() at all every facility still writes, and a write raises no signal that ends
// the process.
TEST(Start, EveryFacilityWorksWithoutIt) {
  const RunResult r = runInChild([] {
    setDefault(SIGPIPE);
    setDefault(SIGXFSZ);
    stdlog::standard().writeLine("plain");
    structlog::Logger logger;
    logger.log(structlog::Level::Info, "structured");
    int p[2];
    if (pipe(p) != 0) return 30;
    close(p[0]);
    if (io::stream(p[1]).write("x\n") != std::errc::broken_pipe) return 31;
    if (!journal::client().identifier().empty()) return 32;  // only start() identifies
    return 0;
  });
  EXPECT_EQ(r.termSignal, 0) << strsignal(r.termSignal);
  EXPECT_EQ(r.exitCode, 0);
  const auto lines = platform::testing::splitLines(r.stderrText);
  ASSERT_EQ(lines.size(), 2u) << r.stderrText;
  EXPECT_NE(lines[0].find(" plain"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("level=info msg=structured"), std::string::npos) << lines[1];
}

// A journal entry too large for a datagram is written to a file first. A program that never
// adopted the write-signal policy, at its file-size limit, gets an error from the send instead of
// being ended by SIGXFSZ.
TEST(Start, ALargeJournalEntryAtTheFileSizeLimitIsAnErrorWithoutThePolicy) {
  for (const rlim_t limit : {rlim_t{0}, rlim_t{4096}}) {
    const RunResult r = runInChild(
        [limit] {
          setDefault(SIGXFSZ);
          journal::testing::FakeJournald journald;
          journal::Client client(journald.path(), journald.dir());
          if (client.start()) return 10;
          struct rlimit fsize {};
          getrlimit(RLIMIT_FSIZE, &fsize);
          fsize.rlim_cur = limit;
          if (setrlimit(RLIMIT_FSIZE, &fsize) != 0) return 11;
          const std::string message(client.datagramLimit() + 64 * 1024, 'm');
          const std::error_code ec = client.send(6, message);
          if (ec != std::errc::file_too_large) {
            std::fprintf(stderr, "send: %s\n", ec.message().c_str());
            return 12;
          }
          // And the file write itself, with more pieces than one writev takes.
          char path[] = "/tmp/fsize-XXXXXX";
          const int fd = mkstemp(path);
          if (fd < 0) return 13;
          unlink(path);
          std::vector<struct iovec> iov(3000, {const_cast<char*>(message.data()), 7});
          if (journal::internal::writeIovecs(fd, iov.data(), iov.size(), 7 * iov.size()) !=
              std::errc::file_too_large)
            return 14;
          close(fd);
          return 0;
        },
        StderrMode::Inherit);
    EXPECT_EQ(r.termSignal, 0) << "limit " << limit << ": " << strsignal(r.termSignal);
    EXPECT_EQ(r.exitCode, 0) << "limit " << limit;
  }
}

// Two structured loggers on one non-blocking pipe that a slow reader drains, eight threads,
// lines far longer than a pipe takes at once: every line comes out whole, because both loggers'
// outputs write through the descriptor's one stream.
TEST(Start, TwoLoggersOnOneNonBlockingPipeNeverTearALine) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  structlog::Logger a(structlog::Settings{.output = structlog::fdOutput(p[1])});
  structlog::Logger b(structlog::Settings{.output = structlog::fdOutput(p[1])});
  constexpr int kThreads = 8;
  constexpr int kLines = 100;
  constexpr std::size_t kBytes = 8000;
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    int closedSeen = 0;
    for (;;) {
      usleep(20);
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n > 0) {
        got.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0) {
        break;
      } else if (++closedSeen > 200000) {
        break;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string message(kBytes, static_cast<char>('a' + t));
      structlog::Logger& logger = t % 2 == 0 ? a : b;
      for (int i = 0; i < kLines; ++i) logger.log(structlog::Level::Info, message);
    });
  }
  for (auto& w : writers) w.join();
  close(p[1]);
  reader.join();
  close(p[0]);
  const auto lines = platform::testing::splitLines(got);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  int torn = 0;
  for (const std::string& line : lines) {
    const std::size_t at = line.find("msg=");
    if (at == std::string::npos || line.size() != at + 4 + kBytes ||
        line.find_first_not_of(line[at + 4], at + 4) != std::string::npos)
      ++torn;
  }
  EXPECT_EQ(torn, 0) << "of " << lines.size() << " lines";
}

}  // namespace
}  // namespace platform
