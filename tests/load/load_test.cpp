// Many threads writing at once through every writer of standard error (Println, the standard
// logger, two structured loggers) into a pipe that another process reads slowly: every line must
// arrive whole, once, and in its thread's order. Then the same with the pipe left non-blocking,
// and with a timer signal interrupting the writers every 100 microseconds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "log/log.h"
#include "test_support.h"

namespace {

constexpr int kThreads = 32;
constexpr int kLinesPerThread = 20000;

enum class Scenario { SlowReader, NonBlocking, TimerSignals };

std::atomic<long> gSignals{0};
void onAlarm(int) {
  gSignals.fetch_add(1, std::memory_order_relaxed);
}

// The reading process: copies the pipe into `out` in small reads, pausing now and then, until
// the end of the pipe (0) or a failure (2: reading, 3: writing).
int slowReader(int in, int out) {
  char buf[1024];
  for (long reads = 0;; ++reads) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return 2;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) return 3;
      if (w > 0) done += w;
    }
    if (reads % 32 == 0) usleep(50);
  }
}

// Line bodies: "L <thread> <n> <kind> <pad>", the pad long on some lines, so that those lines are
// far over PIPE_BUF and a partial write would show.
std::string body(int t, int n, char kind) {
  std::string s = "L " + std::to_string(t) + " " + std::to_string(n) + " " + kind + " ";
  const std::size_t pad = (n % 97 == 0) ? 6000 + static_cast<std::size_t>(t) : 10 + (n % 7);
  s.append(pad, static_cast<char>('a' + (t + n) % 26));
  return s;
}

struct Parsed {
  int t = -1;
  int n = -1;
  char kind = 0;
  bool ok = false;
};

bool toInt(std::string_view s, int& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Checks one whole line against the shape of the writer that wrote it.
Parsed parse(std::string_view line) {
  Parsed p;
  std::string_view b;
  if (line.rfind("time=\"", 0) == 0) {
    // time="..." level=info msg="L ..."
    const std::size_t msg = line.find(" level=info msg=\"L ");
    if (msg == std::string_view::npos || line.back() != '"') return p;
    b = line.substr(msg + 17, line.size() - msg - 18);
  } else {
    if (line.size() < 22 || line[4] != '/' || line[7] != '/' || line[10] != ' ' ||
        line[13] != ':' || line[16] != ':' || line[19] != ' ')
      return p;
    b = line.substr(20);
  }
  // b = "L t n kind pad"
  if (b.rfind("L ", 0) != 0) return p;
  b.remove_prefix(2);
  const std::size_t s1 = b.find(' ');
  const std::size_t s2 = b.find(' ', s1 + 1);
  if (s1 == std::string_view::npos || s2 == std::string_view::npos || s2 + 2 >= b.size()) return p;
  if (!toInt(b.substr(0, s1), p.t) || !toInt(b.substr(s1 + 1, s2 - s1 - 1), p.n)) return p;
  p.kind = b[s2 + 1];
  if (p.t < 0 || p.t >= kThreads || p.n < 0 || p.n >= kLinesPerThread) return p;
  p.ok = body(p.t, p.n, p.kind) == std::string("L ") + std::string(b);
  return p;
}

void runLoad(Scenario scenario) {
  ASSERT_FALSE(platform::structlog::start());
  panel::log::createNewlog();
  auto first = std::make_shared<platform::structlog::Logger>();
  auto second = std::make_shared<platform::structlog::Logger>();

  char path[] = "/tmp/load-test-XXXXXX";
  const int out = mkostemp(path, O_CLOEXEC);
  ASSERT_GE(out, 0);
  unlink(path);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  platform::testing::ForkedChild reader([&p, out] {
    close(p[1]);
    return slowReader(p[0], out);
  });
  close(p[0]);
  if (scenario == Scenario::NonBlocking) {
    ASSERT_EQ(fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK), 0);
  }
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(p[1], 2), 2);
  close(p[1]);

  struct sigaction oldAction {};
  if (scenario == Scenario::TimerSignals) {
    struct sigaction sa {};
    sa.sa_handler = onAlarm;  // no SA_RESTART: writes and waits see EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &oldAction);
    struct itimerval every {
      {0, 100}, { 0, 100 }
    };
    setitimer(ITIMER_REAL, &every, nullptr);
  }

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &first, &second] {
      for (int n = 0; n < kLinesPerThread; ++n) {
        switch (n % 4) {
          case 0:
            panel::log::Println(body(t, n, 'p'));
            break;
          case 1:
            platform::stdlog::standard().writeLine(body(t, n, 's'));
            break;
          case 2:
            first->log(platform::structlog::Level::Info, body(t, n, 'a'));
            break;
          default:
            second->log(platform::structlog::Level::Info, body(t, n, 'b'));
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  if (scenario == Scenario::TimerSignals) {
    struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &oldAction, nullptr);
  }
  dup2(saved, 2);  // the last write end is gone: the reader sees the end
  close(saved);
  const platform::testing::RunResult read = reader.wait(120000);
  ASSERT_EQ(read.exitCode, 0) << "signal " << read.termSignal << ": " << read.stderrText;

  struct stat st;
  ASSERT_EQ(fstat(out, &st), 0);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  ASSERT_EQ(pread(out, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(out);

  const char kinds[] = {'p', 's', 'a', 'b'};
  std::vector<int> next(kThreads, 0);
  long lines = 0;
  long bad = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos) << "the output ends inside a line";
    const Parsed parsed = parse(std::string_view(text).substr(start, nl - start));
    start = nl + 1;
    ++lines;
    if (!parsed.ok || parsed.kind != kinds[parsed.n % 4] || parsed.n != next[parsed.t]) {
      if (++bad < 5) ADD_FAILURE() << "line " << lines << " is not whole, doubled or in order";
      continue;
    }
    ++next[parsed.t];
  }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(lines, static_cast<long>(kThreads) * kLinesPerThread) << "lines lost or doubled";
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesPerThread) << "thread " << t;
  std::fprintf(stderr, "%ld lines written, %ld arrived whole%s\n",
               static_cast<long>(kThreads) * kLinesPerThread, lines - bad,
               scenario == Scenario::TimerSignals
                   ? (", " + std::to_string(gSignals.load()) + " timer signals").c_str()
                   : "");
}

TEST(Load, SlowReader) {
  runLoad(Scenario::SlowReader);
}
TEST(Load, NonBlockingPipe) {
  runLoad(Scenario::NonBlocking);
}
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PANEL_UNDER_TSAN 1
#endif
#endif

TEST(Load, TimerSignalsInterruptTheWriters) {
#ifdef PANEL_UNDER_TSAN
  // clang 14's ThreadSanitizer runtime deadlocks in its own signal handler (SlotLock inside
  // CallUserSignalHandler) at ten thousand signals a second; the other builds run this.
  GTEST_SKIP() << "not under ThreadSanitizer";
#else
  runLoad(Scenario::TimerSignals);
#endif
}

}  // namespace
