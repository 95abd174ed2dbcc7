#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/profile/profile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform::profile {
namespace {

TEST(Registry, LookupCreateAndRefusal) {
  Registry reg;
  EXPECT_EQ(reg.lookup("sockets"), nullptr);
  const auto created = reg.create("sockets");
  ASSERT_FALSE(created.error);
  ASSERT_NE(created.profile, nullptr);
  EXPECT_EQ(created.profile->name(), "sockets");
  EXPECT_EQ(reg.lookup("sockets"), created.profile);

  ASSERT_FALSE(created.profile->add(&reg));
  const auto again = reg.create("sockets");
  EXPECT_EQ(again.error, Errc::NameTaken);
  EXPECT_EQ(again.profile, nullptr);
  EXPECT_EQ(reg.lookup("sockets"), created.profile) << "the first profile stays registered";
  EXPECT_EQ(reg.lookup("sockets")->count(), 1u) << "and keeps what it holds";
  EXPECT_EQ(again.error.message(), "a profile with that name is already registered");

  EXPECT_EQ(reg.create("").error, Errc::EmptyName);
  EXPECT_EQ(reg.lookup("socket"), nullptr) << "look-up is by the exact name";
  EXPECT_THAT(reg.names(), ::testing::ElementsAre("sockets"));
}

// Every error's text, and the category's name; a value of no error has a text of its own.
TEST(Registry, ErrorTexts) {
  const struct {
    std::error_code code;
    const char* text;
  } cases[] = {
      {Errc::NameTaken, "a profile with that name is already registered"},
      {Errc::EmptyName, "a profile needs a name"},
      {Errc::DuplicateKey, "the key is already outstanding in the profile"},
      {Errc::UnknownKey, "the key is not outstanding in the profile"},
      {std::error_code(0, category()), "unknown profile error"},
      {std::error_code(99, category()), "unknown profile error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.code.message(), c.text) << c.code.value();
    EXPECT_STREQ(c.code.category().name(), "profile");
  }
}

// The process-wide registry and its error category still work in static destructors at exit:
// the object below is built before the registry's first use, so it is destroyed after a registry
// held in a plain static would be. (Nothing else in this program uses registry(), so its first
// use is in the child.)
TEST(Registry, TheProcessWideOneStillServesStaticDestructorsAtExit) {
  const platform::testing::RunResult r = platform::testing::runInChild([] {
    struct UsesTheRegistryAtExit {
      ~UsesTheRegistryAtExit() {
        const Profile* p = registry().lookup("at-exit");
        if (p == nullptr || p->count() != 1) _exit(3);
        const auto refused = registry().create("");
        if (refused.error != Errc::EmptyName || refused.error.message() != "a profile needs a name")
          _exit(4);
        if (registry().create("late").profile == nullptr) _exit(5);
      }
    };
    static UsesTheRegistryAtExit atExit;
    const auto created = registry().create("at-exit");
    if (created.profile == nullptr || created.profile->add(&atExit)) return 2;
    std::exit(0);  // runs the static destructors
  });
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

TEST(Registry, ConcurrentCreateUnderOneNameMakesOneProfile) {
  Registry reg;
  constexpr int kThreads = 16;
  std::atomic<int> wins{0};
  std::atomic<int> refusals{0};
  std::vector<Profile*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string name = "p" + std::to_string(i);
        Profile* p = reg.lookup(name);
        if (p == nullptr) {
          const auto c = reg.create(name);
          if (c.error) {
            ++refusals;
            p = reg.lookup(name);
          } else {
            ++wins;
            p = c.profile;
          }
        }
        if (i == 0) seen[t] = p;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wins.load(), 200) << "exactly one creation per name";
  EXPECT_EQ(reg.names().size(), 200u);
  EXPECT_EQ(std::set<Profile*>(seen.begin(), seen.end()).size(), 1u);
}

// Each key's stack lines in a dump, by the key's line ("key 0x...:").
std::map<std::string, std::vector<std::string>> stacksIn(const std::string& dump) {
  std::map<std::string, std::vector<std::string>> stacks;
  std::vector<std::string>* current = nullptr;
  for (const std::string& line : platform::testing::splitLines(dump)) {
    if (line.rfind("key ", 0) == 0) {
      current = &stacks[line];
    } else if (current != nullptr && line.rfind("    ", 0) == 0) {
      current->push_back(line.substr(4));
    }
  }
  return stacks;
}

std::string keyLine(const void* key) {
  char text[40];
  std::snprintf(text, sizeof text, "key %p:", key);
  return text;
}

// Adds `a` with its own frame on the stack, then `b` with that frame skipped: b's stack must be
// a's without its first frame. Not inlined, so that its frame is there; the results are used
// after the calls, so that neither is a tail call.
[[gnu::noinline]] std::error_code addWithAndWithoutThisFrame(Profile& p, const void* a,
                                                             const void* b) {
  const std::error_code first = p.add(a);
  const std::error_code second = p.add(b, 1);
  return first ? first : second;
}

TEST(Profile, CountsOutstandingKeysWithTheirStacks) {
  Profile p("handles");
  int a = 0, b = 0;
  ASSERT_FALSE(addWithAndWithoutThisFrame(p, &a, &b));
  EXPECT_EQ(p.count(), 2u);
  EXPECT_EQ(p.add(&a), Errc::DuplicateKey);
  EXPECT_EQ(p.count(), 2u);

  const std::string dump = p.dump();
  EXPECT_THAT(dump, ::testing::StartsWith("profile handles: 2 outstanding\n"));
  const auto stacks = stacksIn(dump);
  ASSERT_EQ(stacks.count(keyLine(&a)), 1u) << dump;
  ASSERT_EQ(stacks.count(keyLine(&b)), 1u) << dump;
  const std::vector<std::string>& stackA = stacks.at(keyLine(&a));
  const std::vector<std::string>& stackB = stacks.at(keyLine(&b));
  // a's stack starts in the function that added it (add's own frame is left out), then this test.
  ASSERT_GE(stackA.size(), 2u) << dump;
  EXPECT_EQ(stackB, std::vector<std::string>(stackA.begin() + 1, stackA.end())) << dump;

  EXPECT_FALSE(p.remove(&a));
  EXPECT_EQ(p.remove(&a), Errc::UnknownKey);
  EXPECT_EQ(p.count(), 1u);
  EXPECT_FALSE(p.remove(&b));
  EXPECT_EQ(p.count(), 0u);
  EXPECT_EQ(p.dump(), "profile handles: 0 outstanding\n");
}

// A negative skip is no skip; a skip past the stack's depth (even the largest int) keeps no frame.
TEST(Profile, SkipOutOfRange) {
  Profile p("skips");
  int none = 0, negative = 0, huge = 0, largest = 0;
  ASSERT_FALSE(p.add(&none, 0));
  ASSERT_FALSE(p.add(&negative, -5));
  ASSERT_FALSE(p.add(&huge, 1000));
  ASSERT_FALSE(p.add(&largest, std::numeric_limits<int>::max()));
  const auto stacks = stacksIn(p.dump());
  ASSERT_EQ(stacks.size(), 4u);
  EXPECT_FALSE(stacks.at(keyLine(&none)).empty());
  EXPECT_EQ(stacks.at(keyLine(&negative)).size(), stacks.at(keyLine(&none)).size());
  EXPECT_TRUE(stacks.at(keyLine(&huge)).empty());
  EXPECT_TRUE(stacks.at(keyLine(&largest)).empty());
}

TEST(Profile, ManyThreadsAddAndRemove) {
  Profile p("busy");
  constexpr int kThreads = 8;
  constexpr int kKeys = 500;
  std::vector<std::vector<int>> keys(kThreads, std::vector<int>(kKeys));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (auto& k : keys[t]) EXPECT_FALSE(p.add(&k));
      for (int i = 0; i < kKeys; i += 2) EXPECT_FALSE(p.remove(&keys[t][i]));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(p.count(), static_cast<std::size_t>(kThreads * kKeys / 2));
}

}  // namespace
}  // namespace platform::profile
