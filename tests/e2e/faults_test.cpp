// Faults of the environment, met by the built executable and by the journal client: a closed
// standard error, one that is a pipe nobody reads or a file at its size limit, a journal socket
// with nobody behind it, a journald that has stopped reading, and a journald killed while entries
// are being sent.
//
// Like the start-up tests, CTest runs this binary plainly, under scripts/with-journald
// (PANEL_E2E_JOURNAL=present, JOURNALD_PID set) and under scripts/without-journal (absent); each
// test skips where its setting is not the one it needs.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/journal/journal.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using platform::testing::runProcess;
using platform::testing::splitLines;
using platform::testing::StderrMode;

const std::string kBinary = CONTROL_PANEL_PATH;
const std::string kSpy = WRITE_SPY_PATH;
const std::string kWarning = "Journal not available but user requests we log to it. Ignoring";

using platform::testing::journalSetting;
using platform::testing::JournalSetting;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// With descriptor 2 closed at start, every write the program makes lands on /dev/null (the
// descriptor it puts there), never on a socket or file it opened itself.
TEST(ClosedStandardError, NothingIsWrittenIntoAnythingTheProgramOpens) {
  char dir[] = "/tmp/spy-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/writes";
  for (const StderrMode mode : {StderrMode::Closed, StderrMode::Pipe}) {
    unlink(log.c_str());
    const auto r = runProcess({kBinary}, mode,
                              {"LD_PRELOAD=" + kSpy, "WRITE_SPY_LOG=" + log,
                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> calls;
    for (const auto& call : splitLines(readFile(log))) {
      // Writing lines leaves the signal mask alone: the program's write-signal policy makes the
      // per-line block and unblock unnecessary.
      const bool maskChange = call.find("sigmask") != std::string::npos;
      EXPECT_FALSE(maskChange) << "the signal mask changed: " << call;
      if (!maskChange) calls.push_back(call);
    }
    // The report alone is three writes: the spy saw the program's writes.
    ASSERT_GE(calls.size(), 7u) << "the spy recorded nothing";
    for (const auto& call : calls) {
      if (mode == StderrMode::Closed) {
        EXPECT_EQ(call, "write fd=2 kind=chr rdev=1:3") << "a write went elsewhere";
      } else {
        EXPECT_EQ(call, "write fd=2 kind=fifo rdev=0:0");
      }
    }
  }
  unlink(log.c_str());
  rmdir(dir);
}

// The three structured loggers of the start-up share one question whether standard error is a
// terminal, asked when the first of them writes its first line: one tcgetattr(3) in all, on a
// pipe and on a pseudo-terminal, with the journal there or not.
TEST(TerminalQuestion, TheStartUpAsksOnce) {
  char dir[] = "/tmp/spy-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string log = std::string(dir) + "/questions";
  for (const StderrMode mode : {StderrMode::Pipe, StderrMode::Pty}) {
    unlink(log.c_str());
    const auto r = runProcess({kBinary}, mode,
                              {"LD_PRELOAD=" + kSpy, "WRITE_SPY_TERMINAL_LOG=" + log,
                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string kind = mode == StderrMode::Pty ? "kind=chr" : "kind=fifo";
    const auto questions = splitLines(readFile(log));
    ASSERT_EQ(questions.size(), 1u) << (mode == StderrMode::Pty ? "pty" : "pipe");
    EXPECT_EQ(questions[0].rfind("tcgetattr fd=2 " + kind, 0), 0u) << questions[0];
  }
  unlink(log.c_str());
  rmdir(dir);
}

// A write that fails because nobody reads the pipe, or because the file reached the file-size
// limit, is a failed write like any other: no SIGPIPE or SIGXFSZ ends the program, it exits 0.
TEST(FailedWrites, BrokenPipeAndFileSizeLimitEndNothing) {
  char dir[] = "/tmp/limits-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/stderr";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    StderrMode mode;
  };
  const Case cases[] = {
      {"standard error a pipe nobody reads", {kBinary}, StderrMode::BrokenPipe},
      // The limit is far below what start-up writes, and falls inside a line.
      {"standard error a file under a 100-byte limit",
       {"/bin/sh", "-c", "exec prlimit --fsize=100 -- \"$0\" 2>\"$1\"", kBinary, file},
       StderrMode::Pipe},
  };
  for (const auto& c : cases) {
    unlink(file.c_str());
    const auto r = runProcess(c.argv, c.mode);
    EXPECT_EQ(r.termSignal, 0) << c.name << ": ended by a signal";
    EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.stderrText;
  }
  // What fitted under the limit is the start of the output, in whole lines: the line that
  // crossed the limit was taken back off the file, and none glued onto it.
  const std::string written = readFile(file);
  EXPECT_LE(written.size(), 100u);
  EXPECT_TRUE(std::regex_match(
      written, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} gui\.init\(\) has been run\n)"
                          R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} LINUX LOG\(\) INIT\(\)\n)")))
      << written;
  unlink(file.c_str());
  rmdir(dir);
}

// A socket file with no one bound to it counts as no journal.
TEST(JournalSocket, FileWithNobodyBoundGivesTheWarning) {
  if (journalSetting() != JournalSetting::Absent)
    GTEST_SKIP() << "needs the private namespace without a journal";
  const std::string path(platform::journal::kDefaultSocketPath);
  ASSERT_EQ(system("mkdir -p /run/systemd/journal"), 0);
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(s);  // the file stays, nobody is behind it

  const auto r = runProcess({kBinary}, StderrMode::Pipe);
  unlink(path.c_str());
  EXPECT_EQ(r.exitCode, 0);
  const auto lines = splitLines(r.stderrText);
  ASSERT_EQ(lines.size(), 8u) << r.stderrText;
  EXPECT_THAT(lines[2], testing::HasSubstr("level=warning msg=\"" + kWarning + "\""));
}

// Every descriptor the journal client opens is close-on-exec, and the large-entry file is closed
// after sending. (Before the tests that stop and kill journald.)
TEST(Descriptors, EveryOneTheClientOpensIsCloseOnExec) {
  if (journalSetting() != JournalSetting::Present) GTEST_SKIP() << "needs a private journald";
  auto openFds = [] {
    std::set<int> fds;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
    }
    closedir(d);
    return fds;
  };
  const std::set<int> before = openFds();
  platform::journal::Client client;
  ASSERT_FALSE(client.start());
  ASSERT_TRUE(client.available());
  for (const int fd : openFds()) {
    if (before.count(fd) || fd == 0 || fd == 1 || fd == 2) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) continue;  // the directory stream's own descriptor, closed by now
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
  }
  // A large entry through the file form; afterwards no new descriptor is left open.
  ASSERT_FALSE(client.send(6, std::string(4 << 20, 'x'), {{"TEST_FAULT", "big"}}));
  // Only the client's own socket is new.
  EXPECT_LE(openFds().size(), before.size() + 1) << "the file form left a descriptor open";
}

