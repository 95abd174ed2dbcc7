#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/structlog/file_output_testing.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using platform::structlog::testing::MemoryOutput;
using platform::structlog::testing::RecordedEntry;
using platform::testing::splitLines;
using namespace std::chrono_literals;

// A pipe whose reader takes a little at a time, with a pause after each read: a log collector
// that cannot keep up. Close the write end (finish()) once every writer is done.
class SlowPipe {
 public:
  SlowPipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) std::abort();
    read_ = p[0];
    write_ = p[1];
    reader_ = std::thread([this] {
      char buf[1024];
      for (;;) {
        const ssize_t n = ::read(read_, buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(100us);
      }
    });
  }
  ~SlowPipe() {
    if (write_ >= 0) finish();
    close(read_);
  }
  int writeFd() const { return write_; }
  std::string finish() {
    close(write_);
    write_ = -1;
    reader_.join();
    return received_;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::string received_;
  std::thread reader_;
};

// An output that takes its time with each line, keeping them (a destination slower than the
// callers, whose lines a test can read as they arrive).
class SlowMemoryOutput final : public Output {
 public:
  explicit SlowMemoryOutput(std::chrono::microseconds delay = 200us) : delay_(delay) {}
  std::error_code write(std::string_view line) noexcept override {
    std::this_thread::sleep_for(delay_);
    return memory_.write(line);
  }
  std::vector<std::string> lines() const { return memory_.lines(); }

 private:
  const std::chrono::microseconds delay_;
  MemoryOutput memory_;
};

// Where a gated output's or hook's calls wait until the test opens it; waitEntered(n) returns
// once n calls have begun, so that the test knows what the writer thread holds, whatever the load.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void waitEntered(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return entered_ >= n; });
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

// An output whose writes wait at a gate until the test opens it.
class GatedOutput final : public Output {
 public:
  std::error_code write(std::string_view line) noexcept override {
    gate_.pass();
    return memory_.write(line);
  }
  void waitEntered(int n) { gate_.waitEntered(n); }
  void open() { gate_.open(); }
  std::vector<std::string> lines() const { return memory_.lines(); }

 private:
  Gate gate_;
  MemoryOutput memory_;
};

// A hook whose entries wait at a gate until the test opens it; it keeps each entry as
// "<level> <message>".
class GatedHook final : public Hook {
 public:
  std::vector<Level> levels() const override {
    return {Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info};
  }
  std::error_code fire(const Entry& e) noexcept override {
    gate_.pass();
    std::lock_guard lock(mu_);
    entries_.push_back(std::string(levelName(e.level)) + " " + std::string(e.message));
    return {};
  }
  void waitEntered(int n) { gate_.waitEntered(n); }
  void open() { gate_.open(); }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  Gate gate_;
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

// Returns once thread `tid` of this process sleeps in the kernel (state S: a lock, a condition
// variable, a read): false if it has not within a minute.
bool waitUntilAsleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(path);
    std::string stat;
    std::getline(file, stat);
    // "<tid> (<name>) <state> ...": the name may hold anything, a ')' too.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] == 'S') {
      return true;
    }
    std::this_thread::sleep_for(100us);
  }
  return false;
}

// Any output, slowed down: each line waits before it goes on (so that lines stay queued in front
// of it).
class SlowedOutput final : public Output {
 public:
  explicit SlowedOutput(std::shared_ptr<Output> inner, std::chrono::microseconds delay = 200us)
      : inner_(std::move(inner)), delay_(delay) {}
  std::error_code write(std::string_view line) noexcept override {
    std::this_thread::sleep_for(delay_);
    return inner_->write(line);
  }

 private:
  const std::shared_ptr<Output> inner_;
  const std::chrono::microseconds delay_;
};

// A hook that takes its time with each entry and records it.
class SlowRecordingHook final : public Hook {
 public:
  explicit SlowRecordingHook(std::chrono::microseconds delay = 200us) : delay_(delay) {}
  std::vector<Level> levels() const override {
    return {Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info};
  }
  std::error_code fire(const Entry& e) noexcept override {
    std::this_thread::sleep_for(delay_);
    std::lock_guard<std::mutex> lock(mu_);
    entries_.push_back(RecordedEntry::of(e));
    std::vector<Value::Kind> kinds;
    for (const Field& f : e.fields) kinds.push_back(f.value.kind());
    kinds_.push_back(kinds);
    return {};
  }
  std::vector<RecordedEntry> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  std::vector<std::vector<Value::Kind>> kinds() const {
    std::lock_guard<std::mutex> lock(mu_);
    return kinds_;
  }

