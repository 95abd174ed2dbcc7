// The client against a real systemd-journald, each entry read back with journalctl. Run through
// scripts/with-journald (the Journald suite, which needs JOURNAL_DIR; CTest runs it once as it is
// and once with --shm-symlink, where /dev/shm is a symlink) and scripts/without-journal (the
// NoJournal suite, which needs JOURNALD_TEST_EXPECT_ABSENT=1).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal/journal_hook.h"
#include "journal/testing/native_decoder.h"
#include "journal/testing/no_memfd.h"
#include "structlog/structlog.h"
#include "test_support.h"

extern char** environ;

namespace platform::journal {
namespace {

using testing::decode;
using testing::find;

// Runs `argv` and returns its standard output; `ran` says whether it ran to an exit.
std::string runForOutput(const std::vector<std::string>& argv, bool& ran) {
  platform::testing::RunOptions options;
  options.stderrMode = platform::testing::StderrMode::Inherit;
  options.captureStdout = true;
  const platform::testing::RunResult r = platform::testing::runProcess(argv, options);
  ran = r.exitCode >= 0;
  return r.stdoutText;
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

// How a child process sends.
struct Sender {
  bool asNobody = true;     // user and group 65534, no supplementary groups
  bool blockMemfd = false;  // memfd_create fails with ENOSYS, as on a kernel without it
};

// Runs `send` in a child process set up as `sender`; returns "" when it returned no error, else
// the error's message (or why the child could not be set up).
std::string sendInChild(const Sender& sender, const std::function<std::error_code()>& send) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return "pipe2 failed";
  platform::testing::ForkedChild child(
      [&] {
        ::close(p[0]);
        std::string result;
        if (sender.asNobody &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0)) {
          result = std::string("dropping privileges: ") + std::strerror(errno);
        } else if (sender.blockMemfd) {
          result = testing::blockMemfdOnThisThread();
        }
        if (result.empty()) {
          const std::error_code ec = send();
          if (ec) result = ec.message();
        }
        (void)!::write(p[1], result.data(), result.size());
        return 0;
      },
      platform::testing::StderrMode::Inherit);
  ::close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(p[0]);
  if (child.wait().exitCode != 0) return "the child failed";
  return out;
}

// The symlink /dev/shm points to in this run (scripts/with-journald --shm-symlink), or "".
std::string shmLink() {
  const char* link = std::getenv("JOURNALD_SHM_LINK");
  return link == nullptr ? std::string() : std::string(link);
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

  // Views of owned fields, as a structured logger's entry holds them.
  static std::vector<structlog::Field> views(const Fields& fields) {
    std::vector<structlog::Field> out;
    for (const auto& [name, value] : fields) out.push_back({name, value});
    return out;
  }

  // The entries of this run's `testCase`, once `count` of them have arrived (10 s at most:
  // journald stores them asynchronously).
  std::vector<testing::Entry> readBack(const std::string& testCase, std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<testing::Entry> entries;
    for (;;) {
      bool ran = false;
      const std::string out =
          runForOutput({"journalctl", "-D", journalDir_, "-o", "export", "-a", "--no-pager",
                        "TEST_RUN=" + marker(), "TEST_CASE=" + testCase},
                       ran);
      EXPECT_TRUE(ran) << "journalctl did not run";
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
  const Fields marks = marked("hook", {{"disk", "sda1"}});
  std::vector<structlog::Field> fields = views(marks);
  // Typed values arrive as the texts the formatters write; an errno-style error code also as
  // ERRNO, as sd_journal_perror sends it.
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  fields.insert(fields.end(), {{"port", 8080}, {"ratio", 0.1}, {"ok", true}, {"cause", missing}});
  logger.log(structlog::Level::Warning, "from the logger", fields);
  logger.log(structlog::Level::Debug, "below the logger's level", views(marked("hook")));
  const auto entries = readBack("hook", 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*find(entries[0], "MESSAGE"), "from the logger");
  EXPECT_EQ(*find(entries[0], "PRIORITY"), "4");
  EXPECT_EQ(*find(entries[0], "DISK"), "sda1");
  EXPECT_EQ(*find(entries[0], "PORT"), "8080");
  EXPECT_EQ(*find(entries[0], "RATIO"), "0.1");
  EXPECT_EQ(*find(entries[0], "OK"), "true");
  EXPECT_EQ(*find(entries[0], "CAUSE"), missing.message());
  EXPECT_EQ(*find(entries[0], "ERRNO"), std::to_string(ENOENT));
}

// An entry too large for a datagram from a sender that is not root. journald takes such an entry
// as a sealed memfd from anyone, but an unsealed file only where its path lies directly in
// /dev/shm, /tmp or /var/tmp: where /dev/shm is a symlink, or another directory is given, the
// file form is refused, and then the client must say so rather than report success.
TEST_F(Journald, LargeEntriesFromAnotherUserAreStoredOrRefusedWithAnError) {
  const std::string sub = "/tmp/journald-test-" + marker();
  ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sub.c_str(), 01777), 0);
  const bool linked = !shmLink().empty();
  const std::string refused = std::error_code(Errc::fileRefused).message();
  struct Case {
    std::string name;
    Sender sender;
    std::string shmDir;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"memfd", {.asNobody = true, .blockMemfd = false}, "/dev/shm", true},
      {"devshm", {.asNobody = true, .blockMemfd = true}, "/dev/shm", !linked},
      {"tmp", {.asNobody = true, .blockMemfd = true}, "/tmp", true},
      {"subdir", {.asNobody = true, .blockMemfd = true}, sub, false},
      // From root journald reads a file wherever it is.
      {"root", {.asNobody = false, .blockMemfd = true}, "/dev/shm", true},
  };
  for (const Case& c : cases) {
    const std::string testCase = "large-" + c.name;
    std::size_t size = 0;
    const std::string error = sendInChild(c.sender, [&] {
      Client client(std::string(kDefaultSocketPath), c.shmDir);
      if (std::error_code ec = client.start()) return ec;
      size = client.datagramLimit() + (1 << 20);
      return client.send(5, bigText(client.datagramLimit() + (1 << 20)), marked(testCase));
    });
    if (!c.stored) {
      EXPECT_EQ(error, refused) << c.name;
      continue;
    }
    ASSERT_EQ(error, "") << c.name;
    const auto entries = readBack(testCase, 1);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    const std::string* got = find(entries[0], "MESSAGE");
    ASSERT_NE(got, nullptr) << c.name;
    EXPECT_GT(got->size(), 1u << 20) << c.name;
    EXPECT_TRUE(*got == bigText(got->size())) << c.name << ": the message came back changed";
    EXPECT_EQ(*find(entries[0], "_UID"), c.sender.asNobody ? "65534" : "0") << c.name;
  }
  ::rmdir(sub.c_str());
}

