// The client against a real systemd-journald, each entry read back with journalctl. Run through
// scripts/with-journald (the Journald suite, which needs JOURNAL_DIR; CTest runs it once as it is
// and once with --shm-symlink, where /dev/shm is a symlink) and scripts/without-journal (the
// NoJournal suite, which needs JOURNALD_TEST_EXPECT_ABSENT=1).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/journal/testing/native_decoder.h>
#include <panel-platform/journal/testing/no_memfd.h>
#include <panel-platform/structlog/structlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace platform::journal {
namespace {

using structlog::OwnedFields;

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
  OwnedFields marked(const std::string& testCase, OwnedFields fields = {}) const {
    fields.add("test_run", marker());
    fields.add("test_case", testCase);
    return fields;
  }

  // Views of owned fields, as a structured logger's entry holds them.
  static std::vector<structlog::Field> views(const OwnedFields& fields) {
    return {fields.begin(), fields.end()};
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
  const OwnedFields fields = marked("fields", {{"code_file", "main.cpp"},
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

// Entries through the descriptor form whose message lies at page offsets that make the client
// move other fields before it and write short ones in the binary form: journald stores every
// field whole, with its value, however the file ordered them.
TEST_F(Journald, LargeEntriesAtEveryAlignmentAreStoredWhole) {
  constexpr std::size_t kPage = 4096;
  const std::size_t size = std::max<std::size_t>(1 << 20, client_.datagramLimit() + 4096);
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* pages = std::aligned_alloc(kPage, (size / kPage + 3) * kPage);
  ASSERT_NE(pages, nullptr);
  const std::string text = bigText(size + kPage);
  std::memcpy(pages, text.data(), text.size());
  struct Case {
    std::size_t offset;
    OwnedFields fields;
  };
  const OwnedFields three = {{"mount_point", "/home"}, {"request_id", "1234567"}};
  const std::vector<Case> cases = {
      {0, {}},    {5, {}},     {16, {}},    {24, {}},    {4090, {}},    {0, three},
      {3, three}, {16, three}, {24, three}, {63, three}, {4080, three},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string_view message(static_cast<const char*>(pages) + cases[i].offset, size);
    OwnedFields fields = cases[i].fields;
    fields.add("case", std::to_string(i));
    ASSERT_FALSE(client_.send(6, message, marked("aligned", fields)));
  }
  const auto entries = readBack("aligned", cases.size());
  ASSERT_EQ(entries.size(), cases.size());
  for (const auto& entry : entries) {
    const std::string* which = find(entry, "CASE");
    ASSERT_NE(which, nullptr);
    const Case& c = cases.at(std::stoul(*which));
    SCOPED_TRACE("page offset " + std::to_string(c.offset));
    const std::string* got = find(entry, "MESSAGE");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == std::string_view(static_cast<const char*>(pages) + c.offset, size));
    EXPECT_EQ(*find(entry, "PRIORITY"), "6");
    for (const auto& [name, value] : c.fields) {
      ASSERT_NE(find(entry, fieldName(name)), nullptr) << name;
      EXPECT_EQ(*find(entry, fieldName(name)), value.text());
    }
  }
  std::free(pages);
}

TEST_F(Journald, HookForwardsLoggerEntries) {
  structlog::Logger logger(structlog::Settings{.output = structlog::discardOutput()});
  logger.addHook(std::make_shared<JournalHook>(client_));
  const OwnedFields marks = marked("hook", {{"disk", "sda1"}});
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

// The same through the asynchronous form: the entries, copied into its queue, arrive in order
// with their typed values (ERRNO too: the error code is kept as one), once flush() returns.
TEST_F(Journald, AsyncHookForwardsLoggerEntriesInOrder) {
  structlog::Logger logger(structlog::Settings{.output = structlog::discardOutput()});
  auto hook = asyncJournalHook(client_, {.capacity = 16});
  logger.addHook(hook);
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  constexpr int kEntries = 40;
  for (int i = 0; i < kEntries; ++i) {
    const OwnedFields marks = marked("async hook", {{"n", std::to_string(i)}});
    std::vector<structlog::Field> fields = views(marks);
    fields.insert(fields.end(), {{"port", 8080}, {"cause", missing}});
    logger.log(structlog::Level::Warning, "from the queue", fields);
  }
  ASSERT_FALSE(hook->flush());
  EXPECT_EQ(hook->dropped(), 0u);
  const auto entries = readBack("async hook", kEntries);
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kEntries));
  for (int i = 0; i < kEntries; ++i) {
    const auto& e = entries[static_cast<std::size_t>(i)];
    EXPECT_EQ(*find(e, "N"), std::to_string(i));
    EXPECT_EQ(*find(e, "MESSAGE"), "from the queue");
    EXPECT_EQ(*find(e, "PORT"), "8080");
    EXPECT_EQ(*find(e, "ERRNO"), std::to_string(ENOENT));
  }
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
  const std::string refused = std::error_code(Errc::FileRefused).message();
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

// The largest entry the client sends, kMaxEntrySize as encoded and incompressible, is stored by
// journald in its default configuration; one byte more is refused by the client.
TEST_F(Journald, LargestEntryIsStoredOneMoreIsRefused) {
  const OwnedFields fields = marked("largest");
  const std::size_t overhead =
      encodeEntry(6, bigText(kPlainValueMax + 1), fields).size() - (kPlainValueMax + 1);
  std::string message = bigText(kMaxEntrySize - overhead);
  ASSERT_EQ(encodeEntry(6, std::string_view(message).substr(0, 5000), fields).size() -
                (5000 - message.size()),
            kMaxEntrySize);
  ASSERT_FALSE(client_.send(6, message, fields));
  message.push_back('x');
  EXPECT_EQ(client_.send(6, message, fields), Errc::EntryTooLarge);
  message.pop_back();
  const auto entries = readBack("largest", 1);
  ASSERT_EQ(entries.size(), 1u);
  const std::string* got = find(entries[0], "MESSAGE");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->size(), message.size());
  EXPECT_TRUE(*got == message) << "the message came back changed";
}

// journald 252 stores an entry of 1025 fields whole; the client refuses one more (PRIORITY and
// MESSAGE count).
TEST_F(Journald, FieldLimitAtTheBoundary) {
  OwnedFields atLimit = marked("limit");
  while (atLimit.size() < kMaxFields - 2) {
    atLimit.add("f" + std::to_string(atLimit.size()), std::to_string(atLimit.size()));
  }
  ASSERT_FALSE(client_.send(6, "at the limit", atLimit));
  OwnedFields over = atLimit;
  over.add("one_more", "x");
  EXPECT_EQ(client_.send(6, "over the limit", over), Errc::TooManyFields);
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
  const OwnedFields marks = marked("caller", {{"code_func", "forged"}});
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
    OwnedFields fields;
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

// The entries of this run stored under SYSLOG_IDENTIFIER `identifier`, as journalctl -t finds
// them (10 s at most for `count` of them to arrive).
std::vector<testing::Entry> readByIdentifier(const std::string& journalDir,
                                             const std::string& identifier, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<testing::Entry> entries;
  for (;;) {
    bool ran = false;
    const std::string out = runForOutput(
        {"journalctl", "-D", journalDir, "-t", identifier, "-o", "export", "-a", "--no-pager"},
        ran);
    EXPECT_TRUE(ran) << "journalctl did not run";
    entries = decode(out).entries;
    if (entries.size() >= count || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(entries.size(), count) << identifier;
  return entries;
}

int countOf(const testing::Entry& e, const std::string& name) {
  return static_cast<int>(
      std::count_if(e.begin(), e.end(), [&](const testing::Field& f) { return f.name == name; }));
}

// An identified client's entries are found by journalctl -t, direct sends and a hook's alike,
// each with the call site it was written from, though the logger does not report callers (its
// line on standard error shows none). An entry's own SYSLOG_IDENTIFIER or CODE_ field wins and is
// stored once.
TEST_F(Journald, IdentifiedEntriesCarryTheirNameAndCallSite) {
  const std::string name = "journald-test-" + marker().substr(0, 8);
  ASSERT_FALSE(client_.identify(name));
  const base::SourceLocation sendSite = base::SourceLocation::current();
  ASSERT_FALSE(client_.send(5, "sent directly", marked("identified")));

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  structlog::Logger logger(structlog::Settings{.output = structlog::fdOutput(out[1])});
  logger.addHook(std::make_shared<JournalHook>(client_));
  const base::SourceLocation logSite = base::SourceLocation::current();
  logger.log(structlog::Level::Warning, "through the hook", views(marked("identified")));
  logger.log(structlog::Level::Info, "its own line",
             views(marked("identified", {{"code_line", "7"}})));
  ::close(out[1]);
  std::string lines(8192, '\0');
  const ssize_t n = ::read(out[0], lines.data(), lines.size());
  ::close(out[0]);
  lines.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  EXPECT_EQ(lines.find("func="), std::string::npos) << lines;
  EXPECT_EQ(lines.find("file="), std::string::npos) << lines;

  const auto entries = readByIdentifier(journalDir_, name, 3);
  ASSERT_EQ(entries.size(), 3u);
  struct Expected {
    std::string message;
    base::SourceLocation site;
    unsigned lineOffset;
    std::string priority;
  };
  const std::vector<Expected> expected = {{"sent directly", sendSite, 1, "5"},
                                          {"through the hook", logSite, 1, "4"},
                                          {"its own line", logSite, 2, "6"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = entries[i];
    const Expected& x = expected[i];
    EXPECT_EQ(*find(e, "MESSAGE"), x.message);
    EXPECT_EQ(*find(e, "PRIORITY"), x.priority) << x.message;
    for (const char* field : {"SYSLOG_IDENTIFIER", "CODE_FILE", "CODE_LINE", "CODE_FUNC"}) {
      EXPECT_EQ(countOf(e, field), 1) << x.message << ": " << field;
    }
    EXPECT_EQ(*find(e, "SYSLOG_IDENTIFIER"), name);
    EXPECT_EQ(*find(e, "CODE_FILE"), x.site.file_name()) << x.message;
    EXPECT_EQ(*find(e, "CODE_FUNC"), x.site.function_name()) << x.message;
    const std::string line = i == 2 ? "7" : std::to_string(x.site.line() + x.lineOffset);
    EXPECT_EQ(*find(e, "CODE_LINE"), line) << x.message;
  }

  // The entry's own identifier: journalctl -t finds it under that one, not the client's.
  const std::string own = name + "-own";
  ASSERT_FALSE(
      client_.send(6, "own identifier", marked("identified", {{"syslog_identifier", own}})));
  const auto owned = readByIdentifier(journalDir_, own, 1);
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(countOf(owned[0], "SYSLOG_IDENTIFIER"), 1);

  // The default name is the program's short name.
  Client byDefault;
  ASSERT_FALSE(byDefault.identify());
  ASSERT_FALSE(byDefault.send(6, "default name", marked("identified-default")));
  const auto defaults = readBack("identified-default", 1);
  ASSERT_EQ(defaults.size(), 1u);
  EXPECT_EQ(*find(defaults[0], "SYSLOG_IDENTIFIER"), program_invocation_short_name);
  // A client that was not identified sends no identity.
  ASSERT_FALSE(Client().send(6, "not identified", marked("not-identified")));
  const auto plain = readBack("not-identified", 1);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(find(plain[0], "SYSLOG_IDENTIFIER"), nullptr);
  EXPECT_EQ(find(plain[0], "CODE_FILE"), nullptr);
}

// Clients that were never started, raced by threads that call start() and send at once, from a
// sender for which no small entry may go by descriptor (not root, no memfd, a shm directory
// journald refuses): every send succeeds and every entry is stored once.
TEST_F(Journald, StartRacedAgainstSendsFromAnotherUser) {
  const std::string sub = "/tmp/journald-race-" + marker();
  ASSERT_EQ(::mkdir(sub.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sub.c_str(), 01777), 0);
  constexpr int kRounds = 40;
  constexpr int kThreads = 5;
  const std::string error =
      sendInChild({.asNobody = true, .blockMemfd = true}, [&]() -> std::error_code {
        std::error_code first;
        for (int round = 0; round < kRounds; ++round) {
          Client client(std::string(kDefaultSocketPath), sub);
          std::atomic<int> ready{0};
          std::vector<std::error_code> results(kThreads);
          std::vector<std::thread> threads;
          for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {  // without memfd, as the thread that starts them
              ++ready;
              while (ready.load() < kThreads) {
              }
              if (t == 0) {
                results[t] = client.start();
                return;
              }
              while (t % 2 == 1 && !client.started()) {
              }
              results[t] = client.send(6, "raced", marked("start-race"));
            });
          }
          for (auto& th : threads) th.join();
          for (const auto& r : results) {
            if (r && !first) first = r;
          }
        }
        return first;
      });
  ::rmdir(sub.c_str());
  ASSERT_EQ(error, "");
  const auto entries = readBack("start-race", kRounds * (kThreads - 1));
  EXPECT_EQ(entries.size(), static_cast<std::size_t>(kRounds * (kThreads - 1)));
}

// The kernel's length of a datagram socket's queue (net.unix.max_dgram_qlen), or -1.
long maxDatagramQueue() {
  std::FILE* f = std::fopen("/proc/sys/net/unix/max_dgram_qlen", "r");
  if (f == nullptr) return -1;
  long n = -1;
  if (std::fscanf(f, "%ld", &n) != 1) n = -1;
  std::fclose(f);
  return n;
}

// journald restarted again and again, by SIGTERM as "systemctl restart" does and by SIGKILL as a
// crash does, while eight threads send. Each send notes the phase before and after it: even
// while journald number phase/2 is up, odd while it is being replaced. What the journal holds
// afterwards:
//   - no entry twice, and no entry whose send reported an error;
//   - every entry whose send reported success and began once the last journald was up;
//   - of those that began while an earlier journald was up (or being replaced), all but the ones
//     lost in its queue when it died: at most kLostOnRestart (for the kernel's queue length) a
//     restart;
// and every send that began and ended while one journald was up succeeded, or, under a load
// journald could not keep up with, was dropped after the bounded wait (notReading): a reset
// connection from a journald that died before is connected again, not reported (no send reports
// ECONNRESET at all: while no journald is there it is ECONNREFUSED or ENOENT).
// A child forked while other threads of the parent send keeps the client's socket, and its
// entries carry its own pid: journald takes _PID from the credentials the kernel attaches to each
// datagram at the send, which are the sending process's, not the socket's maker's.
TEST_F(Journald, AForkedChildsEntriesCarryTheChildsPid) {
  PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE();
  ASSERT_FALSE(client_.identify("fork-test"));
  ASSERT_FALSE(client_.send(6, "parent", marked("fork")));
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        (void)client_.send(6, "noise", marked("fork-noise"));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  constexpr int kChildren = 10;
  std::map<std::string, std::string> pidOf;  // child number -> its pid
  for (int i = 0; i < kChildren; ++i) {
    platform::testing::ForkedChild child(
        [&, i] {
          const std::error_code ec =
              client_.send(6, "child", marked("fork", {{"child", std::to_string(i)}}));
          return ec ? 1 : 0;
        },
        platform::testing::StderrMode::Inherit);
    pidOf[std::to_string(i)] = std::to_string(child.pid());
    EXPECT_EQ(child.wait(10000).exitCode, 0) << "child " << i;
  }
  stop = true;
  for (auto& t : senders) t.join();
  const auto entries = readBack("fork", kChildren + 1);
  int children = 0;
  for (const auto& e : entries) {
    ASSERT_NE(find(e, "_PID"), nullptr);
    ASSERT_NE(find(e, "SYSLOG_IDENTIFIER"), nullptr);
    EXPECT_EQ(*find(e, "SYSLOG_IDENTIFIER"), "fork-test");
    const std::string* child = find(e, "CHILD");
    if (child == nullptr) {
      EXPECT_EQ(*find(e, "_PID"), std::to_string(::getpid())) << "the parent's entry";
      continue;
    }
    ++children;
    EXPECT_EQ(*find(e, "_PID"), pidOf[*child]) << "child " << *child;
  }
  EXPECT_EQ(children, kChildren);
}

TEST_F(Journald, RestartsUnderSendsFromSeveralThreads) {
  const char* restart = std::getenv("JOURNALD_RESTART");
  if (restart == nullptr) GTEST_SKIP() << "needs scripts/with-journald's JOURNALD_RESTART";
  const long queue = maxDatagramQueue();
  ASSERT_GT(queue, 0);
  const std::size_t lossLimit = static_cast<std::size_t>(queue) + 2;
  if (queue == 10) {
    EXPECT_EQ(lossLimit, kLostOnRestart);
  }

  constexpr int kThreads = 8;
  constexpr int kRestarts = 8;
  Client client;
  struct Record {
    int before;
    int after;
    std::error_code ec;
  };
  std::vector<std::vector<Record>> records(kThreads);
  std::atomic<int> phase{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      auto& mine = records[static_cast<std::size_t>(t)];
      mine.reserve(20000);
      while (!stop.load()) {
        const std::string seq = std::to_string(mine.size());
        const int before = phase.load();
        const std::error_code ec =
            client.send(6, "sent while journald restarts",
                        marked("restart", {{"sender", std::to_string(t)}, {"seq", seq}}));
        mine.push_back({before, phase.load(), ec});
        // A pace journald keeps up with, under its rate limit (10000 entries in 30 s).
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  std::string restartErrors;
  for (int r = 0; r < kRestarts; ++r) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    phase.fetch_add(1);
    bool ran = false;
    const std::string pid = runForOutput({restart, r % 2 == 0 ? "TERM" : "KILL"}, ran);
    if (!ran || pid.empty()) restartErrors += "restart " + std::to_string(r) + " failed; ";
    phase.fetch_add(1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  stop = true;
  for (auto& s : senders) s.join();
  ASSERT_EQ(restartErrors, "");
  // journald reads its socket in order: once this one is stored, every earlier one is.
  ASSERT_FALSE(client.send(6, "last", marked("restart-last")));
  ASSERT_EQ(readBack("restart-last", 1).size(), 1u);

  bool ran = false;
  const std::string out = runForOutput({"journalctl", "-D", journalDir_, "-o", "export", "-a",
                                        "--no-pager", "TEST_RUN=" + marker(), "TEST_CASE=restart"},
                                       ran);
  ASSERT_TRUE(ran);
  const auto decoded = decode(out);
  ASSERT_EQ(decoded.error, "");
  std::vector<std::vector<int>> stored(kThreads);
  for (auto& v : stored) v.reserve(20000);
  for (const auto& e : decoded.entries) {
    const std::string* sender = find(e, "SENDER");
    const std::string* seq = find(e, "SEQ");
    ASSERT_TRUE(sender != nullptr && seq != nullptr);
    const int t = std::stoi(*sender);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    const auto i = static_cast<std::size_t>(std::stoul(*seq));
    auto& counts = stored[static_cast<std::size_t>(t)];
    if (counts.size() <= i) counts.resize(i + 1, 0);
    ++counts[i];
  }

  std::vector<std::size_t> lost(kRestarts + 1, 0);
  std::size_t ok = 0;
  std::size_t twice = 0;
  std::size_t storedFailures = 0;
  std::size_t dropped = 0;
  std::map<std::string, int> stableFailures;
  std::map<std::string, int> transitionFailures;
  std::size_t resets = 0;
  for (int t = 0; t < kThreads; ++t) {
    const auto& mine = records[static_cast<std::size_t>(t)];
    const auto& counts = stored[static_cast<std::size_t>(t)];
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const Record& rec = mine[i];
      const int n = i < counts.size() ? counts[i] : 0;
      twice += n > 1;
      const bool stable = rec.before == rec.after && rec.before % 2 == 0;
      if (rec.ec) {
        storedFailures += n > 0;
        resets += rec.ec == std::errc::connection_reset;
        if (rec.ec == Errc::NotReading) {
          ++dropped;
        } else {
          ++(stable ? stableFailures : transitionFailures)[rec.ec.message()];
        }
        continue;
      }
      ++ok;
      if (n == 0) ++lost[static_cast<std::size_t>(rec.before / 2)];
    }
  }
  std::string failures;
  for (const auto& [message, n] : transitionFailures) {
    failures += message + " x" + std::to_string(n) + "; ";
  }
  std::string lostText;
  for (std::size_t g = 0; g < lost.size(); ++g) lostText += std::to_string(lost[g]) + " ";
  std::printf(
      "restarts: %zu sends ok, lost per journald: %s; dropped (not reading): %zu; "
      "failures while journald was away: %s\n",
      ok, lostText.c_str(), dropped, failures.c_str());
  EXPECT_GT(ok, 1000u);
  EXPECT_EQ(twice, 0u) << "entries stored twice";
  EXPECT_EQ(storedFailures, 0u) << "entries stored although their send reported an error";
  EXPECT_EQ(resets, 0u) << "sends reported a reset connection instead of connecting again";
  for (int g = 0; g < kRestarts; ++g) {
    EXPECT_LE(lost[static_cast<std::size_t>(g)], lossLimit) << "journald " << g;
  }
  EXPECT_EQ(lost[kRestarts], 0u) << "lost by the journald that is still up";
  for (const auto& [message, n] : stableFailures) {
    ADD_FAILURE() << n << " sends failed while one journald was up: " << message;
  }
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
  const std::error_code ec = client.send(6, "nobody");
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(ec.message(), "journal socket /run/systemd/journal/socket: No such file or directory");
}

// A logger whose hook cannot reach the journal says where, in the one line it writes per entry.
TEST_F(NoJournal, HookFailureNamesTheSocket) {
  structlog::Logger logger(structlog::Settings{.output = structlog::discardOutput()});
  logger.addHook(std::make_shared<JournalHook>(journal::client()));
  platform::testing::FdCapture err(2);
  logger.log(structlog::Level::Error, "lost");
  logger.log(structlog::Level::Info, "lost too");
  EXPECT_EQ(err.finish(),
            "Failed to fire hook: journal socket /run/systemd/journal/socket: No such file or "
            "directory\n"
            "Failed to fire hook: journal socket /run/systemd/journal/socket: No such file or "
            "directory\n");
}

// The asynchronous form: the send fails on the writer thread, which reports it in the same line.
TEST_F(NoJournal, AsyncHookFailureIsReportedByTheWriterThread) {
  structlog::Logger logger(structlog::Settings{.output = structlog::discardOutput()});
  auto hook = asyncJournalHook(journal::client());
  logger.addHook(hook);
  platform::testing::FdCapture err(2);
  logger.log(structlog::Level::Error, "lost");
  ASSERT_FALSE(hook->flush());
  EXPECT_EQ(err.finish(),
            "Failed to fire hook: journal socket /run/systemd/journal/socket: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace platform::journal