 private:
  const std::chrono::microseconds delay_;
  mutable std::mutex mu_;
  std::vector<RecordedEntry> entries_;
  std::vector<std::vector<Value::Kind>> kinds_;
};

std::shared_ptr<Formatter> bareFormatter() {
  return textFormatter({.disableTimestamp = true});
}

// What came out of the pipe: each producer's lines, checked whole and in order, and the notices.
struct Parsed {
  std::map<int, int> perProducer;  // producer -> lines seen
  std::uint64_t noticed = 0;       // the sum of the "N entries dropped" notices
  std::size_t lines = 0;
};

// Lines look like `level=info msg="p<t> n<n> <pad>"` with a pad of padLength(n) 'x': now and
// then one longer than the 4096 bytes of a joined write.
std::size_t padLength(int n) {
  return n % 97 == 0 ? 5000 : static_cast<std::size_t>(n % 13);
}
// Where two processes write to one pipe at once, a write longer than PIPE_BUF may be split by
// the other's: lines of at most a few hundred bytes.
std::size_t shortPadLength(int n) {
  return n % 97 == 0 ? 300 : static_cast<std::size_t>(n % 13);
}

// Checks each line whole (its pad as long as its number says) and each producer's numbers in
// order; with `gapsAllowed` (entries dropped) a producer's numbers may skip but never go back.
Parsed parse(const std::string& text, bool gapsAllowed, std::size_t (*pad)(int) = &padLength) {
  Parsed out;
  const std::regex line(R"re(^level=info msg="p(\d+) n(\d+) $)re");
  const std::regex notice(R"re(^(\d+) entr(y|ies) dropped$)re");
  std::map<int, int> next;
  for (const std::string& l : splitLines(text)) {
    std::smatch m;
    if (std::regex_match(l, m, notice)) {
      out.noticed += std::stoull(m[1]);
      continue;
    }
    ++out.lines;
    EXPECT_TRUE(l.size() > 1 && l.back() == '"') << l.substr(0, 120);
    if (l.size() < 2) continue;
    const std::size_t padEnd = l.size() - 1;
    const std::size_t padStart = l.find_last_not_of('x', padEnd - 1) + 1;
    const std::string head = l.substr(0, padStart);
    if (!std::regex_match(head, m, line)) {
      ADD_FAILURE() << "not a whole line: " << l.substr(0, 120);
      continue;
    }
    const int t = std::stoi(m[1]);
    const int n = std::stoi(m[2]);
    EXPECT_EQ(padEnd - padStart, pad(n)) << "a line cut or joined: " << l.substr(0, 120);
    if (gapsAllowed) {
      EXPECT_GE(n, next[t]) << "producer " << t << " out of order";
    } else {
      EXPECT_EQ(n, next[t]) << "producer " << t << " out of order or lost a line";
    }
    next[t] = n + 1;
    ++out.perProducer[t];
  }
  return out;
}

