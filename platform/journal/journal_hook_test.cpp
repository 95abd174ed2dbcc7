#include <fcntl.h>
#include <gtest/gtest.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/journal/testing/fake_journald.h>
#include <panel-platform/journal/testing/native_decoder.h>
#include <panel-platform/structlog/structlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform::journal {
namespace {

using structlog::Level;
using testing::decode;
using testing::Field;

using testing::FakeJournald;

// The fake journald's next payload, or "" (and a failure) when none arrives in time.
std::string receive(const FakeJournald& journald, int timeoutMs = 5000) {
  std::optional<testing::Datagram> d = journald.receive(timeoutMs);
  if (!d) {
    ADD_FAILURE() << "no datagram arrived";
    return "";
  }
  return d->payload;
}

TEST(JournalHook, FiresForEveryLevelButTrace) {
  Client client("/nonexistent/socket");
  const JournalHook hook(client);
  EXPECT_EQ(hook.levels(), (std::vector<Level>{Level::Panic, Level::Fatal, Level::Error,
                                               Level::Warning, Level::Info, Level::Debug}));
}

// Through a real logger: each level arrives with its priority, the message and the fields; a
// trace entry fires nothing.
TEST(JournalHook, LoggerEntriesArriveWithTheirPriority) {
  FakeJournald journald;
  Client client(journald.path(), journald.dir());
  ASSERT_FALSE(client.start());
  int exits = 0;
  structlog::Logger logger(structlog::Settings{.output = structlog::discardOutput(),
                                               .level = Level::Trace,
                                               .exitFunc = [&](int) { ++exits; }});
  logger.addHook(std::make_shared<JournalHook>(client));

  struct Case {
    Level level;
    std::string priority;
  };
  const std::vector<Case> cases = {{Level::Panic, "0"},   {Level::Fatal, "2"}, {Level::Error, "3"},
                                   {Level::Warning, "4"}, {Level::Info, "6"},  {Level::Debug, "7"}};
  for (const Case& c : cases) {
    const std::string message = "at " + std::string(structlog::levelName(c.level));
    try {
      logger.log(c.level, message, {{"request.id", "42"}, {"detail", "two\nlines"}});
    } catch (const structlog::Panic&) {
      EXPECT_EQ(c.level, Level::Panic);
    }
    const auto decoded = decode(receive(journald));
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.entries.size(), 1u);
    const std::vector<Field> expected = {{"PRIORITY", c.priority, false},
                                         {"MESSAGE", message, false},
                                         {"REQUEST_ID", "42", false},
                                         {"DETAIL", "two\nlines", true}};
    EXPECT_EQ(decoded.entries[0], expected) << message;
  }
  EXPECT_EQ(exits, 1);

  logger.log(Level::Trace, "not forwarded");
  EXPECT_FALSE(journald.pending(50));
}

TEST(JournalHook, FireReturnsTheSendError) {
  Client client("/nonexistent/socket");  // never started: the first send makes the socket
  JournalHook hook(client);
  structlog::Entry entry;
  entry.level = Level::Warning;
  entry.message = "lost";
  EXPECT_EQ(hook.fire(entry), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(client.started());
}

// A value whose fmt::formatter throws, whatever it throws, is an error of the fire, never an
// exception out of it (fire is noexcept: one would end the process).
struct ThrowsAnything {
  int what;
};
}  // namespace
}  // namespace platform::journal

template <>
struct fmt::formatter<platform::journal::ThrowsAnything> : fmt::formatter<int> {
  template <class Context>
  auto format(const platform::journal::ThrowsAnything& v, Context& ctx) const
      -> decltype(ctx.out()) {
    if (v.what == 0) throw 42;
    throw std::runtime_error("formatter");
    return ctx.out();
  }
};

namespace platform::journal {
namespace {

TEST(JournalHook, AValueThatThrowsFailsTheFire) {
  Client client("/nonexistent/socket");
  JournalHook hook(client);
  for (int what : {0, 1}) {
    const ThrowsAnything value{what};
    const structlog::Field fields[] = {{"t", value}};
    structlog::Entry entry;
    entry.message = "x";
    entry.fields = fields;
    EXPECT_EQ(hook.fire(entry), std::errc::invalid_argument) << what;
  }
}

// The logger reports a failing hook on standard error and still writes the entry.
TEST(JournalHook, FailureIsReportedByTheLogger) {
  Client client("/nonexistent/socket");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  structlog::Logger logger(structlog::Settings{.output = structlog::fdOutput(fds[1])});
  logger.addHook(std::make_shared<JournalHook>(client));
  platform::testing::FdCapture err(2);
  logger.log(Level::Warning, "disk full");
  const std::string reported = err.finish();
  ::close(fds[1]);
  std::string line(4096, '\0');
  const ssize_t n = ::read(fds[0], line.data(), line.size());
  ::close(fds[0]);
  line.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  EXPECT_EQ(reported,
            "Failed to fire hook: journal socket /nonexistent/socket: No such file or directory\n");
  EXPECT_NE(line.find("level=warning msg=\"disk full\""), std::string::npos) << line;
}

// An entry that carries its caller arrives with CODE_FILE, CODE_LINE and CODE_FUNC from it, right
// after MESSAGE; the entry's own fields of those names are moved aside, as PRIORITY and MESSAGE
// always are.
TEST(JournalHook, SendsTheCallerAndKeepsItsOwnFieldsUnique) {
  FakeJournald journald;
  ASSERT_EQ(journald.error(), "");
  Client client(journald.path(), journald.dir());
  ASSERT_FALSE(client.start());
  JournalHook hook(client);
  structlog::Entry entry;
  entry.level = Level::Info;
  entry.message = "with caller";
  const std::vector<structlog::Field> fields = {
      {"priority", "0"}, {"code_file", "forged.cpp"}, {"message", "forged"}};
  entry.fields = fields;
  entry.caller = base::SourceLocation::current();
  ASSERT_FALSE(hook.fire(entry));
  const auto decoded = decode(receive(journald));
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.entries.size(), 1u);
  const std::vector<Field> expected = {{"PRIORITY", "6", false},
                                       {"MESSAGE", "with caller", false},
                                       {"CODE_FILE", entry.caller->file_name(), false},
                                       {"CODE_LINE", std::to_string(entry.caller->line()), false},
                                       {"CODE_FUNC", entry.caller->function_name(), false},
                                       {"FIELD_PRIORITY", "0", false},
                                       {"FIELD_CODE_FILE", "forged.cpp", false},
                                       {"FIELD_MESSAGE", "forged", false}};
  EXPECT_EQ(decoded.entries[0], expected);

