#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/io/testing/scripted_syscalls.h>
#include <panel-platform/stdlog/stdlog.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <limits>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform::stdlog {
using io::LineBuffer;
using io::Stream;
namespace {

using platform::testing::FdCapture;
using platform::testing::splitLines;

const std::regex kStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

using platform::testing::ScopedTimeZone;

// A pipe for one logger's lines.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) == 0) {
      read = p[0];
      write = p[1];
    }
  }
  ~Pipe() {
    close(read);
    close(write);
  }
  // What is in the pipe now.
  std::string readAvailable() {
    std::string out;
    char buf[4096];
    struct pollfd pfd {
      read, POLLIN, 0
    };
    while (poll(&pfd, 1, 0) == 1) {
      const ssize_t n = ::read(read, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Up to and with the next line feed.
  std::string readLine() {
    std::string out;
    char c;
    while (::read(read, &c, 1) == 1) {
      out.push_back(c);
      if (c == '\n') break;
    }
    return out;
  }
};

// The second the logger's clock shows now. The logger stamps with clock_gettime(CLOCK_REALTIME);
// time() reads a coarser clock that can still show the last second just after a line showed the
// next one, so it cannot close a window of allowed stamps.
std::time_t realtimeSecond() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(StandardLogger, StampsEachLineWithLocalDateAndTime) {
  FdCapture cap(2);
  const std::time_t before = std::time(nullptr);
  standard().writeLine("gui.init() has been run");
  standard().writeLine("");
  standard().writeLine("  kept as given\t");
  const std::time_t after = realtimeSecond();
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
      std::string line;
      for (int i = 0; i < kLines; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "t%d n%d ", t, i);
        line.assign(head).append(pad);
        standard().writeLine(line);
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
  ScopedTimeZone zone("Asia/Kolkata");
  Pipe p;
  Stream s(p.write);
  Logger logger(s);
  const std::time_t before = std::time(nullptr);
  logger.writeLine("x");
  const std::time_t after = realtimeSecond();
  const std::string line = p.readAvailable();
  ASSERT_GE(line.size(), 20u);
  std::set<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) {
    const std::time_t shifted = t + 5 * 3600 + 30 * 60;
    struct tm tm;
    gmtime_r(&shifted, &tm);
    char want[32];
    std::strftime(want, sizeof want, "%Y/%m/%d %H:%M:%S ", &tm);
    allowed.insert(want);
  }
  EXPECT_TRUE(allowed.count(line.substr(0, 20))) << line;
}

// The clock's edges. Each case is a sequence of clock readings, one line each; a failed reading
// leaves garbage in the time it was handed, as a failing clock_gettime may.
struct Reading {
  bool ok;
  std::time_t second;
};
std::deque<Reading> gReadings;

int scriptedClock(struct timespec* now) noexcept {
  const Reading r = gReadings.front();
  gReadings.pop_front();
  now->tv_sec = r.ok ? r.second : static_cast<std::time_t>(0x5a5a5a5a5a5a5a5aLL);
  now->tv_nsec = r.ok ? 0 : 0x5a5a5a5a;
  if (r.ok) return 0;
  errno = EINVAL;
  return -1;
}

TEST(StandardLogger, EveryLineHasAWellFormedStampAtTheClocksEdges) {
  ScopedTimeZone zone("UTC");
  struct Case {
    const char* name;
    std::vector<Reading> readings;
    std::vector<std::string> stamps;
  };
  const std::time_t kYear10000 = 253402300800;  // 10000-01-01 00:00:00 UTC
  const Case cases[] = {
      {"one second before the epoch", {{true, -1}}, {"1969/12/31 23:59:59 "}},
      {"-1 after another second",
       {{true, 0}, {true, -1}, {true, -1}},
       {"1970/01/01 00:00:00 ", "1969/12/31 23:59:59 ", "1969/12/31 23:59:59 "}},
      {"a failed first reading", {{false, 0}}, {"1970/01/01 00:00:00 "}},
      {"a failed reading keeps the last stamp",
       {{true, 1766239387}, {false, 0}, {true, 1766239388}},
       {"2025/12/20 14:03:07 ", "2025/12/20 14:03:07 ", "2025/12/20 14:03:08 "}},
      {"a second with a five-digit year",
       {{true, 1766239387}, {true, kYear10000}},
       {"2025/12/20 14:03:07 ", "2025/12/20 14:03:07 "}},
      {"a second past what local time converts",
       {{true, std::numeric_limits<std::time_t>::max()}},
       {"1970/01/01 00:00:00 "}},
  };
  for (const auto& c : cases) {
    gReadings.assign(c.readings.begin(), c.readings.end());
    Pipe p;
    Stream s(p.write);
    Logger logger(s, &scriptedClock);
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      EXPECT_FALSE(logger.writeLineChecked("text")) << c.name;
    }
    std::vector<std::string> stamps;
    for (const auto& line : splitLines(p.readAvailable())) {
      EXPECT_EQ(line.substr(std::min<std::size_t>(20, line.size())), "text") << c.name;
      stamps.push_back(line.substr(0, 20));
    }
    EXPECT_EQ(stamps, c.stamps) << c.name;
  }
}