// Eight producers, each with a logger of its own, on one asynchronous output in front of a pipe
// that is read slowly: the queue fills, and what a full queue does is the policy's.
std::pair<Parsed, std::uint64_t> eightProducersIntoSlowPipe(WhenFull whenFull, int linesEach) {
  constexpr int kProducers = 8;
  SlowPipe pipe;
  std::uint64_t dropped = 0;
  {
    auto out = asyncOutput(fdOutput(pipe.writeFd()), {.capacity = 16, .whenFull = whenFull});
    std::latch go(kProducers);
    std::vector<std::thread> threads;
    for (int t = 0; t < kProducers; ++t) {
      threads.emplace_back([&, t] {
        Logger log(Settings{.output = out, .formatter = bareFormatter()});
        go.arrive_and_wait();
        for (int n = 0; n < linesEach; ++n) {
          log.info("p{} n{} {}", t, n, std::string(padLength(n), 'x'));
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(out->flush());
    dropped = out->dropped();
  }
  return {parse(pipe.finish(), whenFull == WhenFull::DropNewest), dropped};
}

TEST(AsyncOutput, BlockKeepsEveryLineWholeInOrderAndCounted) {
  constexpr int kLines = 1500;
  const auto [parsed, dropped] = eightProducersIntoSlowPipe(WhenFull::Block, kLines);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(parsed.noticed, 0u);
  EXPECT_EQ(parsed.lines, 8u * kLines);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(parsed.perProducer.at(t), kLines) << "producer " << t;
}

TEST(AsyncOutput, DropNewestCountsWhatItDropsAndSaysSoInTheStream) {
  constexpr int kLines = 1500;
  const auto [parsed, dropped] = eightProducersIntoSlowPipe(WhenFull::DropNewest, kLines);
  EXPECT_GT(dropped, 0u) << "the slow pipe should have filled a queue of 16";
  EXPECT_EQ(parsed.lines + dropped, 8u * kLines) << "written + dropped = sent";
  EXPECT_EQ(parsed.noticed, dropped) << "every drop is in a notice, once";
}

TEST(AsyncOutput, NoticeStandsWhereTheDroppedEntriesWouldHaveBeen) {
  // One producer, a queue of 3 in front of an output held shut: of five lines written, the first
  // is being written (it keeps its slot until it is written), two wait, and two are dropped.
  auto inner = std::make_shared<GatedOutput>();
  auto out = asyncOutput(inner, {.capacity = 3, .whenFull = WhenFull::DropNewest});
  for (const char* line : {"a\n", "b\n", "c\n", "d\n", "e\n"}) {
    ASSERT_FALSE(out->write(line));
    if (line[0] == 'a') inner->waitEntered(1);  // the writer has taken "a"
  }
  inner->open();
  ASSERT_FALSE(out->flush());
  ASSERT_FALSE(out->write("f\n"));
  ASSERT_FALSE(out->flush());
  EXPECT_EQ(out->dropped(), 2u);
  EXPECT_EQ(inner->lines(),
            (std::vector<std::string>{"a\n", "b\n", "c\n", "2 entries dropped\n", "f\n"}));
}

// The fatal or panic entry is the one line that says why the process ended: a full queue under
// DropNewest waits for room for it rather than drop it, whether the queue is the logger's own
// output, a destination's or a hook's. The queue of 3 in front of a destination held shut holds
// "a" (being written), "b" and "c"; "d" is dropped; then the end is written on a thread of its
// own, and the gate opens only once that thread sleeps (waiting for room, or, were the entry
// dropped, in the flush before the end).
TEST(AsyncOutput, FatalAndPanicEntriesWaitForRoomUnderDropNewest) {
  enum class Through { Output, Destination, Hook };
  struct Case {
    Through through;
    Level level;
  };
  constexpr AsyncOptions kOptions{.capacity = 3, .whenFull = WhenFull::DropNewest};
  for (const Case c :
       {Case{Through::Output, Level::Fatal}, Case{Through::Output, Level::Panic},
        Case{Through::Destination, Level::Fatal}, Case{Through::Destination, Level::Panic},
        Case{Through::Hook, Level::Fatal}, Case{Through::Hook, Level::Panic}}) {
    const std::string level(levelName(c.level));
    SCOPED_TRACE(level + (c.through == Through::Output        ? " through the output"
                          : c.through == Through::Destination ? " through a destination"
                                                              : " through a hook"));
    auto innerOutput = std::make_shared<GatedOutput>();
    auto innerHook = std::make_shared<GatedHook>();
    std::shared_ptr<AsyncOutput> output;
    std::shared_ptr<AsyncHook> hook;
    Logger log(Settings{.output = c.through == Through::Output
                                      ? (output = asyncOutput(innerOutput, kOptions))
                                      : discardOutput(),
                        .formatter = bareFormatter(),
                        .exitFunc = [](int) {}});
    if (c.through == Through::Destination) {
      output = asyncOutput(innerOutput, kOptions);
      log.addDestination({.output = output, .formatter = bareFormatter()});
    }
    if (c.through == Through::Hook) log.addHook(hook = asyncHook(innerHook, kOptions));
    const auto dropped = [&] { return output ? output->dropped() : hook->dropped(); };

    log.info("a");
    if (output) {
      innerOutput->waitEntered(1);
    } else {
      innerHook->waitEntered(1);
    }
    log.info("b");
    log.info("c");
    log.info("d");
    ASSERT_EQ(dropped(), 1u);
    std::atomic<pid_t> tid{0};
    std::thread ender([&] {
      tid.store(gettid());
      if (c.level == Level::Panic) {
        EXPECT_THROW(log.panic("the end"), Panic);
      } else {
        log.fatal("the end");
      }
    });
    while (tid.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(waitUntilAsleep(tid.load()));
    const std::uint64_t droppedWhileShut = dropped();
    innerOutput->open();
    innerHook->open();
    ender.join();
    EXPECT_EQ(droppedWhileShut, 1u) << "the " << level << " entry was dropped";
    if (output) {
      EXPECT_EQ(innerOutput->lines(),
                (std::vector<std::string>{"level=info msg=a\n", "level=info msg=b\n",
                                          "level=info msg=c\n", "1 entry dropped\n",
                                          "level=" + level + " msg=\"the end\"\n"}));
    } else {
      EXPECT_EQ(innerHook->entries(),
                (std::vector<std::string>{"info a", "info b", "info c", "warning 1 entry dropped",
                                          level + " the end"}));
    }
  }
}

// An inner output that logs a fatal line into its own full queue: the writer thread cannot wait
// for room only it can make, and the line is not dropped either: it goes to the inner output at
// once, from inside the write that made it.
TEST(AsyncOutput, WriterThreadsOwnFatalLineIntoItsFullQueueIsWrittenAtOnce) {
  class Reporter final : public Output {
   public:
    std::error_code write(std::string_view line) noexcept override {
      if (auto out = self.lock(); out && line == "line\n") {
        (void)out->writeEntry("fatal\n", Level::Fatal);
      }
      return memory.write(line);
    }
    std::weak_ptr<AsyncOutput> self;
    MemoryOutput memory;
  };
  for (const WhenFull whenFull : {WhenFull::Block, WhenFull::DropNewest}) {
    SCOPED_TRACE(whenFull == WhenFull::Block ? "block" : "dropNewest");
    auto reporter = std::make_shared<Reporter>();
    // One slot, which the line being written keeps: the queue is full for the writer's own line.
    auto out = asyncOutput(reporter, {.capacity = 1, .whenFull = whenFull});
    reporter->self = out;
    for (int i = 0; i < 3; ++i) {
      ASSERT_FALSE(out->write("line\n"));
      ASSERT_FALSE(out->flush());
    }
    EXPECT_EQ(out->dropped(), 0u);
    EXPECT_EQ(reporter->memory.lines(), (std::vector<std::string>{"fatal\n", "line\n", "fatal\n",
                                                                  "line\n", "fatal\n", "line\n"}));
  }
}

TEST(AsyncOutput, FlushReturnsOnceEverythingBeforeItIsWritten) {
  auto inner = std::make_shared<GatedOutput>();
  auto out = asyncOutput(inner, {.capacity = 1000});
  Logger log(Settings{.output = out, .formatter = bareFormatter()});
  for (int i = 0; i < 100; ++i) log.info("line {}", i);
  EXPECT_LT(inner->lines().size(), 100u) << "the lines should still be queued";
  inner->open();
  ASSERT_FALSE(out->flush());
  const auto lines = inner->lines();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), "level=info msg=\"line 99\"\n");
}

// Before a panic is thrown and before a fatal entry's exit function runs, the output, the hooks
// and every destination (an asynchronous file output among them) have written every entry up to
// and including that one.
TEST(AsyncOutput, PanicAndFatalFindNothingOlderStillQueued) {
  struct Case {
    Level level;
    Level minimum;
    bool written;  // the fatal entry itself is dropped below the minimum level
  };
  for (const Case c : {Case{Level::Panic, Level::Info, true}, Case{Level::Fatal, Level::Info, true},
                       Case{Level::Fatal, Level::Panic, false}}) {
    SCOPED_TRACE(std::string(levelName(c.level)) + " at minimum " +
                 std::string(levelName(c.minimum)));
    auto inner = std::make_shared<SlowMemoryOutput>();
    auto innerHook = std::make_shared<SlowRecordingHook>();
    auto innerDestination = std::make_shared<SlowMemoryOutput>();
    testing::TempDir dir;
    const std::string file = dir.file("debug.log");
    std::optional<std::size_t> linesAtExit;
    std::optional<std::size_t> entriesAtExit;
    std::optional<std::size_t> destinationLinesAtExit;
    std::optional<std::string> fileAtExit;
    Logger log(Settings{.output = asyncOutput(inner),
                        .formatter = bareFormatter(),
                        .level = c.minimum,
                        .exitFunc = [&](int) {
                          linesAtExit = inner->lines().size();
                          entriesAtExit = innerHook->entries().size();
                          destinationLinesAtExit = innerDestination->lines().size();
                          fileAtExit = testing::readFile(file);
                        }});
    log.addHook(asyncHook(innerHook));
    // Destinations at debug, beside the logger's own level: they take the fatal or panic entry
    // even where the logger's own minimum drops it.
    log.addDestination({.output = asyncOutput(innerDestination),
                        .formatter = bareFormatter(),
                        .level = Level::Debug});
    log.addDestination({.output = asyncOutput(std::make_shared<SlowedOutput>(fileOutput(file))),
                        .formatter = jsonFormatter(),
                        .level = Level::Debug});
    log.setLevel(Level::Info);
    for (int i = 0; i < 50; ++i) {
      log.info("line {}", i);
      if (i % 10 == 0) log.debug("detail {}", i);
    }
    log.setLevel(c.minimum);
    const std::size_t last = c.written ? 51 : 50;
    constexpr std::size_t kDestinationLast = 50 + 5 + 1;
    const auto fileLines = [](const std::string& text) {
      const auto lines = splitLines(text);
      // Every line whole, and the last one the entry that ended it all.
      for (const std::string& line : lines) EXPECT_EQ(line.back(), '}') << line;
      if (!lines.empty()) {
        EXPECT_NE(lines.back().find("\"msg\":\"the end\""), std::string::npos);
      }
      return lines.size();
    };
    if (c.level == Level::Panic) {
      EXPECT_THROW(log.panic("the end"), Panic);
      EXPECT_EQ(inner->lines().size(), last);
      EXPECT_EQ(innerHook->entries().size(), last);
      EXPECT_EQ(inner->lines().back(), "level=panic msg=\"the end\"\n");
      EXPECT_EQ(innerDestination->lines().size(), kDestinationLast);
      EXPECT_EQ(innerDestination->lines().back(), "level=panic msg=\"the end\"\n");
      EXPECT_EQ(fileLines(testing::readFile(file)), kDestinationLast);
    } else {
      log.fatal("the end");
      EXPECT_EQ(linesAtExit, last);
      EXPECT_EQ(entriesAtExit, last);
      EXPECT_EQ(destinationLinesAtExit, kDestinationLast);
      ASSERT_TRUE(fileAtExit.has_value());
      EXPECT_EQ(fileLines(*fileAtExit), kDestinationLast);
    }
  }
}

// The logger copies its hooks for the flush a few at a time (it allocates nothing there): more
// hooks than one round takes, and every one of them has written everything before the panic.
TEST(AsyncHook, EveryHookIsFlushedBeforeAPanicHoweverMany) {
  Logger log(Settings{.output = discardOutput()});
  std::vector<std::shared_ptr<SlowRecordingHook>> inners;
  for (int i = 0; i < 40; ++i) {
    // The later, the slower: the first hooks' flushes end before the last hooks are done.
    inners.push_back(std::make_shared<SlowRecordingHook>(std::chrono::milliseconds(i + 1)));
    log.addHook(asyncHook(inners.back()));
  }
  for (int i = 0; i < 5; ++i) log.info("entry {}", i);
  EXPECT_THROW(log.panic("the end"), Panic);
  for (std::size_t i = 0; i < inners.size(); ++i) {
    EXPECT_EQ(inners[i]->entries().size(), 6u) << "hook " << i;
  }
}

TEST(AsyncHook, CopiesTheEntrySoTheCallersDataMayChangeAtOnce) {
  struct Point {
    int x, y;
  };
  auto inner = std::make_shared<SlowRecordingHook>(20ms);
  auto hook = asyncHook(inner);
  Logger log(Settings{.output = discardOutput()});
  log.setReportCaller(true);
  log.addHook(hook);
  std::string text = "original";
  std::vector<char> big(100, 'b');
  const auto ec = std::make_error_code(std::errc::broken_pipe);
  log.warning({{"text", text},
               {"count", -3},
               {"ratio", 0.5},
               {"ok", true},
               {"error", ec},
               {"wait", 1500ms},
               {"chars", std::string_view(big.data(), big.size())}},
              "message {}", text);
  text.assign("changed!");
  big.assign(100, 'Z');
  ASSERT_FALSE(hook->flush());
  const auto entries = inner->entries();
  ASSERT_EQ(entries.size(), 1u);
  const RecordedEntry& e = entries[0];
  EXPECT_EQ(e.level, Level::Warning);
  EXPECT_EQ(e.message, "message original");
  EXPECT_EQ(e.fields,
            (std::vector<std::pair<std::string, std::string>>{{"text", "original"},
                                                              {"count", "-3"},
                                                              {"ratio", "0.5"},
                                                              {"ok", "true"},
                                                              {"error", ec.message()},
                                                              {"wait", "1500ms"},
                                                              {"chars", std::string(100, 'b')}}));
  using K = Value::Kind;
  EXPECT_EQ(inner->kinds()[0],
            (std::vector<K>{K::Text, K::Int, K::Double, K::Bool, K::ErrorCode, K::Text, K::Text}));
  ASSERT_TRUE(e.caller.has_value());
  EXPECT_EQ(std::string_view(e.where.file_name()), std::string_view(__FILE__));
  EXPECT_EQ(e.caller->line(), e.where.line());
}

TEST(AsyncHook, DropNewestGivesTheInnerHookANoticeEntry) {
  auto inner = std::make_shared<SlowRecordingHook>(2ms);
  auto hook = asyncHook(inner, {.capacity = 4, .whenFull = WhenFull::DropNewest});
  Logger log(Settings{.output = discardOutput()});
  log.addHook(hook);
  constexpr int kSent = 100;
  for (int i = 0; i < kSent; ++i) log.info("entry {}", i);
  ASSERT_FALSE(hook->flush());
  const auto dropped = hook->dropped();
  EXPECT_GT(dropped, 0u);
  std::uint64_t written = 0;
  std::uint64_t noticed = 0;
  int last = -1;
  const std::regex notice(R"re(^(\d+) entr(y|ies) dropped$)re");
  for (const RecordedEntry& e : inner->entries()) {
    std::smatch m;
    if (std::regex_match(e.message, m, notice)) {
      EXPECT_EQ(e.level, Level::Warning);
      noticed += std::stoull(m[1]);
      continue;
    }
    const int n = std::stoi(e.message.substr(6));
    EXPECT_GT(n, last);
    last = n;
    ++written;
  }
  EXPECT_EQ(written + dropped, static_cast<std::uint64_t>(kSent));
  EXPECT_EQ(noticed, dropped);
}

// The writer thread runs with SIGPIPE and SIGXFSZ blocked; a write into a broken pipe is
// reported, and raises nothing that ends the process (SIGPIPE is at its default here).
TEST(AsyncOutput, WriterThreadBlocksTheWriteSignals) {
  class MaskProbe final : public Output {
   public:
    std::error_code write(std::string_view) noexcept override {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      pipe = sigismember(&mask, SIGPIPE) == 1;
      xfsz = sigismember(&mask, SIGXFSZ) == 1;
      return {};
    }
    std::atomic<bool> pipe{false}, xfsz{false};
  };
  auto probe = std::make_shared<MaskProbe>();
  auto out = asyncOutput(probe);
  ASSERT_FALSE(out->write("x\n"));
  ASSERT_FALSE(out->flush());
  EXPECT_TRUE(probe->pipe.load());
  EXPECT_TRUE(probe->xfsz.load());

  platform::testing::BrokenPipe broken;
  platform::testing::FdCapture err(2);
  {
    auto toBroken = asyncOutput(fdOutput(broken.writeEnd()));
    ASSERT_FALSE(toBroken->write("nobody reads this\n"));
    ASSERT_FALSE(toBroken->flush());
  }
  EXPECT_EQ(err.finish(), "Failed to write to log, Broken pipe\n");
}

// An inner output that writes into its own asynchronous output (through a logger, say) must not
// wait for room only it can make: the writer's entries into its full queue are dropped, counted.
TEST(AsyncOutput, WriterThreadNeverWaitsForItself) {
  class Echo final : public Output {
   public:
    std::error_code write(std::string_view line) noexcept override {
      if (auto out = self.lock(); out && line.rfind("echo", 0) != 0) (void)out->write("echo\n");
      return memory.write(line);
    }
    std::weak_ptr<AsyncOutput> self;
    MemoryOutput memory;
  };
  auto echo = std::make_shared<Echo>();
  auto out = asyncOutput(echo, {.capacity = 1, .whenFull = WhenFull::Block});
  echo->self = out;
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(out->write("line\n"));
  ASSERT_FALSE(out->flush());
  const auto lines = echo->memory.lines();
  const auto lineCount = std::count(lines.begin(), lines.end(), "line\n");
  EXPECT_EQ(lineCount, 20);
}

// Threads keep logging into an asynchronous output while the main thread forks children that log
// into it too: no child hangs, every parent line arrives once (no child writes what the parent
// queued), and every child line arrives once. Two of the threads share one logger, which the
// children log through as well (its lock may have been held, or its caller waiting for room in
// the full queue, at the fork); the others have loggers of their own.
TEST(AsyncOutput, ForkFromABusyProcessThenLogInTheChild) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  constexpr int kProducers = 4;
  constexpr int kChildren = 12;
  constexpr int kChildLines = 40;
  SlowPipe pipe;
  auto out = asyncOutput(fdOutput(pipe.writeFd()), {.capacity = 64});
  std::atomic<bool> stop{false};
  std::vector<int> sent(kProducers, 0);
  std::vector<std::thread> threads;
  Logger shared(Settings{.output = out, .formatter = bareFormatter()});
  for (int t = 0; t < kProducers; ++t) {
    threads.emplace_back([&, t] {
      Logger own(Settings{.output = out, .formatter = bareFormatter()});
      Logger& log = t < 2 ? shared : own;
      int n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        log.info("p{} n{} {}", t, n, std::string(shortPadLength(n), 'x'));
        ++n;
      }
      sent[static_cast<std::size_t>(t)] = n;
    });
  }
  for (int c = 0; c < kChildren; ++c) {
    std::this_thread::sleep_for(5ms);
    platform::testing::ForkedChild child([&, c] {
      // Half the lines through the logger the parent's threads were using, half through a new one.
      Logger own(Settings{.output = out, .formatter = bareFormatter()});
      for (int n = 0; n < kChildLines; ++n) {
        Logger& log = n % 2 == 0 ? shared : own;
        log.info("p{} n{} {}", 100 + c, n, std::string(shortPadLength(n), 'x'));
      }
      return out->flush() ? 1 : 0;
    });
    const auto result = child.wait(20000);
    ASSERT_FALSE(result.timedOut) << "child " << c << " hung";
    ASSERT_EQ(result.exitCode, 0) << result.stderrText;
  }
  stop.store(true);
  for (auto& th : threads) th.join();
  ASSERT_FALSE(out->flush());
  out.reset();
  const Parsed parsed = parse(pipe.finish(), false, &shortPadLength);
  for (int t = 0; t < kProducers; ++t) {
    EXPECT_EQ(parsed.perProducer.at(t), sent[static_cast<std::size_t>(t)]) << "producer " << t;
  }
  for (int c = 0; c < kChildren; ++c) EXPECT_EQ(parsed.perProducer.at(100 + c), kChildLines);
}

// A process that ends with its queue full: every line reaches standard error before it is gone,
// and a line logged after the exit handler's drain (from a static destructor) is written too.
// quick_exit runs no static destructor, but drains the queue all the same.
TEST(AsyncOutput, ExitWithAFullQueueWritesEveryLine) {
  struct Case {
    const char* mode;
    int status;
    bool fatalLine;
    bool destructorLine;
  };
  for (const Case c :
       {Case{"exit", 0, false, true}, Case{"return", 0, false, true}, Case{"fatal", 1, true, true},
        Case{"fatal-now", 1, true, false}, Case{"quick-exit", 0, false, false}}) {
    SCOPED_TRACE(c.mode);
    const auto r = platform::testing::runProcess({ASYNC_EXIT_HELPER, c.mode},
                                                 platform::testing::StderrMode::Pipe);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.status);
    const auto lines = splitLines(r.stderrText);
    std::size_t i = 0;
    for (int n = 0; n < 300; ++n, ++i) {
      ASSERT_LT(i, lines.size()) << "only " << lines.size() << " lines arrived";
      EXPECT_NE(lines[i].find("msg=\"line " + std::to_string(n) + "\""), std::string::npos)
          << lines[i];
    }
    if (c.fatalLine) {
      ASSERT_LT(i, lines.size());
      EXPECT_NE(lines[i++].find("level=fatal msg=\"the end\""), std::string::npos);
    }
    if (c.destructorLine) {
      ASSERT_LT(i, lines.size());
      EXPECT_NE(lines[i++].find("msg=\"from a static destructor\""), std::string::npos);
    }
    EXPECT_EQ(i, lines.size()) << r.stderrText.substr(0, 2000);
  }
}