// journald 252 stores an entry of 1025 fields whole; the client refuses one more (PRIORITY and
// MESSAGE count).
TEST_F(Journald, FieldLimitAtTheBoundary) {
  Fields atLimit = marked("limit");
  while (atLimit.size() < kMaxFields - 2) {
    atLimit.emplace_back("f" + std::to_string(atLimit.size()), std::to_string(atLimit.size()));
  }
  ASSERT_FALSE(client_.send(6, "at the limit", atLimit));
  Fields over = atLimit;
  over.emplace_back("one_more", "x");
  EXPECT_EQ(client_.send(6, "over the limit", over), Errc::tooManyFields);
  const auto entries = readBack("limit", 1);
  ASSERT_EQ(entries.size(), 1u);
  std::size_t own = 0;
  for (const auto& f : entries[0]) own += f.name[0] != '_' && f.name.rfind("SYSLOG_", 0) != 0;
  EXPECT_EQ(own, kMaxFields) << "fields stored of the entry's own";
  const std::string last = std::to_string(kMaxFields - 3);
  ASSERT_NE(find(entries[0], "F" + last), nullptr) << "the last field is missing";
  EXPECT_EQ(*find(entries[0], "F" + last), last);
  EXPECT_EQ(*find(entries[0], "MESSAGE"), "at the limit");
}

// Fields named like PRIORITY or MESSAGE cannot make an info entry an emergency, nor replace its
// message: journalctl -p 0 does not list it.
TEST_F(Journald, FieldsCannotSetPriorityOrMessage) {
  ASSERT_FALSE(client_.send(
      6, "an info entry",
      marked("clash", {{"priority", "0"}, {"Message", "forged"}, {"_priority", "1"}})));
  const auto entries = readBack("clash", 1);
  ASSERT_EQ(entries.size(), 1u);
  int priorities = 0;
  int messages = 0;
  for (const auto& f : entries[0]) {
    priorities += f.name == "PRIORITY";
    messages += f.name == "MESSAGE";
  }
  EXPECT_EQ(priorities, 1);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(*find(entries[0], "PRIORITY"), "6");
  EXPECT_EQ(*find(entries[0], "FIELD_PRIORITY"), "0");
  EXPECT_EQ(*find(entries[0], "FIELD_MESSAGE"), "forged");
  bool ran = false;
  const std::string emergencies =
      runForOutput({"journalctl", "-D", journalDir_, "-p", "0", "-o", "export", "-a", "--no-pager",
                    "TEST_RUN=" + marker(), "TEST_CASE=clash"},
                   ran);
  EXPECT_TRUE(ran);
  EXPECT_EQ(emergencies, "") << "journalctl -p 0 lists the info entry";
}

// An entry that carries its caller arrives with CODE_FILE, CODE_LINE and CODE_FUNC.
TEST_F(Journald, HookSendsTheCaller) {
  JournalHook hook(client_);
  structlog::Entry entry;
  entry.level = structlog::Level::Error;
  entry.message = "with caller";
  const Fields marks = marked("caller", {{"code_func", "forged"}});
  const std::vector<structlog::Field> fields = views(marks);
  entry.fields = fields;
  entry.caller = base::SourceLocation::current();
  ASSERT_FALSE(hook.fire(entry));
  const auto entries = readBack("caller", 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*find(entries[0], "CODE_FILE"), entry.caller->file_name());
  EXPECT_EQ(*find(entries[0], "CODE_LINE"), std::to_string(entry.caller->line()));
  EXPECT_EQ(*find(entries[0], "CODE_FUNC"), entry.caller->function_name());
  EXPECT_EQ(*find(entries[0], "FIELD_CODE_FUNC"), "forged");
  EXPECT_EQ(*find(entries[0], "PRIORITY"), "3");
}

// The process-wide client from a static destructor, after the main thread's per-thread state is
// gone: the entry is stored.
TEST_F(Journald, ProcessWideClientFromAStaticDestructor) {
  struct AtExit {
    Fields fields;
    ~AtExit() {
      if (journal::client().send(6, "from a static destructor", fields)) ::_exit(3);
    }
  };
  const platform::testing::RunResult r = platform::testing::runInChild(
      [this] {
        if (journal::start() || journal::client().send(6, "warm", marked("static-warm"))) return 2;
        static AtExit atExit;
        atExit.fields = marked("static");
        std::exit(0);
      },
      platform::testing::StderrMode::Inherit);
  ASSERT_EQ(r.termSignal, 0);
  ASSERT_EQ(r.exitCode, 0);
  const auto entries = readBack("static", 1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*find(entries[0], "MESSAGE"), "from a static destructor");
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
