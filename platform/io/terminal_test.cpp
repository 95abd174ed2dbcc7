#include <gtest/gtest.h>
#include <panel-platform/io/terminal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform::io {
namespace {

// A descriptor number the test owns, that holds a terminal or a pipe as the test says: what a
// program sees when its standard error is replaced with dup2.
class Slot {
 public:
  explicit Slot(int fd) : fd_(fd) {}
  ~Slot() { ::close(fd_); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  void holdTerminal() { ASSERT_EQ(::dup2(pty_.slave, fd_), fd_); }
  void holdPipe() { ASSERT_EQ(::dup2(pipe_[1], fd_), fd_); }
  int fd() const { return fd_; }

 private:
  struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    int operator[](int i) const { return fds[i]; }
    int fds[2] = {-1, -1};
  };
  int fd_;
  testing::Pty pty_;
  Pipe pipe_;
};

TEST(IsTerminal, AsksTheKernelOutsideEveryScope) {
  Slot low(40);
  Slot high(100);  // past the descriptors whose answers are ever kept
  for (Slot* s : {&low, &high}) {
    s->holdTerminal();
    EXPECT_TRUE(isTerminal(s->fd()));
    s->holdPipe();
    EXPECT_FALSE(isTerminal(s->fd()));
    s->holdTerminal();
    EXPECT_TRUE(isTerminal(s->fd()));
  }
  EXPECT_FALSE(isTerminal(-1));
  EXPECT_FALSE(isTerminal(63));  // closed
}

// Inside a scope the first answer is kept (the scope promises that the descriptor is not
// replaced, so a replacement shows the kept answer: that is how the test sees it kept); the
// scope's end forgets it, and a later scope asks afresh instead of taking the earlier answer.
TEST(IsTerminal, AScopeKeepsOneAnswerPerDescriptorUntilItEnds) {
  Slot slot(41);
  Slot high(101);
  slot.holdTerminal();
  high.holdTerminal();
  {
    TerminalQueryScope outer;
    EXPECT_TRUE(isTerminal(slot.fd()));
    EXPECT_TRUE(isTerminal(high.fd()));
    slot.holdPipe();
    high.holdPipe();
    EXPECT_TRUE(isTerminal(slot.fd())) << "kept";
    EXPECT_FALSE(isTerminal(high.fd())) << "descriptors from 64 are always asked";
    {
      TerminalQueryScope inner;
      EXPECT_TRUE(isTerminal(slot.fd())) << "kept while any scope lasts";
    }
    EXPECT_TRUE(isTerminal(slot.fd())) << "kept while the outer scope lasts";
  }
  EXPECT_FALSE(isTerminal(slot.fd())) << "asked again once every scope has ended";
  {
    TerminalQueryScope again;
    EXPECT_FALSE(isTerminal(slot.fd())) << "not the answer of the earlier scope";
    slot.holdTerminal();
    EXPECT_FALSE(isTerminal(slot.fd())) << "this scope's own answer";
  }
  EXPECT_TRUE(isTerminal(slot.fd()));
}

// Threads opening and closing scopes and asking at once: inside a scope every answer about a
// descriptor that stays a terminal is true, and once the last scope is gone a replaced
// descriptor is seen as it is now.
TEST(IsTerminal, ScopesAndQuestionsFromManyThreads) {
  Slot slot(42);
  slot.holdTerminal();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        TerminalQueryScope scope;
        if (!isTerminal(slot.fd())) wrong.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  slot.holdPipe();
  EXPECT_FALSE(isTerminal(slot.fd()));
  TerminalQueryScope scope;
  EXPECT_FALSE(isTerminal(slot.fd()));
}

}  // namespace
}  // namespace platform::io
