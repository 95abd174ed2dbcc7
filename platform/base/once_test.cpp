#include <gtest/gtest.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/once.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using platform::base::ForkRank;
using platform::base::LazyStatic;
using platform::base::Mutex;
using platform::base::MutexLock;
using platform::base::Once;

static_assert(std::is_trivially_destructible_v<Once>);
static_assert(std::is_trivially_destructible_v<LazyStatic<std::vector<int>>>);

// The exit status of `pid`, or -1 where it did not end by itself within a bound far above what it
// takes (it is then killed).
int waitBounded(pid_t pid) {
  for (int waited = 0; waited < 20000; ++waited) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(Once, RunsOnceForManyThreadsAndTheOthersWaitForIt) {
  Once once;
  std::atomic<int> runs{0};
  std::atomic<int> sawUnfinished{0};
  std::atomic<bool> finished{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      once.call([&] {
        ++runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
      });
      if (!finished) ++sawUnfinished;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sawUnfinished.load(), 0);
  EXPECT_TRUE(once.done());
}

TEST(Once, AnInitialisationThatThrowsIsTriedAgain) {
  Once once;
  int tries = 0;
  EXPECT_THROW(once.call([&] {
    ++tries;
    throw std::runtime_error("first");
  }),
               std::runtime_error);
  EXPECT_FALSE(once.done());
  once.call([&] { ++tries; });
  once.call([&] { ++tries; });
  EXPECT_EQ(tries, 2);
  EXPECT_TRUE(once.done());
}

TEST(Once, InitialisationsNest) {
  Once outer;
  Once inner;
  int order = 0;
  outer.call([&] {
    inner.call([&] { order = order * 10 + 1; });
    order = order * 10 + 2;
  });
  EXPECT_EQ(order, 12);
  EXPECT_TRUE(inner.done());
}

TEST(LazyStatic, MakesTheObjectOnceInPlace) {
  struct Pinned {
    explicit Pinned(int v) : value(v) {}
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    int value;
  };
  static constinit LazyStatic<Pinned> lazy;
  int makes = 0;
  Pinned& first = lazy.get([&] {
    ++makes;
    return Pinned(7);
  });
  Pinned& second = lazy.get([&] {
    ++makes;
    return Pinned(8);
  });
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.value, 7);
  EXPECT_EQ(makes, 1);
}

// A fork while another thread is inside a first-use initialisation waits for it: the child finds
// it done, not half done by a thread it does not have.
TEST(OnceFork, AForkWaitsForAnInitialisationInFlight) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  static constinit Once once;
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::thread initialiser([&] {
    once.call([&] {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      finished = true;
    });
  });
  while (!inside) std::this_thread::yield();
  std::atomic<pid_t> child{0};
  std::thread forker([&] {
    const pid_t pid = fork();
    if (pid == 0) {
      bool ranAgain = false;
      once.call([&] { ranAgain = true; });  // waits for ever if the fork caught it in flight
      _exit(ranAgain ? 2 : (finished ? 0 : 3));
    }
    child = pid;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(child.load(), 0) << "the fork went ahead of the initialisation";
  release = true;
  forker.join();
  initialiser.join();
  ASSERT_GT(child.load(), 0);
  EXPECT_EQ(waitBounded(child), 0) << "-1: the child hung, 2: it ran the initialisation again, "
                                      "3: it saw it unfinished";
}

// An initialisation that begins while a fork is taking the package's locks, and then needs one the
// fork already holds, is let through: the fork lets go of them all, waits for it, and takes them
// again. The child finds it done.
TEST(OnceFork, AnInitialisationBegunDuringAForksLockingIsLetFinish) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  static constinit Once once;
  // The fork takes every lock of the outermost rank before it reaches this one's holder, which
  // keeps it waiting there.
  Mutex held(ForkRank::StructlogLogger);
  std::atomic<bool> holding{false};
  std::atomic<bool> letGo{false};
  std::thread holder([&] {
    {
      MutexLock lock(held);
      holding = true;
      while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!holding) std::this_thread::yield();
  std::atomic<pid_t> child{0};
  std::thread forker([&] {
    const pid_t pid = fork();
    if (pid == 0) {
      bool ranAgain = false;
      once.call([&] { ranAgain = true; });
      _exit(ranAgain ? 2 : 0);
    }
    child = pid;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the fork waits for `held` now
  std::atomic<bool> made{false};
  std::thread initialiser([&] {
    once.call([&] {
      // A lock of the rank whose list the fork holds: joining it waits for the fork.
      Mutex joined(ForkRank::StructlogLogger);
      made = true;
    });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  letGo = true;
  initialiser.join();
  forker.join();
  holder.join();
  EXPECT_TRUE(made);
  ASSERT_GT(child.load(), 0);
  EXPECT_EQ(waitBounded(child), 0) << "-1: the child hung, 2: it ran the initialisation again";
}

}  // namespace
