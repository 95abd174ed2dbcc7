// fork() from a parent whose threads are inside the facilities: every child must find the
// package's locks free and what they guard whole, log, send to the journal, use the profile
// registry, and end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/io/stream.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/profile/profile.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform {
namespace {

namespace sl = platform::structlog;

// How long a child may take; one that takes longer hangs (it is killed, and the test fails).
constexpr auto kChildBound = std::chrono::seconds(20);

// Waits for `pid` for at most kChildBound; kills it past that. The exit status, or -1 for a
// child that did not exit by itself.
int waitBounded(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kChildBound;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Points descriptor 2 at `fd` for its lifetime.
class StderrTo {
 public:
  explicit StderrTo(int fd) : saved_(dup(2)) { dup2(fd, 2); }
  ~StderrTo() {
    dup2(saved_, 2);
    close(saved_);
  }
  StderrTo(const StderrTo&) = delete;
  StderrTo& operator=(const StderrTo&) = delete;

 private:
  int saved_;
};

// Every line carries one "[<who>:<what>]" tag at its message's start and " END" at its message's
// end, so a torn or glued line shows: a second tag, or no END where the tag's line ends.
std::string tagged(const std::string& who, const std::string& what, std::size_t pad = 0) {
  return "[" + who + ":" + what + "] " + std::string(pad, 'p') + " END";
}

// The logging of one parent thread and of one child: the standard logger, the default structured
// logger, a JSON logger on the same descriptor, a journal send, a profile's add and remove.
// Returns 0, or which step failed.
int logOnce(const std::string& who, int n, sl::Logger& json, std::size_t pad) {
  const std::string what = std::to_string(n);
  stdlog::standard().writeLine(tagged(who, "stdlog" + what, pad));
  sl::defaultLogger().log(sl::Level::Info, tagged(who, "text" + what, pad));
  json.log(sl::Level::Info, tagged(who, "json" + what, pad), {{"n", n}});
  // No journald in this test: the send fails at once, through the client's locks.
  (void)journal::client().send(6, "fork test", {{"who", who}});
  profile::Profile* p = profile::registry().lookup("fork");
  if (p == nullptr) return 1;
  int key = 0;
  if (p->add(&key)) return 2;
  if (p->remove(&key)) return 3;
  if (p->count() > 64) return 4;
  return 0;
}

// The set-up and more: a started parent with eight threads logging through every
// facility (long lines too, which build under the stream's lock; new loggers and profiles made
// meanwhile, which join the fork's lock lists), forking 200 times. Each child logs three lines
// (and uses the journal and the profile registry) and must end within the bound; every line in
// the file is whole.
TEST(Fork, ChildrenOfALoggingParentFinishAndWriteWholeLines) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  char path[] = "/tmp/fork-test-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(fcntl(fd, F_SETFL, O_APPEND), 0);
  constexpr int kThreads = 8;
  constexpr int kForks = 200;
  std::map<pid_t, int> status;  // child -> exit status
  {
    StderrTo redirect(fd);
    start();
    ASSERT_FALSE(profile::registry().create("fork").error);
    sl::Logger json(sl::Settings{.output = sl::fdOutput(2), .formatter = sl::jsonFormatter()});
    std::atomic<bool> stop{false};
    std::atomic<int> threadFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string who = "t" + std::to_string(t);
        for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
          // Every 16th line is longer than a line built in place.
          if (logOnce(who, n, json, n % 16 == 0 ? 5000 : 0) != 0) threadFailures.fetch_add(1);
          if (t == 0 && n % 8 == 0) {
            sl::Logger fresh(sl::Settings{.output = sl::fdOutput(2)});
            fresh.log(sl::Level::Info, tagged(who, "fresh" + std::to_string(n)));
            // A few: profiles live for good, and every lock alive is held across each fork
            // (ThreadSanitizer's deadlock detector takes at most 64 held at once, the fork
            // handlers' own fifteen included).
            if (n < 64) (void)profile::registry().create("fork-" + std::to_string(n));
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < kForks; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        const std::string who = "c" + std::to_string(i);
        stdlog::standard().writeLine(tagged(who, "stdlog"));
        sl::defaultLogger().log(sl::Level::Info, tagged(who, "text"));
        json.log(sl::Level::Info, tagged(who, "json"), {{"pid", getpid()}});
        (void)journal::client().send(6, "child", {{"who", who}});
        profile::Profile* p = profile::registry().lookup("fork");
        int key = 0;
        const bool profiled = p != nullptr && !p->add(&key) && !p->remove(&key);
        _exit(profiled ? 0 : 3);
      }
      ASSERT_GT(pid, 0);
      status[pid] = waitBounded(pid);
      if (status[pid] < 0) break;  // one hang is enough to know
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(threadFailures.load(), 0);
  }
  int hung = 0;
  int failed = 0;
  for (const auto& [pid, code] : status) {
    if (code < 0) ++hung;
    if (code > 0) ++failed;
  }
  ASSERT_EQ(hung, 0) << "child " << status.size() - 1 << " hung (killed after the bound)";
  EXPECT_EQ(failed, 0) << "of " << kForks << " children failed";

  const std::string text = platform::testing::fileText(fd);
  close(fd);
  std::set<std::string> childLines;
  int torn = 0;
  std::string firstTorn;
  for (const std::string& line : platform::testing::splitLines(text)) {
    const std::size_t open = line.find('[');
    const bool whole = open != std::string::npos && line.find('[', open + 1) == std::string::npos &&
                       line.find(" END") != std::string::npos &&
                       line.find(" END", line.find(" END") + 1) == std::string::npos;
    if (!whole) {
      if (torn++ == 0) firstTorn = line.substr(0, 200);
      continue;
    }
    if (line[open + 1] == 'c') childLines.insert(line.substr(open, line.find(']') - open + 1));
  }
  EXPECT_EQ(torn, 0) << "lines not whole; the first: " << firstTorn;
  for (int i = 0; i < kForks; ++i) {
    const std::string who = "[c" + std::to_string(i) + ":";
    for (const char* what : {"stdlog]", "text]", "json]"}) {
      EXPECT_EQ(childLines.count(who + what), 1u) << who + what;
    }
  }
}

// A parent whose threads write through one logger to a file output (its own output, rotated
// now and then), to a destination on a second file, and to a destination whose output is an
// asynchronous queue in front of a third file; another thread makes new file outputs meanwhile
// (their category table and SIGHUP installing lock). Each child logs through the same logger:
// it must end within the bound, and each file must hold whole lines only, every child line once.
TEST(Fork, ChildrenOfAParentWritingFilesAndDestinationsLogThroughTheSameLogger) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  char dir[] = "/tmp/fork-files-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string main = std::string(dir) + "/main.log";
  const std::string second = std::string(dir) + "/second.log";
  const std::string queued = std::string(dir) + "/queued.log";
  constexpr int kThreads = 4;
  constexpr int kForks = 60;
  std::map<pid_t, int> status;
  {
    sl::Logger log(sl::Settings{.output = sl::fileOutput(main, {.maxBytes = 1 << 20, .keep = 2}),
                                .formatter = sl::textFormatter({.disableTimestamp = true})});
    log.addDestination({.output = sl::fileOutput(second, {.reopenOnHangup = true}),
                        .formatter = sl::jsonFormatter(),
                        .level = sl::Level::Debug});
    log.addDestination({.output = sl::asyncOutput(sl::fileOutput(queued), {.capacity = 64}),
                        .formatter = sl::jsonFormatter(),
                        .level = sl::Level::Info});
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const std::string who = "t" + std::to_string(t);
        for (int n = 0; !stop.load(std::memory_order_relaxed); ++n) {
          log.log(n % 4 == 0 ? sl::Level::Debug : sl::Level::Info,
                  tagged(who, std::to_string(n), n % 32 == 0 ? 3000 : 0));
          if (t == 0 && n % 64 == 0) {
            // Made and destroyed while the others log: a file output's locks come and go.
            auto extra = sl::fileOutput(std::string(dir) + "/extra" + std::to_string(n % 512),
                                        {.reopenOnHangup = true});
            (void)extra->write(tagged(who, "extra") + "\n");
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < kForks; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        const std::string who = "c" + std::to_string(i);
        log.log(sl::Level::Info, tagged(who, "info"));
        log.log(sl::Level::Debug, tagged(who, "debug"));  // the second file only
        auto extra = sl::fileOutput(std::string(dir) + "/child" + std::to_string(i));
        const bool wrote = !extra->write(tagged(who, "own") + "\n");
        _exit(wrote ? 0 : 3);
      }
      ASSERT_GT(pid, 0);
      status[pid] = waitBounded(pid);
      if (status[pid] < 0) break;
    }
    stop = true;
    for (auto& t : threads) t.join();
  }
  int hung = 0;
  int failed = 0;
  for (const auto& [pid, code] : status) {
    if (code < 0) ++hung;
    if (code > 0) ++failed;
  }
  ASSERT_EQ(hung, 0) << "child " << status.size() - 1 << " hung (killed after the bound)";
  EXPECT_EQ(failed, 0);