pid_t journaldPid() {
  const char* v = std::getenv("JOURNALD_PID");
  return v == nullptr ? 0 : static_cast<pid_t>(std::atoi(v));
}

// A journald that has stopped reading: start-up only probes, so the program runs through; a
// client that sends waits a bounded time and then says why it gave up.
TEST(StoppedJournald, StartUpRunsThroughAndSendsGiveUp) {
  if (journalSetting() != JournalSetting::Present || journaldPid() <= 0)
    GTEST_SKIP() << "needs a private journald";
  ASSERT_EQ(kill(journaldPid(), SIGSTOP), 0);
  platform::journal::Client client;
  ASSERT_FALSE(client.start());
  std::error_code last;
  const std::string message(2000, 'q');
  int sent = 0;
  for (; sent < 100000; ++sent) {
    last = client.send(6, message, {{"TEST_FAULT", "stopped"}});
    if (last) break;
  }
  const auto r = runProcess({kBinary}, StderrMode::Pipe);
  kill(journaldPid(), SIGCONT);
  EXPECT_EQ(last, platform::journal::Errc::NotReading) << last.message() << " after " << sent;
  EXPECT_FALSE(last.message().empty());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(splitLines(r.stderrText).size(), 7u) << r.stderrText;
}

// A journald killed while entries are being sent: the sends fail with a clear error; nothing
// crashes or hangs.
TEST(KilledJournald, SendsFailCleanly) {
  if (journalSetting() != JournalSetting::Present || journaldPid() <= 0)
    GTEST_SKIP() << "needs a private journald";
  platform::journal::Client client;
  ASSERT_FALSE(client.start());
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0};
  std::set<std::string> errors;
  std::thread sender([&] {
    while (!stop.load()) {
      const auto ec = client.send(6, "entry while journald dies", {{"TEST_FAULT", "killed"}});
      if (ec) {
        errors.insert(ec.message());
      } else {
        ++ok;
      }
    }
  });
  // 50 entries through before the kill; a journald that takes none fails the test instead of
  // hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ok.load() < 50 && std::chrono::steady_clock::now() < deadline) usleep(1000);
  if (ok.load() < 50) {
    stop = true;
    sender.join();
    std::string seen;
    for (const auto& e : errors) seen += "\n  " + e;
    FAIL() << "only " << ok.load() << " entries got through within 60 s; errors:" << seen;
  }
  ASSERT_EQ(kill(journaldPid(), SIGKILL), 0);
  usleep(200 * 1000);
  stop = true;
  sender.join();
  EXPECT_GE(ok.load(), 50);
  // After the kill: nobody behind the path (or, if it was removed, no path at all).
  const std::error_code after = client.send(6, "after the kill");
  EXPECT_TRUE(after == std::errc::connection_refused ||
              after == std::errc::no_such_file_or_directory)
      << after.message();
  EXPECT_FALSE(client.available());
  for (const auto& e : errors) {
    EXPECT_THAT(
        e, testing::AnyOf(
               "journal socket /run/systemd/journal/socket: Connection refused",
               "journal socket /run/systemd/journal/socket: No such file or directory",
               platform::journal::make_error_code(platform::journal::Errc::NotReading).message()));
  }
  // And the program, started now, says the journal is not there.
  const auto r = runProcess({kBinary}, StderrMode::Pipe);
  EXPECT_EQ(r.exitCode, 0);
  const auto lines = splitLines(r.stderrText);
  ASSERT_EQ(lines.size(), 8u) << r.stderrText;
  EXPECT_THAT(lines[2], testing::HasSubstr(kWarning));
}

}  // namespace
