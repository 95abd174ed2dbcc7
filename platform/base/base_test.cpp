#include <gtest/gtest.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/base/thread_cache.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::base::ThreadCache;

struct Buffers {
  std::string text;
  std::vector<int> numbers;
};

TEST(ThreadCache, ReusesTheThreadsObjectAndGivesNestedLeasesTheirOwn) {
  std::string* first = nullptr;
  {
    ThreadCache<Buffers>::Lease outer;
    EXPECT_TRUE(outer.cached());
    outer->text = "warm";
    first = &outer->text;
    {
      ThreadCache<Buffers>::Lease nested;  // the cached one is in use
      EXPECT_FALSE(nested.cached());
      EXPECT_TRUE(nested->text.empty());
      EXPECT_NE(&nested->text, first);
    }
  }
  ThreadCache<Buffers>::Lease again;
  EXPECT_TRUE(again.cached());
  EXPECT_EQ(&again->text, first);
  EXPECT_EQ(again->text, "warm");
}

TEST(ThreadCache, EachThreadHasItsOwn) {
  const std::string* mine;
  {
    ThreadCache<Buffers>::Lease lease;
    mine = &lease->text;
  }
  const std::string* theirs = nullptr;
  std::thread([&] {
    ThreadCache<Buffers>::Lease lease;
    theirs = &lease->text;
  }).join();
  EXPECT_NE(mine, theirs);
}

// Uses the cache from its destructor: at thread exit it runs after the cache's holder is gone
// when it was built before it (thread_local objects are destroyed in reverse order).

TEST(ThreadCache, ALeaseAfterTheThreadsObjectIsGoneGetsAFreshOne) {
  bool sawFresh = false;
  std::thread([&] {
    struct Probe {
      bool* out;
      ~Probe() {
        ThreadCache<Buffers>::Lease lease;
        lease->text.assign(1000, 'x');
        *out = !lease.cached() && lease->text.size() == 1000;
      }
    };
    thread_local Probe probe{&sawFresh};  // built first, so destroyed after the cache's holder
    (void)probe;
    ThreadCache<Buffers>::Lease lease;
    lease->text.assign(5000, 'y');
  }).join();
  EXPECT_TRUE(sawFresh);
}

// At exit(), the main thread's thread_local objects go before static objects: a static destructor
// that takes a lease after the main thread used the cache must get a fresh object.
TEST(ThreadCache, AStaticDestructorAtExitGetsAFreshOne) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    static int reportFd = pipeFds[1];
    struct AtExit {
      ~AtExit() {
        ThreadCache<Buffers>::Lease lease;
        lease->text.assign(1000, 'z');
        const char verdict = !lease.cached() && lease->text.size() == 1000 ? 'F' : 'C';
        (void)!write(reportFd, &verdict, 1);
      }
    };
    static AtExit atExit;  // a static built after the holder below is first used
    {
      ThreadCache<Buffers>::Lease lease;
      lease->text.assign(5000, 'w');
    }
    std::exit(0);
  }
  close(pipeFds[1]);
  char verdict = '?';
  EXPECT_EQ(read(pipeFds[0], &verdict, 1), 1);
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(verdict, 'F');
}

std::vector<std::string>& names() {
  static platform::base::NeverDestroyed<std::vector<std::string>> held(3, std::string(100, 'n'));
  return *held;
}

TEST(NeverDestroyed, TheObjectOutlivesStaticDestructors) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct ReadsAtExit {
      ~ReadsAtExit() {
        // Built before names() was first used, so a plain static there would be gone by now.
        if (names().size() != 3 || names()[2].size() != 100) _exit(3);
      }
    };
    static ReadsAtExit reader;
    names().emplace_back(200, 'l');
    names().pop_back();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Mutex, SerialisesItsHolders) {
  platform::base::AdaptiveMutex mu;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        platform::base::AdaptiveMutexLock lock(mu);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
