#include "profile/profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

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

  created.profile->Add(&reg);
  const auto again = reg.create("sockets");
  EXPECT_EQ(again.error, Errc::nameTaken);
  EXPECT_EQ(again.profile, nullptr);
  EXPECT_EQ(reg.lookup("sockets"), created.profile) << "the first profile stays registered";
  EXPECT_EQ(reg.lookup("sockets")->Count(), 1u) << "and keeps what it holds";
  EXPECT_EQ(again.error.message(), "a profile with that name is already registered");

  EXPECT_EQ(reg.create("").error, Errc::emptyName);
  EXPECT_EQ(reg.lookup("socket"), nullptr) << "look-up is by the exact name";
  EXPECT_THAT(reg.names(), testing::ElementsAre("sockets"));
}

TEST(Registry, ProcessWideInstanceIsOne) { EXPECT_EQ(&registry(), &registry()); }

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

void addFromHere(Profile& p, const void* key) { ASSERT_FALSE(p.Add(key)); }

TEST(Profile, CountsOutstandingKeysWithTheirStacks) {
  Profile p("handles");
  int a = 0, b = 0;
  addFromHere(p, &a);
  ASSERT_FALSE(p.Add(&b));
  EXPECT_EQ(p.Count(), 2u);
  EXPECT_EQ(p.Add(&a), Errc::duplicateKey);
  EXPECT_EQ(p.Count(), 2u);

  const std::string dump = p.dump();
  EXPECT_THAT(dump, testing::StartsWith("profile handles: 2 outstanding\n"));
  char keyText[32];
  std::snprintf(keyText, sizeof keyText, "key %p:", static_cast<const void*>(&a));
  EXPECT_THAT(dump, testing::HasSubstr(keyText));
  // The stack of the first key names the function that added it (the test links with -rdynamic
  // only in some builds, so look for the frame count rather than a symbol name).
  EXPECT_GT(std::count(dump.begin(), dump.end(), '\n'), 4);

  EXPECT_FALSE(p.Remove(&a));
  EXPECT_EQ(p.Remove(&a), Errc::unknownKey);
  EXPECT_EQ(p.Count(), 1u);
  EXPECT_FALSE(p.Remove(&b));
  EXPECT_EQ(p.Count(), 0u);
  EXPECT_EQ(p.dump(), "profile handles: 0 outstanding\n");
}

TEST(Profile, ManyThreadsAddAndRemove) {
  Profile p("busy");
  constexpr int kThreads = 8;
  constexpr int kKeys = 500;
  std::vector<std::vector<int>> keys(kThreads, std::vector<int>(kKeys));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (auto& k : keys[t]) EXPECT_FALSE(p.Add(&k));
      for (int i = 0; i < kKeys; i += 2) EXPECT_FALSE(p.Remove(&keys[t][i]));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(p.Count(), static_cast<std::size_t>(kThreads * kKeys / 2));
}

}  // namespace
}  // namespace platform::profile
