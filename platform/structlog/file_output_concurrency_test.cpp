// The file output under eight writer threads: its own rotation by size beside reopen() calls, and
// Debian's logrotate run against the file in its "create" mode (postrotate sends SIGHUP) and in
// its "copytruncate" mode. Every line is checked: none split, none doubled, none lost (in
// copytruncate mode, none but those written while logrotate copied, which that mode loses by
// design).
#include <gtest/gtest.h>
#include <panel-platform/structlog/file_output_testing.h>
#include <panel-platform/structlog/structlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using platform::structlog::testing::readFile;
using platform::structlog::testing::rotatedFiles;
using platform::structlog::testing::TempDir;
using platform::testing::runProcess;
using platform::testing::splitLines;

constexpr int kThreads = 8;

// Every so often a line longer than a page, so that writes of several sizes race.
std::size_t padFor(int n) {
  return n % 97 == 0 ? 5000 : static_cast<std::size_t>(n % 13);
}

// A line of the writers: "<prefix>t<thread> n<number> <pad><suffix>".
struct Parsed {
  int thread = -1;
  int number = -1;
};

// "<prefix>t3 n17 xxx<suffix>" -> {3, 17}, the pad as long as line 17's; {-1, -1} for anything
// else.
Parsed parseOne(const std::string& line, const std::string& prefix, const std::string& suffix) {
  Parsed p;
  if (line.size() < prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
      line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return p;
  }
  const std::string body = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  int t = -1;
  int n = -1;
  int used = 0;
  if (std::sscanf(body.c_str(), "t%d n%d %n", &t, &n, &used) != 2) return p;
  const std::string pad = body.substr(static_cast<std::size_t>(used));
  if (pad.find_first_not_of('x') != std::string::npos || pad.size() != padFor(n)) return p;
  p.thread = t;
  p.number = n;
  return p;
}

Parsed parse(const std::string& line, const std::vector<std::string>& prefixes,
             const std::string& suffix) {
  for (const std::string& prefix : prefixes) {
    const Parsed p = parseOne(line, prefix, suffix);
    if (p.thread >= 0) return p;
  }
  return {};
}

std::string message(int t, int n) {
  return "t" + std::to_string(t) + " n" + std::to_string(n) + " " + std::string(padFor(n), 'x');
}

// What the files hold: how often each (thread, number) is there, and the lines that are not
// whole lines of the writers.
struct Census {
  std::map<std::pair<int, int>, int> seen;
  std::vector<std::string> broken;
  // Files whose last line has no line feed: that line is here, not in `broken`.
  std::vector<std::string> cutAtEnd;
};

Census census(const std::vector<std::string>& files, const std::vector<std::string>& prefixes,
              const std::string& suffix) {
  Census c;
  for (const std::string& f : files) {
    const std::string text = readFile(f);
    const bool cut = !text.empty() && text.back() != '\n';
    if (cut) c.cutAtEnd.push_back(f + ": " + text.substr(text.rfind('\n') + 1, 120));
    if (text.find('\0') != std::string::npos) c.broken.push_back(f + ": zero bytes");
    std::vector<std::string> lines = splitLines(text);
    if (cut) lines.pop_back();
    for (const std::string& line : lines) {
      const Parsed p = parse(line, prefixes, suffix);
      if (p.thread < 0) {
        c.broken.push_back(f + ": " + line.substr(0, 120));
      } else {
        ++c.seen[{p.thread, p.number}];
      }
    }
  }
  return c;
}

// Each thread's (thread, number) written, as counts: written[t] lines 0 .. written[t] - 1.
void expectEachOnce(const Census& c, const std::vector<int>& written, const std::string& what) {
  EXPECT_TRUE(c.broken.empty()) << what << ": " << c.broken.size() << " broken, first "
                                << (c.broken.empty() ? "" : c.broken.front());
  EXPECT_TRUE(c.cutAtEnd.empty()) << what << ": a file ends inside a line: " << c.cutAtEnd.front();
  int missing = 0;
  int doubled = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < written[static_cast<std::size_t>(t)]; ++n) {
      const auto it = c.seen.find({t, n});
      if (it == c.seen.end()) ++missing;
      if (it != c.seen.end() && it->second > 1) ++doubled;
    }
  }
  EXPECT_EQ(missing, 0) << what;
  EXPECT_EQ(doubled, 0) << what;
}