  // Without a caller, a field named code_file is the entry's CODE_FILE.
  entry.caller.reset();
  ASSERT_FALSE(hook.fire(entry));
  const auto plain = decode(receive(journald));
  ASSERT_EQ(plain.entries.size(), 1u);
  EXPECT_EQ(plain.entries[0].at(3), (Field{"CODE_FILE", "forged.cpp", false}));
}

// Typed values go as the texts the formatters write; an error code of the generic or the system
// category also adds ERRNO (as sd_journal_perror does), one of another category does not.
TEST(JournalHook, TypedValuesGoAsTheirTextAndErrnoCodesAddErrno) {
  FakeJournald journald;
  ASSERT_EQ(journald.error(), "");
  Client client(journald.path(), journald.dir());
  ASSERT_FALSE(client.start());
  JournalHook hook(client);
  using namespace std::chrono_literals;
  const std::error_code generic = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::error_code system(EACCES, std::system_category());
  const std::error_code other = make_error_code(Errc::NotReading);
  const std::vector<structlog::Field> fields = {
      {"port", 8080},   {"ratio", 0.1},   {"big", UINT64_MAX}, {"ok", false},
      {"took", 1500ms}, {"gen", generic}, {"sys", system},     {"mine", other}};
  structlog::Entry entry;
  entry.level = Level::Error;
  entry.message = "typed";
  entry.fields = fields;
  ASSERT_FALSE(hook.fire(entry));
  const auto decoded = decode(receive(journald));
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.entries.size(), 1u);
  const std::vector<Field> expected = {{"PRIORITY", "3", false},
                                       {"MESSAGE", "typed", false},
                                       {"PORT", "8080", false},
                                       {"RATIO", "0.1", false},
                                       {"BIG", "18446744073709551615", false},
                                       {"OK", "false", false},
                                       {"TOOK", "1500ms", false},
                                       {"GEN", generic.message(), false},
                                       {"ERRNO", std::to_string(ENOENT), false},
                                       {"SYS", system.message(), false},
                                       {"ERRNO", std::to_string(EACCES), false},
                                       {"MINE", other.message(), false}};
  EXPECT_EQ(decoded.entries[0], expected);
  // The same text the text formatter writes for each value.
  for (const structlog::Field& f : fields) {
    const auto line = [&] {
      std::string out;
      structlog::Entry e;
      e.fields = structlog::Fields(std::span<const structlog::Field>(&f, 1));
      EXPECT_FALSE(structlog::textFormatter({.disableQuote = true})->format(e, {}, out));
      return out;
    }();
    EXPECT_NE(line.find(" " + std::string(f.name) + "=" + f.value.text() + "\n"), std::string::npos)
        << line;
  }
}

// Sends from destructors that run after the sending thread's own per-thread state is gone: a
// thread_local destructor at thread exit and a static destructor at exit(), each after the hook
// has fired on that thread (so that its per-thread buffers exist and are then destroyed). In a
// child process, whose exit runs the static destructors; under AddressSanitizer a use of the
// destroyed buffers ends it with a report and a failing status.
struct LateSender {
  JournalHook* hook = nullptr;
  const char* message = nullptr;
  ~LateSender() {
    if (hook == nullptr) return;
    structlog::Entry entry;
    entry.level = Level::Warning;
    entry.message = message;
    const std::vector<structlog::Field> fields = {{"when", message}};
    entry.fields = fields;
    if (hook->fire(entry)) ::_exit(3);
  }
};

TEST(JournalHook, SendsFromThreadLocalAndStaticDestructors) {
  FakeJournald journald;
  ASSERT_EQ(journald.error(), "");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Never destroyed: they must outlive every destructor below.
    auto* client = new Client(journald.path(), journald.dir());
    if (client->start()) ::_exit(2);
    auto* hook = new JournalHook(*client);
    structlog::Entry first;
    first.message = "first";
    std::thread([hook] {
      // Built before the hook's first send on this thread, so destroyed after its buffers.
      thread_local LateSender atThreadExit;
      atThreadExit.hook = hook;
      atThreadExit.message = "thread exit";
      structlog::Entry entry;
      entry.message = "on the thread";
      if (hook->fire(entry)) ::_exit(4);
    }).join();
    if (hook->fire(first)) ::_exit(5);
    static LateSender atExit;
    atExit.hook = hook;
    atExit.message = "process exit";
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> messages;
  while (journald.pending(0)) {
    const auto decoded = decode(receive(journald));
    ASSERT_EQ(decoded.entries.size(), 1u);
    messages.push_back(decoded.entries[0].at(1).value);
  }
  EXPECT_EQ(messages,
            (std::vector<std::string>{"on the thread", "thread exit", "first", "process exit"}));
}

}  // namespace
}  // namespace platform::journal
