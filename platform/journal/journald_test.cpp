// The client against a real systemd-journald, each entry read back with journalctl. Run through
// scripts/with-journald (the Journald suite, which needs JOURNAL_DIR) and scripts/without-journal
// (the NoJournal suite, which needs JOURNALD_TEST_EXPECT_ABSENT=1); CTest does both.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_hook.h"
#include "journal/testing/native_decoder.h"
#include "structlog/structlog.h"

extern char** environ;

namespace platform::journal {
namespace {

using testing::decode;
using testing::find;

// Runs `argv` and returns its standard output; `status` gets its wait status.
std::string runForOutput(const std::vector<std::string>& argv, int& status) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  std::vector<std::string> store(argv);
  std::vector<char*> args;
  for (auto& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  std::string out;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, &status, 0);
  } else {
    status = -1;
  }
  ::close(p[0]);
  return out;
}

std::string randomMarker() {
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", rd());
    s += buf;
  }
  return s;
}

std::string bigText(std::size_t size) {
  std::string s(size, '\0');
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = (i % 4099 == 4098) ? '\n' : static_cast<char>(' ' + x % 95);
  }
  return s;
}

class Journald : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("JOURNAL_DIR");
    if (dir == nullptr)
      GTEST_SKIP() << "needs a private journald: run through scripts/with-journald";
    journalDir_ = dir;
    ASSERT_FALSE(client_.start());
  }

  // The marker fields that find this test's entries again.
  Fields marked(const std::string& testCase, Fields fields = {}) const {
    fields.emplace_back("test_run", marker());
    fields.emplace_back("test_case", testCase);
    return fields;
  }

  // The entries of this run's `testCase`, once `count` of them have arrived (10 s at most:
  // journald stores them asynchronously).
  std::vector<testing::Entry> readBack(const std::string& testCase, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<testing::Entry> entries;
    for (;;) {
      int status = 0;
      const std::string out =
          runForOutput({"journalctl", "-D", journalDir_, "-o", "export", "-a", "--no-pager",
                        "TEST_RUN=" + marker(), "TEST_CASE=" + testCase},
                       status);
      EXPECT_TRUE(WIFEXITED(status)) << "journalctl did not run";
      const auto decoded = decode(out);
      EXPECT_EQ(decoded.error, "") << "journalctl's export output";
      entries = decoded.entries;
      if (entries.size() >= count || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(entries.size(), count) << testCase;
    return entries;
  }

  static const std::string& marker() {
    static const std::string* m = new std::string(randomMarker());
    return *m;
  }

  std::string journalDir_;
  Client client_;  // the real path: /run/systemd/journal/socket
};

TEST_F(Journald, IsAvailable) {
  EXPECT_FALSE(client_.probe());
  EXPECT_TRUE(client_.available());
}

TEST_F(Journald, PlainEntry) {
  ASSERT_FALSE(client_.send(6, "a plain entry", marked("plain")));
  const auto entries = readBack("plain", 1);
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  ASSERT_NE(find(e, "MESSAGE"), nullptr);
  EXPECT_EQ(*find(e, "MESSAGE"), "a plain entry");
  ASSERT_NE(find(e, "PRIORITY"), nullptr);
  EXPECT_EQ(*find(e, "PRIORITY"), "6");
  ASSERT_NE(find(e, "_TRANSPORT"), nullptr);
  EXPECT_EQ(*find(e, "_TRANSPORT"), "journal");
  ASSERT_NE(find(e, "_PID"), nullptr);
  EXPECT_EQ(*find(e, "_PID"), std::to_string(::getpid()));
}

TEST_F(Journald, FieldsArriveUnderTheirJournalNames) {
  const Fields fields = marked("fields", {{"code_file", "main.cpp"},
                                          {"user.name", "bob"},
                                          {"1st", "first"},
                                          {"h\xC3\xA9llo", "w\xC3\xB6rld"},
                                          {"multi", "line one\nline two\n"},
                                          {"empty", ""}});
  ASSERT_FALSE(client_.send(4, "with fields", fields));
  const auto entries = readBack("fields", 1);
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"PRIORITY", "4"},
      {"MESSAGE", "with fields"},
      {"CODE_FILE", "main.cpp"},
      {"USER_NAME", "bob"},
      {"FIELD_1ST", "first"},
      {"H_LLO", "w\xC3\xB6rld"},
      {"MULTI", "line one\nline two\n"},
      {"EMPTY", ""}};
  for (const auto& [name, value] : expected) {
    const std::string* got = find(e, name);
    ASSERT_NE(got, nullptr) << name << " is missing";
    EXPECT_EQ(*got, value) << name;
  }
}