// Writers at info and debug through a logger whose own output is a pipe at info and whose
// destination is a rotating file of JSON lines at debug; another thread calls reopen() meanwhile.
// The pipe gets every info line, the files every line, each once and whole, and no file is past
// maxBytes.
TEST(FileOutputConcurrency, RotationAndReopenUnderEightWritersLoseSplitAndDoubleNothing) {
  constexpr int kLines = 1500;
  constexpr std::uint64_t kMax = 64 * 1024;
  TempDir dir;
  const std::string path = dir.file("app.json");
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string piped;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(p[0], buf, sizeof buf);
      if (n <= 0) break;
      piped.append(buf, static_cast<std::size_t>(n));
    }
  });
  auto file = fileOutput(path, {.maxBytes = kMax, .keep = FileOptions::kMaxKeep});
  {
    Logger log(
        Settings{.output = fdOutput(p[1]), .formatter = textFormatter({.disableTimestamp = true})});
    log.addDestination({.output = file,
                        .formatter = jsonFormatter({.disableTimestamp = true}),
                        .level = Level::Debug});
    std::atomic<bool> done{false};
    std::thread reopener([&] {
      while (!done.load()) {
        EXPECT_FALSE(file->reopen());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int n = 0; n < kLines; ++n) {
          log.log(n % 2 == 0 ? Level::Info : Level::Debug, message(t, n));
        }
      });
    }
    for (auto& th : threads) th.join();
    done = true;
    reopener.join();
  }
  close(p[1]);
  reader.join();
  close(p[0]);

  const std::vector<std::string> files = rotatedFiles(path);
  EXPECT_GT(files.size(), 10u) << "the test must rotate many times";
  for (const std::string& f : files) {
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_LE(static_cast<std::uint64_t>(st.st_size), kMax) << f;
  }
  expectEachOnce(
      census(files, {R"({"level":"info","msg":")", R"({"level":"debug","msg":")"}, R"("})"),
      std::vector<int>(kThreads, kLines), "the files");
  EXPECT_EQ(file->lostLines(), 0u);

  // The pipe: the info lines only, each once and whole.
  Census pipeCensus;
  for (const std::string& line : splitLines(piped)) {
    const Parsed q = parse(line, {"level=info msg=\""}, "\"");
    if (q.thread < 0 || q.number % 2 != 0) {
      pipeCensus.broken.push_back(line.substr(0, 120));
    } else {
      ++pipeCensus.seen[{q.thread, q.number}];
    }
  }
  EXPECT_TRUE(pipeCensus.broken.empty()) << pipeCensus.broken.size() << " unexpected lines";
  EXPECT_EQ(pipeCensus.seen.size(), static_cast<std::size_t>(kThreads * kLines / 2));
}

// Runs logrotate -f with `config` (a file in `dir`), its state in `dir`.
void runLogrotate(const TempDir& dir, const std::string& config) {
  const std::string conf = dir.file("logrotate.conf");
  std::FILE* f = std::fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(config.c_str(), f);
  std::fclose(f);
  ASSERT_EQ(chmod(conf.c_str(), 0644), 0);
  const auto r = runProcess({"logrotate", "-f", "-s", dir.file("logrotate.state"), conf},
                            platform::testing::StderrMode::Pipe);
  ASSERT_EQ(r.exitCode, 0) << r.stderrText;
}

bool haveLogrotate() {
  return access("/usr/sbin/logrotate", X_OK) == 0 || access("/sbin/logrotate", X_OK) == 0;
}

