/*
 * Captures what Println writes to descriptor 2 and compares it with the expected lines. Most cases
 * go one way: an FdCapture opens on the descriptor, Println runs, and finish() hands the output to
 * texts(), which checks and strips the stamps so that only the messages are compared. The
 * broken-pipe case puts a pipe on the descriptor itself and looks at the signal state afterwards.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace panel::log {
namespace {

using namespace std::string_literals;
using platform::testing::FdCapture;
using platform::testing::splitLines;

// What Println wrote: each line with its stamp checked and removed.
std::vector<std::string> texts(const std::string& out) {
  // Ten characters of date, eight of time and a space after each: 20 in all, the length cut below.
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> result;
  for (const auto& line : splitLines(out)) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // A line shorter than the stamp stays whole, as substr(20) would throw on it; the expectation
    // above has already failed for it.
    result.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return result;
}

TEST(Println, OneStampedLinePerPiece) {
  struct Case {
    std::string format;
    std::vector<std::string> lines;
  };
  // The s suffix keeps the NUL bytes: a plain literal turned into std::string would end at the
  // first one.
  const Case cases[] = {
      {"starting my Control Panel", {"starting my Control Panel"}},
      {"", {""}},  // trims to nothing: one empty stamped line
      {" \n\t\n\0"s, {""}},
      {" \n\0\t\n"s, {"\0"s}},                       // the NUL was shielded: the line holds it
      {"a\n\nb", {"a", "", "b"}},                    // an empty line inside is written
      {"\n\nfirst\nlast\r\n\n", {"first", "last"}},  // no empty first or trailing line
      {"a\r\nb", {"a\r", "b"}},                      // only line feeds cut
      {"one\n \nthree", {"one", " ", "three"}},
  };
  for (const auto& c : cases) {
    FdCapture cap(2);
    Println(c.format);
    EXPECT_EQ(texts(cap.finish()), c.lines) << testing::PrintToString(c.format);
  }
}

TEST(Println, ValuesFollowTheFormatEachAfterOneSpace) {
  FdCapture cap(2);
  Println("GITCOMMIT =", "0123456789abcdef0123456789abcdef01234567");
  Println("TOOLVERSION =", "'go1.x \"quoted\"'");
  Println("mixed =", std::int64_t{-1}, std::uint64_t{2}, Bytes{"b"});
  // The separating space plus the value's own two make three after the equals sign; only the end
  // is trimmed.
  Println("trimmed  =", "  value \n");
  Println("lines =", "x\ny");
  EXPECT_EQ(texts(cap.finish()),
            (std::vector<std::string>{"GITCOMMIT = 0123456789abcdef0123456789abcdef01234567",
                                      "TOOLVERSION = 'go1.x \"quoted\"'", "mixed = -1 2 b",
                                      "trimmed  =   value", "lines = x", "y"}));
}

// Messages around the size built in place and far beyond it, with and without values.
TEST(Println, MessagesOfAnySizeAreWrittenExactly) {
  // "label = " adds 8 characters, so 1016 makes a message of 1024 and 1017 one of 1025.
  for (const std::size_t size : {std::size_t{1000}, std::size_t{1016}, std::size_t{1017},
                                 std::size_t{1024}, std::size_t{1025}, std::size_t{20000}}) {
    std::string value(size, 'v');
    // One odd letter in the middle exposes a shifted or repeated piece that a run of equal letters
    // would hide.
    value[size / 2] = 'w';
    FdCapture cap(2);
    Println(value);
    Println("label =", value);
    // The lowest 64-bit value is computed because 9223372036854775808 does not fit the signed type
    // before the minus applies.
    Println("label =", value, std::int64_t{-9223372036854775807 - 1}, value);
    Println(value + "\n" + value);
    EXPECT_EQ(texts(cap.finish()),
              (std::vector<std::string>{value, "label = " + value,
                                        "label = " + value + " -9223372036854775808 " + value,
                                        value, value}))
        << size;
  }
}

TEST(Println, UnsupportedValueGivesTheDiagnosticsAndTheRestOfTheLine) {
  FdCapture cap(2);
  Println("ratio =", 0.5);
  EXPECT_EQ(texts(cap.finish()),
            (std::vector<std::string>{"log.Chomp() NEED TO MAKE CONVERTER FOR type = double",
                                      "log.Chomp() THIS SHOULD NEVER HAPPEN", "ratio ="}));
}

TEST(Println, AManyLineMessageIntoABrokenPipeRaisesNoSignal) {
  platform::testing::BrokenPipe pipe;
  const int saved = dup(2);
  dup2(pipe.writeEnd(), 2);
  Println("one\ntwo\nthree");
  Println("and one more");
  // Descriptor 2 is restored before the expectations, so later output does not go into the broken
  // pipe.
  dup2(saved, 2);
  close(saved);
  EXPECT_FALSE(platform::testing::sigpipePending()) << "a SIGPIPE was left pending";
  EXPECT_FALSE(platform::testing::sigpipeBlocked()) << "the signal mask was not restored";
}

TEST(Println, ThreadsNeverSplitALine) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 1000;
  FdCapture cap(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread has its own letter, 'a' to 'h', so a line mixed from two threads shows a
      // second letter below.
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kCalls; ++i) Println(body + "\n" + body);
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = texts(cap.finish());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 * kThreads * kCalls));
  for (const auto& line : lines) {
    ASSERT_EQ(line.size(), 3000u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
  }
}

}  // namespace
}  // namespace panel::log
