#include <gtest/gtest.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using platform::structlog::testing::MemoryOutput;
using platform::testing::splitLines;

class CountingHook : public Hook {
 public:
  std::vector<Level> levels() const override { return {Level::Info}; }
  std::error_code fire(const Entry&) noexcept override {
    count.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  std::atomic<int> count{0};
};

TEST(StructlogConcurrency, ManyThreadsOnOneLoggerIntoOnePipeEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });

  auto hook = std::make_shared<CountingHook>();
  {
    Logger logger(Settings{.output = fdOutput(p[1])});
    logger.addHook(hook);
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int n = 0; n < kLines; ++n) {
          // Every so often a line longer than a pipe's atomic write, which may go in pieces.
          const std::string pad(n % 50 == 0 ? 9000 : static_cast<std::size_t>(n % 7), 'x');
          logger.log(Level::Info, "t" + std::to_string(t) + " n" + std::to_string(n) + " " + pad);
          logger.log(Level::Debug, "dropped");
        }
      });
    }
    for (auto& th : threads) th.join();
  }
  close(p[1]);
  reader.join();
  close(p[0]);

  EXPECT_EQ(hook->count.load(), kThreads * kLines);
  // The pad is counted, not matched: std::regex recurses once per repeated character, and a
  // 9000-character run goes deeper than the stack of an unoptimised ASan build.
  const std::regex line(R"re(^time="[^"]+" level=info msg="t(\d+) n(\d+) $)re");
  std::vector<int> next(kThreads, 0);
  const auto lines = splitLines(received);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& l : lines) {
    ASSERT_TRUE(l.size() > 1 && l.back() == '"') << l.substr(0, 200);
    const std::size_t padEnd = l.size() - 1;
    const std::size_t padStart = l.find_last_not_of('x', padEnd - 1) + 1;
    const std::string head = l.substr(0, padStart);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(head, m, line)) << l.substr(0, 200);
    const int t = std::stoi(m[1]);
    const int n = std::stoi(m[2]);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(n, next[static_cast<std::size_t>(t)]++) << "lines of one thread out of order";
    EXPECT_EQ(padEnd - padStart, n % 50 == 0 ? 9000u : static_cast<std::size_t>(n % 7));
  }
}

// A logger writes to a descriptor's stream under that stream's lock alone; setOutput() still
// returns only once no write through the old descriptor is in flight, and none starts after it.
// Each round moves the logger to a new pipe, writes a mark into the old one and closes it: the
// mark must be the old pipe's last line, and every line must arrive whole, in one pipe or another.
TEST(StructlogConcurrency, NoLineReachesAReplacedDescriptorOnceSetOutputReturns) {
  constexpr int kWriters = 4;
  constexpr int kRounds = 60;
  constexpr std::string_view kMark = "MARK\n";
  struct Drained {
    int read = -1;
    int write = -1;
    std::string received;
    std::thread reader;
  };
  std::vector<std::unique_ptr<Drained>> pipes;
  const auto newPipe = [&] {
    auto d = std::make_unique<Drained>();
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    d->read = p[0];
    d->write = p[1];
    d->reader = std::thread([fd = p[0], out = &d->received] {
      char buf[65536];
      for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out->append(buf, static_cast<std::size_t>(n));
      }
    });
    pipes.push_back(std::move(d));
    return pipes.back()->write;
  };

  Logger logger(Settings{.output = fdOutput(newPipe())});
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      for (int n = 0; !done.load(std::memory_order_relaxed); ++n) {
        logger.log(Level::Info, "line", {{"t", t}, {"n", n}});
        written.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    const int old = pipes.back()->write;
    logger.setOutput(fdOutput(newPipe()));
    ASSERT_FALSE(fdOutput(old)->write(kMark));
    close(old);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done = true;
  for (auto& w : writers) w.join();
  logger.setOutput(discardOutput());
  close(pipes.back()->write);

  const std::regex shape(R"re(^time="[^"]+" level=info msg=line n=\d+ t=\d+$)re");
  std::size_t lines = 0;
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    pipes[i]->reader.join();
    close(pipes[i]->read);
    const auto got = splitLines(pipes[i]->received);
    const bool replaced = i + 1 < pipes.size();
    ASSERT_FALSE(replaced && got.empty()) << "pipe " << i << " has no mark";
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (replaced && k + 1 == got.size()) {
        EXPECT_EQ(got[k], "MARK") << "pipe " << i << ": a line after the mark";
      } else {
        EXPECT_TRUE(std::regex_match(got[k], shape)) << "pipe " << i << ": " << got[k];
        ++lines;
      }
    }
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(written.load()));
}