// Eight writers while logrotate rotates the file three times in "create" mode, its postrotate
// script sending this process SIGHUP: every line is in exactly one of the files, whole, and the
// lines after each rotation went into the new file.
TEST(FileOutputConcurrency, LogrotateCreateWithSighupLosesSplitsAndDoublesNothing) {
  if (!haveLogrotate()) GTEST_SKIP() << "logrotate is not installed";
  TempDir dir;
  const std::string path = dir.file("app.log");
  auto file = fileOutput(path, {.reopenOnHangup = true});
  Logger log(Settings{.output = file, .formatter = textFormatter({.disableTimestamp = true})});
  std::atomic<bool> stop{false};
  std::vector<int> written(kThreads, 0);
  std::atomic<int> lines{0};  // by all writers
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int n = 0;
      for (; !stop.load(std::memory_order_relaxed); ++n) {
        log.log(Level::Info, message(t, n));
        lines.fetch_add(1, std::memory_order_release);
      }
      // A few more after the last rotation, so that the last SIGHUP is acted on.
      for (int i = 0; i < 20; ++i, ++n) log.log(Level::Info, message(t, n));
      written[static_cast<std::size_t>(t)] = n;
    });
  }
  const std::string config = path + " {\n  rotate 10\n  create 0640\n  postrotate\n    kill -HUP " +
                             std::to_string(getpid()) + "\n  endscript\n}\n";
  // Each file gets lines of its own however the writers are scheduled: this many more before each
  // rotation and before the end.
  const auto someMoreLines = [&] {
    const int from = lines.load(std::memory_order_acquire);
    for (int waited = 0; lines.load(std::memory_order_acquire) < from + 200; ++waited) {
      ASSERT_LT(waited, 60000) << "the writers wrote nothing for a minute";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  for (int round = 0; round < 3; ++round) {
    someMoreLines();
    runLogrotate(dir, config);
  }
  someMoreLines();
  stop = true;
  for (auto& th : threads) th.join();

  const std::vector<std::string> files = rotatedFiles(path);
  ASSERT_EQ(files.size(), 4u);
  for (const std::string& f : files) EXPECT_FALSE(readFile(f).empty()) << f << " got no line";
  expectEachOnce(census(files, {"level=info msg=\""}, "\""), written, "logrotate create");
  EXPECT_FALSE(file->state());
}

// Eight writers while logrotate copies and truncates the file three times: no line split or
// doubled, no zero bytes where the file was truncated, and the only lines missing are lines
// written while logrotate ran (copytruncate loses what is written between its copy and its
// truncation, whoever writes the file).
TEST(FileOutputConcurrency, LogrotateCopytruncateSplitsAndDoublesNothing) {
  if (!haveLogrotate()) GTEST_SKIP() << "logrotate is not installed";
  TempDir dir;
  const std::string path = dir.file("app.log");
  auto file = fileOutput(path);
  Logger log(Settings{.output = file, .formatter = textFormatter({.disableTimestamp = true})});
  std::atomic<bool> stop{false};
  // Lines each thread has finished writing, read by the main thread around each logrotate run.
  std::vector<std::atomic<int>> progress(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
        log.log(Level::Info, message(t, n));
        progress[static_cast<std::size_t>(t)].store(n + 1, std::memory_order_release);
      }
    });
  }
  // For each run, each thread's lines [from, to) may be lost: begun before logrotate ended,
  // finished after it started.
  std::vector<std::vector<std::pair<int, int>>> windows(kThreads);
  const std::string config = path + " {\n  rotate 10\n  copytruncate\n}\n";
  // Every writer writes this many lines more before each logrotate run and before the end, so that
  // each run meets all of them writing, however the threads are scheduled (a machine loaded by
  // other work starves some of them for a while).
  const auto eachWritesMore = [&](int lines) {
    std::vector<int> from(kThreads);
    for (int t = 0; t < kThreads; ++t) from[t] = progress[t].load(std::memory_order_acquire);
    for (int t = 0; t < kThreads; ++t) {
      for (int waited = 0; progress[t].load(std::memory_order_acquire) < from[t] + lines;
           ++waited) {
        ASSERT_LT(waited, 60000) << "writer " << t << " wrote nothing for a minute";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  };
  for (int round = 0; round < 3; ++round) {
    eachWritesMore(50);
    std::vector<int> before(kThreads);
    for (int t = 0; t < kThreads; ++t) before[t] = progress[t].load(std::memory_order_acquire);
    runLogrotate(dir, config);
    for (int t = 0; t < kThreads; ++t) {
      windows[t].emplace_back(before[t], progress[t].load(std::memory_order_acquire) + 1);
    }
  }
  eachWritesMore(50);
  stop = true;
  for (auto& th : threads) th.join();

  const std::vector<std::string> files = rotatedFiles(path);
  ASSERT_EQ(files.size(), 4u);
  const Census c = census(files, {"level=info msg=\""}, "\"");
  // logrotate's copy reads the file while the writers append, and a read(2) is not serialised
  // with a write(2) to a regular file: the copy may end inside the line being written, whose
  // rest the truncation then takes away. copytruncate cannot avoid that (whoever writes); it can
  // only cut a copy's last line, and that line falls in a logrotate run's window below.
  EXPECT_TRUE(c.broken.empty()) << c.broken.size() << " broken, first "
                                << (c.broken.empty() ? "" : c.broken.front());
  for (const std::string& cut : c.cutAtEnd) {
    EXPECT_EQ(cut.rfind(path + ".", 0), 0u) << "the live file ends inside a line: " << cut;
  }
  int lostOutside = 0;
  int doubled = 0;
  for (int t = 0; t < kThreads; ++t) {
    const int total = progress[t].load();
    EXPECT_GE(total, 200);
    for (int n = 0; n < total; ++n) {
      const auto it = c.seen.find({t, n});
      if (it != c.seen.end()) {
        if (it->second > 1) ++doubled;
        continue;
      }
      const bool inWindow = std::any_of(windows[t].begin(), windows[t].end(), [n](const auto& w) {
        return n >= w.first && n < w.second;
      });
      if (!inWindow) ++lostOutside;
    }
  }
  EXPECT_EQ(doubled, 0);
  EXPECT_EQ(lostOutside, 0);
  EXPECT_EQ(file->lostLines(), 0u);
}

}  // namespace
}  // namespace platform::structlog