// Reads `fd` as a log collector that takes about 4 MB/s would (4 KiB, then a millisecond's
// pause) until every writer has closed it; nullopt if they have not by `deadline`.
std::optional<std::string> readSlowlyToTheEnd(int fd,
                                              std::chrono::steady_clock::time_point deadline) {
  std::string text;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "read: " << std::strerror(errno);
      return text;
    }
    text.append(buf, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(1ms);
  }
}

// exit() while other threads keep logging into an asynchronous output faster than its pipe is
// read: the drain ends with what was queued when it began, so the process ends, and every line a
// thread had queued before exit() is written, each producer's lines whole and in order (those
// written after the drain began go straight to the pipe). The minute is a hang detector: the
// child ends in a fraction of a second.
TEST(AsyncOutput, ExitWhileOtherThreadsKeepLoggingEndsAfterWhatWasQueued) {
  struct Case {
    int producers;
    WhenFull whenFull;
  };
  for (const Case c :
       {Case{16, WhenFull::Block}, Case{2, WhenFull::Block}, Case{16, WhenFull::DropNewest}}) {
    const bool block = c.whenFull == WhenFull::Block;
    SCOPED_TRACE(std::to_string(c.producers) +
                 (block ? " producers, block" : " producers, dropNewest"));
    constexpr std::size_t kCapacity = 8192;
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    platform::testing::ForkedChild child([&]() -> int {
      close(p[0]);
      auto out = asyncOutput(fdOutput(p[1]), {.capacity = kCapacity, .whenFull = c.whenFull});
      std::vector<std::atomic<int>> queued(static_cast<std::size_t>(c.producers));
      std::atomic<std::size_t> total{0};
      for (int t = 0; t < c.producers; ++t) {
        // Never joined: they log until the process ends.
        std::thread([&, t] {
          Logger log(Settings{.output = out, .formatter = bareFormatter()});
          for (int n = 0;; ++n) {
            log.info("p{} n{} {}", t, n, std::string(shortPadLength(n), 'x'));
            queued[static_cast<std::size_t>(t)].store(n + 1);
            total.fetch_add(1);
          }
        }).detach();
      }
      // Once every producer is logging, and the queue has filled and been taken from again.
      while (total.load() < 2 * kCapacity ||
             std::any_of(queued.begin(), queued.end(), [](const auto& q) { return q == 0; })) {
        std::this_thread::sleep_for(1ms);
      }
      std::string counts;
      for (const auto& q : queued) counts += std::to_string(q.load()) + " ";
      std::fputs(counts.c_str(), stderr);
      std::exit(0);
    });
    close(p[1]);
    const std::optional<std::string> text =
        readSlowlyToTheEnd(p[0], std::chrono::steady_clock::now() + 60s);
    close(p[0]);
    ASSERT_TRUE(text.has_value()) << "the child was still writing after a minute";
    const auto result = child.wait(10000);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    const Parsed parsed = parse(*text, !block, &shortPadLength);
    if (block) {
      std::istringstream counts(result.stderrText);
      for (int t = 0; t < c.producers; ++t) {
        int queued = -1;
        ASSERT_TRUE(counts >> queued) << result.stderrText;
        const auto seen = parsed.perProducer.find(t);
        EXPECT_GE(seen == parsed.perProducer.end() ? 0 : seen->second, queued)
            << "producer " << t << " lost lines queued before exit";
      }
    }
  }
}

TEST(AsyncOutput, ShowsTheInnerDescriptorForTheTerminalDecision) {
  EXPECT_EQ(asyncOutput(std::make_shared<testing::DescriptorProbe>(7))->fd(), 7);
  EXPECT_EQ(asyncOutput(discardOutput())->fd(), -1);
}

}  // namespace
}  // namespace platform::structlog