// A pipe whose read end a thread of its own reads until every write end is closed.
class ReadPipe {
 public:
  ReadPipe() {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe failed");
    read_ = p[0];
    write_ = p[1];
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        const ssize_t n = read(read_, buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~ReadPipe() {
    closeWriteEnd();
    if (reader_.joinable()) reader_.join();
    close(read_);
  }
  int writeFd() const { return write_; }
  void closeWriteEnd() {
    if (write_ >= 0) close(std::exchange(write_, -1));
  }
  // Everything read, once the write end is closed and every other writer of it is done.
  std::vector<std::string> lines() {
    closeWriteEnd();
    if (reader_.joinable()) reader_.join();
    return splitLines(received_);
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::string received_;
  std::thread reader_;
};

// A destination on a descriptor writes to the descriptor's stream under the stream's lock alone,
// beside the logger's own output on the same descriptor and a destination of another kind: with
// eight threads at once, some lines longer than a pipe writes at once, every line arrives whole,
// each thread's lines of each kind in order.
TEST(StructlogConcurrency, DestinationsOnTheLoggersDescriptorKeepEveryLineWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  ReadPipe pipe;
  auto memory = std::make_shared<MemoryOutput>();
  {
    Logger logger(Settings{.output = fdOutput(pipe.writeFd())});
    logger.addDestination(
        {.output = fdOutput(pipe.writeFd()), .formatter = jsonFormatter(), .level = Level::Debug});
    logger.addDestination({.output = memory, .level = Level::Info});
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int n = 0; n < kLines; ++n) {
          const std::string pad(n % 40 == 0 ? 9000 : static_cast<std::size_t>(n % 5), 'x');
          logger.log(n % 2 == 0 ? Level::Info : Level::Debug, "m",
                     {{"t", t}, {"n", n}, {"pad", pad}});
        }
      });
    }
    for (auto& th : threads) th.join();
  }

  // Info entries: a text line and a JSON line; debug entries: the JSON line only. The pads (the
  // only x's of a line) are cut out before matching: std::regex recurses once per repeated
  // character.
  const std::regex text(R"re(^time="[^"]+" level=info msg=m n=(\d+) pad= t=(\d+)$)re");
  const std::regex json(
      R"re(^\{"time":"[^"]+","level":"(info|debug)","msg":"m","t":(\d+),"n":(\d+),"pad":""\}$)re");
  const auto padOf = [](int n) { return n % 40 == 0 ? 9000u : static_cast<std::size_t>(n % 5); };
  std::vector<int> nextText(kThreads, 0);
  std::vector<int> nextJson(kThreads, 0);
  const auto lines = pipe.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines / 2 * 3));
  for (const auto& l : lines) {
    std::string head = l;
    std::size_t padLength = 0;
    if (const std::size_t xs = head.find('x'); xs != std::string::npos) {
      padLength = head.find_first_not_of('x', xs) - xs;
      head.erase(xs, padLength);
    }
    std::smatch m;
    if (std::regex_match(head, m, text)) {
      const int n = std::stoi(m[1]);
      const int t = std::stoi(m[2]);
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(n, nextText[static_cast<std::size_t>(t)]) << "text lines out of order";
      nextText[static_cast<std::size_t>(t)] = n + 2;
      EXPECT_EQ(padLength, padOf(n));
    } else {
      ASSERT_TRUE(std::regex_match(head, m, json)) << l.substr(0, 200);
      const int t = std::stoi(m[2]);
      const int n = std::stoi(m[3]);
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(n, nextJson[static_cast<std::size_t>(t)]++) << "JSON lines out of order";
      EXPECT_EQ(m[1], n % 2 == 0 ? "info" : "debug");
      EXPECT_EQ(padLength, padOf(n));
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(nextText[static_cast<std::size_t>(t)], kLines);
    EXPECT_EQ(nextJson[static_cast<std::size_t>(t)], kLines);
  }
  EXPECT_EQ(memory->lines().size(), static_cast<std::size_t>(kThreads * kLines / 2));
}