TEST_F(Journald, LineFeedsCannotInjectFieldsOrEntries) {
  const std::string attack = "x\nPRIORITY=0\nEVIL=1";
  const std::string split = "y\n\nEVIL_ENTRY=1\nMESSAGE=forged";
  ASSERT_FALSE(client_.send(6, attack, marked("injection", {{"note", split}})));
  const auto entries = readBack("injection", 1);
  ASSERT_EQ(entries.size(), 1u);
  const auto& e = entries[0];
  EXPECT_EQ(*find(e, "MESSAGE"), attack);
  EXPECT_EQ(*find(e, "NOTE"), split);
  EXPECT_EQ(*find(e, "PRIORITY"), "6");
  EXPECT_EQ(find(e, "EVIL"), nullptr);
  EXPECT_EQ(find(e, "EVIL_ENTRY"), nullptr);
  int messages = 0;
  for (const auto& f : e) messages += f.name == "MESSAGE";
  EXPECT_EQ(messages, 1);
}

TEST_F(Journald, LargeDatagram) {
  const std::string message = bigText(client_.datagramLimit() / 2);
  ASSERT_FALSE(client_.send(6, message, marked("datagram")));
  const auto entries = readBack("datagram", 1);
  ASSERT_EQ(entries.size(), 1u);
  const std::string* got = find(entries[0], "MESSAGE");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->size(), message.size());
  EXPECT_TRUE(*got == message) << "the message came back changed";
}

TEST_F(Journald, EntryThroughTheDescriptorForm) {
  const std::size_t size = std::max<std::size_t>(8 << 20, client_.datagramLimit() + (1 << 20));
  ASSERT_GT(size, client_.datagramLimit());
  const std::string message = bigText(size);
  const std::string field = bigText(300000);
  ASSERT_FALSE(client_.send(3, message, marked("descriptor", {{"also_big", field}})));
  const auto entries = readBack("descriptor", 1);
  ASSERT_EQ(entries.size(), 1u);
  const std::string* got = find(entries[0], "MESSAGE");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->size(), message.size());
  EXPECT_TRUE(*got == message) << "the message came back changed";
  ASSERT_NE(find(entries[0], "ALSO_BIG"), nullptr);
  EXPECT_TRUE(*find(entries[0], "ALSO_BIG") == field);
  EXPECT_EQ(*find(entries[0], "PRIORITY"), "3");
}

TEST_F(Journald, HookForwardsLoggerEntries) {
  structlog::Logger logger(structlog::Settings{.output = structlog::discardOutput()});
  logger.addHook(std::make_shared<JournalHook>(client_));
  logger.log(structlog::Level::Warning, "from the logger", marked("hook", {{"disk", "sda1"}}));
  logger.log(structlog::Level::Debug, "below the logger's level", marked("hook"));
  const auto entries = readBack("hook", 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*find(entries[0], "MESSAGE"), "from the logger");
  EXPECT_EQ(*find(entries[0], "PRIORITY"), "4");
  EXPECT_EQ(*find(entries[0], "DISK"), "sda1");
}

// Where nothing is behind the journal's path.
class NoJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("JOURNALD_TEST_EXPECT_ABSENT") == nullptr) {
      GTEST_SKIP() << "needs a hidden journal: run through scripts/without-journal";
    }
  }
};

TEST_F(NoJournal, NotAvailableAndSendsFail) {
  Client client;
  ASSERT_FALSE(client.start());
  EXPECT_EQ(client.probe(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(client.available());
  EXPECT_EQ(client.send(6, "nobody"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform::journal