  // Each file's lines: whole, and each child's lines there once. The main file may have been
  // rotated: its rotated copies count too.
  struct File {
    std::vector<std::string> paths;
    std::vector<const char*> childLines;
  };
  const File files[] = {{{main, main + ".1", main + ".2"}, {"info]"}},
                        {{second}, {"info]", "debug]"}},
                        {{queued}, {"info]"}}};
  for (const File& f : files) {
    SCOPED_TRACE(f.paths.front());
    std::map<std::string, int> childLines;
    int torn = 0;
    std::string firstTorn;
    for (const std::string& path : f.paths) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      const std::string text = platform::testing::fileText(fd);
      close(fd);
      for (const std::string& line : platform::testing::splitLines(text)) {
        const std::size_t open = line.find('[');
        const bool whole = open != std::string::npos &&
                           line.find('[', open + 1) == std::string::npos &&
                           line.find(" END") != std::string::npos &&
                           line.find(" END", line.find(" END") + 1) == std::string::npos;
        if (!whole) {
          if (torn++ == 0) firstTorn = line.substr(0, 200);
          continue;
        }
        if (line[open + 1] == 'c') ++childLines[line.substr(open, line.find(']') - open + 1)];
      }
    }
    EXPECT_EQ(torn, 0) << "lines not whole; the first: " << firstTorn;
    for (int i = 0; i < kForks; ++i) {
      for (const char* what : f.childLines) {
        const std::string tag = "[c" + std::to_string(i) + ":" + what;
        EXPECT_EQ(childLines[tag], 1) << tag;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// A fork while another thread holds a package lock waits for the holder to let go, so the child
// finds the lock free and what it guards whole. Locks made without a rank take no part, so a
// program that forks while holding its own lock is not held up.
TEST(Fork, WaitsForAHeldPackageLockAndIgnoresUnrankedOnes) {
  base::Mutex ranked(base::ForkRank::Profile);
  base::Mutex unranked;
  std::atomic<bool> held{false};
  std::atomic<bool> childDone{false};
  bool finished = false;  // guarded by `ranked`: set by the holder just before it lets go
  std::thread holder([&] {
    {
      base::MutexLock lock(ranked);
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      finished = true;
    }
    // Alive until the child is gone (ThreadSanitizer reports a finished thread that the child's
    // copy of the process never joined).
    while (!childDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!held) std::this_thread::yield();
  unranked.lock();
  const pid_t pid = fork();
  unranked.unlock();  // in the child too: its copy was held by this thread
  if (pid == 0) {
    if (!ranked.try_lock()) _exit(1);
    const bool whole = finished;
    ranked.unlock();
    _exit(whole ? 0 : 2);
  }
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitBounded(pid), 0) << "1: the lock was held in the child, 2: the fork did not wait";
  childDone = true;
  holder.join();
}

// Fresh processes, each forking while another of its threads makes the first use of a facility
// (its first lock, its first line, its first conversion): every child ends. A fork that caught a
// first-use initialisation half done left the child waiting for it for ever.
TEST(Fork, ChildrenForkedAtAFacilitysFirstUseEnd) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  // Each of these forks lands at a point of its own in the other thread's first allocations:
  // clang 14's ThreadSanitizer allocator then leaves about one child in a thousand waiting in its
  // size-class refill (a lock of the runtime's that its fork handling does not take).
  GTEST_SKIP() << "this ThreadSanitizer runtime's allocator can hang a child forked mid-allocation";
#endif
#endif
  const char* const uses[] = {"stdlog", "structlog", "stamps", "profile", "journal", "all"};
  constexpr int kProcesses = 1000;
  std::map<std::string, int> failed;
  for (int i = 0; i < kProcesses; ++i) {
    const std::string use = uses[i % std::size(uses)];
    // Forks from the thread's first instruction to well after its first use.
    const std::string spin = std::to_string((i * 7919) % 20000);
    const auto r = testing::runProcess({FORK_AT_FIRST_USE, use, spin}, testing::StderrMode::Pipe);
    if (r.exitCode != 0) {
      ++failed[use + (r.exitCode == 2 ? " (child hung)" : " (failed)") + " spin " + spin];
    }
  }
  EXPECT_TRUE(failed.empty()) << [&] {
    std::string out;
    for (const auto& [what, n] : failed) out += what + ": " + std::to_string(n) + "\n";
    return out;
  }();
}

}  // namespace
}  // namespace platform
