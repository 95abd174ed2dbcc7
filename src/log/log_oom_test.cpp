// Println when memory runs out: each call with its 1st allocation failing, then its 2nd, and so
// on (memory staying exhausted, or only that one refused). No std::bad_alloc gets out; a message
// that cannot be built is not written, so what comes out is always whole lines of the message in
// order, never a part of one, and all of them once nothing was refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/base/testing/failing_new.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "log/log.h"
#include "test_support.h"

namespace panel::log {
namespace {

using platform::testing::FailMode;

// Whether `got` is `all` with some lines left out, the rest in their order.
bool isSubsequence(const std::vector<std::string>& got, const std::vector<std::string>& all) {
  std::size_t i = 0;
  for (const std::string& line : all) {
    if (i < got.size() && got[i] == line) ++i;
  }
  return i == got.size();
}

// The texts of the lines written, stamps removed.
std::vector<std::string> texts(const std::string& out) {
  std::vector<std::string> result;
  for (const auto& line : platform::testing::splitLines(out)) {
    result.push_back(line.size() >= 20 ? line.substr(20) : "<no stamp>" + line);
  }
  return result;
}

TEST(PrintlnOutOfMemory, WholeLinesOrNone) {
  // The values are made before the calls: only Println's own allocations are to fail.
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  const Bytes bytes{commit};
  const std::string threeLines = commit + "\nsecond\nthird";
  const std::vector<int> numbers;  // unsupported, and its type's name is longer than fits in place
  const struct {
    const char* name;
    std::function<void()> call;
    std::vector<std::string> lines;
  } cases[] = {
      {"a format alone",
       [] { Println("starting my Control Panel"); },
       {"starting my Control Panel"}},
      {"a label and a long text",
       [&] { Println("GITCOMMIT =", std::string_view(commit)); },
       {"GITCOMMIT = " + commit}},
      {"several values",
       [&] { Println("mixed =", std::int64_t{-1}, commit, bytes); },
       {"mixed = -1 " + commit + " " + commit}},
      {"lines of a message",
       [&] { Println("first =", threeLines); },
       {"first = " + commit, "second", "third"}},
      {"an unsupported value",
       [&] { Println("numbers =", numbers); },
       {"log.Chomp() NEED TO MAKE CONVERTER FOR type = std::vector<int, std::allocator<int> >",
        "log.Chomp() THIS SHOULD NEVER HAPPEN", "numbers ="}},
  };
  for (const auto mode : {FailMode::FromThenOn, FailMode::Once}) {
    for (const auto& c : cases) {
      platform::testing::FdCapture* cap = nullptr;
      const auto start = [&] { cap = new platform::testing::FdCapture(2); };
      start();
      const std::size_t needed = platform::testing::failEachAllocationInTurn(
          [&] { c.call(); },
          [&](std::size_t nth, bool refused) {
            const std::vector<std::string> got = texts(cap->finish());
            delete cap;
            if (refused) {
              EXPECT_TRUE(isSubsequence(got, c.lines))
                  << c.name << ", allocation " << nth
                  << " refused: " << ::testing::PrintToString(got);
            } else {
              EXPECT_EQ(got, c.lines) << c.name;
            }
            start();
          },
          mode);
      cap->finish();
      delete cap;
      if (std::string_view(c.name) != "a format alone") {
        EXPECT_GE(needed, 1u) << c.name << ": nothing was tried";
      }
    }
  }
}

}  // namespace
}  // namespace panel::log