// Lines around the size built in place and far beyond it come out whole and exact.
TEST(StandardLogger, LongLinesAreWrittenWholeAndExact) {
  Pipe p;
  Stream s(p.write);
  Logger logger(s);
  const std::size_t inPlace = LineBuffer::kInlineBytes - 20 - 1;  // the longest text built in place
  for (const std::size_t size : {inPlace - 1, inPlace, inPlace + 1, std::size_t{40000}}) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; i += 7) text[i] = static_cast<char>('0' + i % 10);
    std::string got;
    std::thread reader([&] { got = p.readLine(); });
    EXPECT_FALSE(logger.writeLineChecked(text)) << size;
    reader.join();
    ASSERT_EQ(got.size(), 20 + size + 1) << size;
    EXPECT_TRUE(std::regex_search(got, kStamp)) << size;
    EXPECT_EQ(got.substr(20), text + "\n") << size;
  }
}

// The system calls under a long line: the scripted write(2)/writev(2) seam.
using io::testing::gScript;
using io::testing::kFake;
using io::testing::Script;

int fixedClock(struct timespec* now) noexcept {
  now->tv_sec = 1766239387;  // 2025/12/20 14:03:07 UTC
  now->tv_nsec = 0;
  return 0;
}

// A line longer than what is built in place goes as pieces (stamp, text, line feed), the text
// handed over where the caller has it; a short write or an interruption at or next to either
// boundary between the pieces still gives the whole line, once.
TEST(StandardLogger, ALongLineInPiecesSurvivesShortWritesAtEveryBoundary) {
  ScopedTimeZone zone("UTC");
  std::string text(LineBuffer::kInlineBytes * 2, 'a');
  for (std::size_t i = 0; i < text.size(); i += 5) text[i] = static_cast<char>('0' + i % 10);
  const std::string whole = "2025/12/20 14:03:07 " + text + "\n";
  std::vector<std::size_t> stops;
  for (const std::size_t boundary : {std::size_t{20}, 20 + text.size()}) {
    for (const std::size_t k : {boundary - 1, boundary, boundary + 1}) stops.push_back(k);
  }
  stops.push_back(1);
  for (const std::size_t k : stops) {
    for (const int then : {0, EINTR, EAGAIN}) {
      Script script{{{0, k}}, {}};
      if (then != 0) script.steps.push_back({then, 0});
      gScript = &script;
      Stream s(99, kFake);
      Logger logger(s, &fixedClock);
      EXPECT_FALSE(logger.writeLineChecked(text)) << k << " " << then;
      EXPECT_EQ(script.written, whole) << "short after " << k << " bytes, then " << then;
      ASSERT_GE(script.bases.size(), 3u) << k;
      EXPECT_EQ(script.bases[1], text.data()) << "the text was copied before the write";
      gScript = nullptr;
    }
  }
}

// A line that fits in place is one write(2) of the built line, never a writev.
TEST(StandardLogger, AShortLineIsOneWrite) {
  ScopedTimeZone zone("UTC");
  Script script{{{EINTR, 0}, {0, 3}}, {}};
  gScript = &script;
  Stream s(99, kFake);
  Logger logger(s, &fixedClock);
  const std::string text(LineBuffer::kInlineBytes - 21, 'b');
  EXPECT_FALSE(logger.writeLineChecked(text));
  EXPECT_EQ(script.written, "2025/12/20 14:03:07 " + text + "\n");
  EXPECT_TRUE(script.bases.empty());
  gScript = nullptr;
}

// A line that cannot get its memory is not written at all, and says why.
TEST(Stream, ALineThatCannotBeBuiltIsNotWritten) {
  Pipe p;
  Stream s(p.write);
  const std::error_code ec = s.writeBuilt([](LineBuffer& line) noexcept {
    line.append("the start of a line that will not fit ");
    line.reserve(std::string().max_size() + 1);
    line.append("the end\n");
  });
  EXPECT_EQ(ec, std::errc::not_enough_memory);
  EXPECT_FALSE(s.write("next\n"));
  EXPECT_EQ(p.readAvailable(), "next\n");
}

}  // namespace
}  // namespace platform::stdlog