// The logger reads its destinations without its lock: a destination added while threads write
// gets, of each thread, every entry from some point on and none before (no gaps), and every entry
// the adding thread writes once addDestination() returns; an entry written before it was added
// never reaches it. Every line arrives whole.
TEST(StructlogConcurrency, ADestinationAddedWhileThreadsWriteGetsEachThreadsEntriesFromThenOn) {
  constexpr int kWriters = 4;
  constexpr int kDestinations = 16;
  Logger logger(Settings{.output = discardOutput()});
  std::vector<std::unique_ptr<ReadPipe>> pipes;
  std::atomic<bool> done{false};
  std::vector<int> lastN(kWriters, -1);
  std::vector<std::thread> writers;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&, t] {
      int n = 0;
      for (; !done.load(std::memory_order_relaxed); ++n) {
        logger.log(Level::Info, "w", {{"t", t}, {"n", n}});
      }
      lastN[static_cast<std::size_t>(t)] = n - 1;
    });
  }
  for (int k = 0; k < kDestinations; ++k) {
    logger.log(Level::Info, "before", {{"k", k}});
    pipes.push_back(std::make_unique<ReadPipe>());
    logger.addDestination({.output = fdOutput(pipes.back()->writeFd()), .level = Level::Info});
    logger.log(Level::Info, "after", {{"k", k}});
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  done = true;
  for (auto& w : writers) w.join();

  const std::regex writer(R"re(^time="[^"]+" level=info msg=w n=(\d+) t=(\d+)$)re");
  const std::regex mark(R"re(^time="[^"]+" level=info msg=(before|after) k=(\d+)$)re");
  for (int k = 0; k < kDestinations; ++k) {
    SCOPED_TRACE("destination " + std::to_string(k));
    std::vector<int> next(kWriters, -1);
    std::vector<int> befores;
    std::vector<int> afters;
    for (const auto& l : pipes[static_cast<std::size_t>(k)]->lines()) {
      std::smatch m;
      if (std::regex_match(l, m, writer)) {
        const int n = std::stoi(m[1]);
        const auto t = static_cast<std::size_t>(std::stoi(m[2]));
        ASSERT_LT(t, static_cast<std::size_t>(kWriters));
        if (next[t] >= 0) {
          EXPECT_EQ(n, next[t]) << "thread " << t << ": a gap";
        }
        next[t] = n + 1;
      } else {
        ASSERT_TRUE(std::regex_match(l, m, mark)) << l;
        (m[1] == "before" ? befores : afters).push_back(std::stoi(m[2]));
      }
    }
    for (std::size_t t = 0; t < static_cast<std::size_t>(kWriters); ++t) {
      // From its first entry here, each thread's every later one, to its last.
      if (next[t] >= 0) {
        EXPECT_EQ(next[t], lastN[t] + 1) << "thread " << t;
      }
    }
    std::vector<int> wantBefores;
    std::vector<int> wantAfters;
    for (int j = k + 1; j < kDestinations; ++j) wantBefores.push_back(j);
    for (int j = k; j < kDestinations; ++j) wantAfters.push_back(j);
    EXPECT_EQ(befores, wantBefores);
    EXPECT_EQ(afters, wantAfters);
  }
}

// The formatter keeps the decision of its first line: threads that race to write the first line,
// half of them told the output is a terminal and half not, all get lines of the one kind decided.
TEST(StructlogConcurrency, FirstLinesOnManyThreadsAgreeOnTheTerminalDecision) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    auto formatter = textFormatter();
    std::atomic<int> coloured{0};
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Entry e;
        e.time = std::chrono::floor<std::chrono::microseconds>(Clock::now());
        e.message = "m";
        const Target target{.knownTerminal = t % 2 == 0};
        go.arrive_and_wait();
        for (int n = 0; n < 50; ++n) {
          std::string line;
          EXPECT_FALSE(formatter->format(e, target, line));
          if (line.rfind("\x1b[36mINFO\x1b[0m[", 0) == 0) coloured.fetch_add(1);
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(coloured.load() == 0 || coloured.load() == kThreads * 50) << coloured.load();
  }
}

TEST(StructlogConcurrency, ReconfiguringWhileOtherThreadsWrite) {
  constexpr int kWriters = 4;
  constexpr int kLines = 400;
  auto a = std::make_shared<MemoryOutput>();
  auto b = std::make_shared<MemoryOutput>();
  Logger logger(Settings{.output = a});
  std::atomic<bool> done{false};
  std::vector<std::shared_ptr<CountingHook>> hooks;
  std::thread admin([&] {
    for (int i = 0; !done.load(); ++i) {
      logger.setOutput(i % 2 == 0 ? b : a);
      logger.setReportCaller(i % 2 == 0);
      logger.setLevel(Level::Info);
      if (hooks.size() < 20) {
        hooks.push_back(std::make_shared<CountingHook>());
        logger.addHook(hooks.back());
      }
      (void)logger.reportCaller();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  int printlnLine = 0;
  for (int t = 0; t < kWriters; ++t) {
    writers.emplace_back([&] {
      for (int n = 0; n < kLines; ++n) logger.Println("line", n);
    });
    printlnLine = __LINE__ - 2;
  }
  for (auto& w : writers) w.join();
  done = true;
  admin.join();
  EXPECT_EQ(a->lines().size() + b->lines().size(), static_cast<std::size_t>(kWriters * kLines));
  // Each line has the caller of the Println call, or none at all.
  const std::string caller = std::string(" func=\"operator\\(\\)\" file=\"") + __FILE__ + ":" +
                             std::to_string(printlnLine) + "\"";
  const std::regex shape("^time=\"[^\"]+\" level=info msg=\"line \\d+\"(" + caller + ")?\n$");
  for (const auto& out : {a, b}) {
    for (const auto& l : out->lines()) EXPECT_TRUE(std::regex_match(l, shape)) << l;
  }
}

// Counts the lines it formats, for a test to wait on.
class CountingFormatter : public Formatter {
 public:
  std::error_code format(const Entry& entry, const Target& target, std::string& line) override {
    const std::error_code ec = inner_->format(entry, target, line);
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    cv_.notify_all();
    return ec;
  }
  bool waitFor(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }

 private:
  std::shared_ptr<Formatter> inner_ = textFormatter();
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// An output whose writes wait, once it is closed, until it is opened again; the writer holds the
// logger's lock all the while.
class GateOutput : public Output {
 public:
  std::error_code write(std::string_view line) noexcept override {
    std::unique_lock<std::mutex> lock(mu_);
    lines_.emplace_back(line);
    waiting_ += closed_ ? 1 : 0;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !closed_; });
    return {};
  }
  void close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = false;
    cv_.notify_all();
  }
  void waitForAWriter() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int waiting_ = 0;
  std::vector<std::string> lines_;
};

// While one thread holds a logger's lock (its write is stuck), another thread's entry is still
// formatted when it has no hooks and callers are not reported: it takes no lock before the write.
// With callers reported, the entry waits for the lock to read the flag before it is formatted.
TEST(StructlogConcurrency, TheCallerFlagIsReadUnderTheLockAndOnlyThen) {
  for (const bool reportCaller : {false, true}) {
    SCOPED_TRACE(reportCaller ? "callers reported" : "callers not reported");
    auto gate = std::make_shared<GateOutput>();
    auto formatter = std::make_shared<CountingFormatter>();
    Logger logger(Settings{.output = gate, .formatter = formatter, .reportCaller = reportCaller});

    std::latch warmed(1);
    std::latch second(1);
    std::thread b([&] {
      logger.log(Level::Info, "b warm");  // B's first entry, through the open gate
      warmed.count_down();
      second.wait();
      logger.log(Level::Info, "b second");
    });
    warmed.wait();
    gate->close();
    std::thread a([&] { logger.log(Level::Info, "a stuck"); });
    gate->waitForAWriter();  // A holds the logger's lock inside its write
    ASSERT_EQ(formatter->count(), 2);

    second.count_down();
    if (reportCaller) {
      // B waits for the lock before it formats: nothing is formatted while A is stuck.
      EXPECT_FALSE(formatter->waitFor(3, std::chrono::milliseconds(200)));
    } else {
      EXPECT_TRUE(formatter->waitFor(3, std::chrono::seconds(30)));
    }
    gate->open();
    a.join();
    b.join();
    EXPECT_EQ(formatter->count(), 3);
    const auto lines = gate->lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].find("msg=\"b second\"") != std::string::npos, true) << lines[2];
    EXPECT_EQ(lines[2].find(" func=") != std::string::npos, reportCaller) << lines[2];
  }
}

// Writes from a thread-local destructor that runs after the thread's own entry buffers are gone.
struct LogsAtThreadExit {
  Logger* logger = nullptr;
  ~LogsAtThreadExit() {
    if (logger != nullptr) logger->log(Level::Info, "written from a thread-local destructor");
  }
};

TEST(StructlogConcurrency, ThreadLocalDestructorsMayStillWrite) {
  auto out = std::make_shared<MemoryOutput>();
  Logger logger(Settings{.output = out});
  std::thread([&] {
    thread_local LogsAtThreadExit late;  // made before the buffers, so destroyed after them
    late.logger = &logger;
    logger.log(Level::Info, "a message long enough to live on the heap");
  }).join();
  const auto lines = out->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("msg=\"a message long enough to live on the heap\"\n"),
            std::string::npos);
  EXPECT_NE(lines[1].find("msg=\"written from a thread-local destructor\"\n"), std::string::npos);
}

}  // namespace
}  // namespace platform::structlog
