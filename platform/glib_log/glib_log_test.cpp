// GLib's messages through the default structured logger: real GLib calls (g_warning, g_log,
// g_log_structured_array) into the installed writer, read back from the logger's output and from
// a hook. The journal is covered by glib_log_journald_test.sh.
#define G_LOG_DOMAIN "GlibLogTest"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <panel-platform/glib_log/glib_log.h>
#include <panel-platform/glib_log/glib_log_internal.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::glib_log {
namespace {

using internal::writer;
using structlog::Level;
using structlog::testing::MemoryOutput;
using structlog::testing::RecordedEntry;

// Set where this binary runs itself to check start() in a process where it has not run yet.
constexpr const char* kFreshProcess = "GLIB_LOG_TEST_FRESH";

bool freshProcess() {
  return std::getenv(kFreshProcess) != nullptr;
}

// Every entry the default logger writes, while recording, with the kind of each field's value.
class RecordingHook : public structlog::Hook {
 public:
  struct Recorded {
    RecordedEntry entry;
    std::vector<structlog::Value::Kind> kinds;
  };
  std::vector<Level> levels() const override {
    return {Level::Panic, Level::Fatal, Level::Error, Level::Warning,
            Level::Info,  Level::Debug, Level::Trace};
  }
  std::error_code fire(const structlog::Entry& entry) noexcept override {
    try {
      Recorded r{RecordedEntry::of(entry), {}};
      for (const structlog::Field& f : entry.fields) r.kinds.push_back(f.value.kind());
      const std::lock_guard<std::mutex> lock(mu_);
      entries_.push_back(std::move(r));
    } catch (...) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
  }
  std::vector<Recorded> take() {
    const std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Recorded> entries_;
};

RecordingHook* recorder = nullptr;

// Installs the writer and the recording hook once for the whole binary (the writer is GLib's for
// the process, and a logger's hooks cannot be taken away).
class Installed : public ::testing::Environment {
 public:
  void SetUp() override {
    if (freshProcess()) return;
    ASSERT_FALSE(start());
    auto hook = std::make_shared<RecordingHook>();
    recorder = hook.get();
    structlog::defaultLogger().addHook(hook);
  }
};
const auto* const installed = ::testing::AddGlobalTestEnvironment(new Installed);

// The line without its time pair, which the tests cannot know (checked for its form only).
std::string withoutTime(const std::string& line) {
  static const std::regex stamp(R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))re");
  constexpr std::string_view kStart = "time=\"";
  const std::size_t end = line.find("\" ", kStart.size());
  if (line.rfind(kStart, 0) != 0 || end == std::string::npos ||
      !std::regex_match(line.substr(kStart.size(), end - kStart.size()), stamp)) {
    return "no time pair: " + line.substr(0, 200);
  }
  return line.substr(end + 2);
}

// The default logger writes to memory at level trace, with nothing recorded yet and
// G_MESSAGES_DEBUG unset; all put back afterwards.
class GlibLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (freshProcess()) GTEST_SKIP() << "only the fresh-process case runs here";
    ASSERT_NE(recorder, nullptr);
    structlog::defaultLogger().setOutput(out_);
    structlog::defaultLogger().setLevel(Level::Trace);
    recorder->take();
    unsetenv("G_MESSAGES_DEBUG");
  }
  void TearDown() override {
    if (freshProcess()) return;
    structlog::defaultLogger().setOutput(nullptr);
    structlog::defaultLogger().setLevel(Level::Info);
    unsetenv("G_MESSAGES_DEBUG");
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    for (const std::string& line : out_->lines()) result.push_back(withoutTime(line));
    return result;
  }

  std::shared_ptr<MemoryOutput> out_ = std::make_shared<MemoryOutput>();
};

TEST(GlibLogLevels, EachGLibLevelMapsToOneOfOurs) {
  struct Case {
    unsigned flags;
    Level want;
  } cases[] = {
      {G_LOG_LEVEL_ERROR, Level::Error},
      {G_LOG_LEVEL_CRITICAL, Level::Error},
      {G_LOG_LEVEL_WARNING, Level::Warning},
      {G_LOG_LEVEL_MESSAGE, Level::Info},
      {G_LOG_LEVEL_INFO, Level::Info},
      {G_LOG_LEVEL_DEBUG, Level::Debug},
      // The flags do not change the level; GLib ends the process itself where they say so.
      {G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL, Level::Error},
      {G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL, Level::Warning},
      {G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_RECURSION, Level::Error},
      // Several levels: the most severe.
      {G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_WARNING, Level::Warning},
      // None of GLib's levels: a level of the program's own, or nothing.
      {1u << G_LOG_LEVEL_USER_SHIFT, Level::Info},
      {0, Level::Info},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(levelOf(c.flags), c.want) << "flags " << c.flags;
  }
}

// Each level as GLib's structured interface sends it: the entry's level and the line's.
TEST_F(GlibLog, EachLevelArrivesAtItsLevel) {
  setenv("G_MESSAGES_DEBUG", "all", 1);
  struct Case {
    GLogLevelFlags flags;
    Level level;
    const char* line;
  } cases[] = {
      {G_LOG_LEVEL_CRITICAL, Level::Error, R"(level=error msg=m glib_domain=Gtk)"},
      {G_LOG_LEVEL_WARNING, Level::Warning, R"(level=warning msg=m glib_domain=Gtk)"},
      {G_LOG_LEVEL_MESSAGE, Level::Info, R"(level=info msg=m glib_domain=Gtk)"},
      {G_LOG_LEVEL_INFO, Level::Info, R"(level=info msg=m glib_domain=Gtk)"},
      {G_LOG_LEVEL_DEBUG, Level::Debug, R"(level=debug msg=m glib_domain=Gtk)"},
  };
  for (const Case& c : cases) {
    const GLogField fields[] = {{"MESSAGE", "m", -1}, {"GLIB_DOMAIN", "Gtk", -1}};
    g_log_structured_array(c.flags, fields, 2);
    const auto entries = recorder->take();
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].entry.level, c.level) << c.line;
  }
  std::vector<std::string> want;
  for (const Case& c : cases) want.push_back(std::string(c.line) + "\n");
  EXPECT_EQ(lines(), want);
}

// GLib ends the process after an ERROR message; the line is out before it does, at level error.
TEST_F(GlibLog, ErrorIsWrittenBeforeGLibEndsTheProcess) {
  const testing::RunResult r = testing::runInChild([] {
    structlog::defaultLogger().setOutput(nullptr);  // standard error, the harness's pipe
    g_error("cannot go on: %d", 42);
    return 0;
  });
  // G_BREAKPOINT's SIGTRAP where GLib sees no debugger, else SIGABRT.
  EXPECT_TRUE(r.termSignal == SIGTRAP || r.termSignal == SIGABRT)
      << "GLib did not end the process: signal " << r.termSignal << ", status " << r.exitCode;
  const auto stderrLines = testing::splitLines(r.stderrText);
  ASSERT_FALSE(stderrLines.empty());
  EXPECT_EQ(withoutTime(stderrLines[0]),
            R"(level=error msg="cannot go on: 42" glib_domain=GlibLogTest)");
}

// Standard error's output, each line a moment late: an asynchronous queue in front of it is still
// full when the program ends, unless someone waits for it.
class SlowStderr : public structlog::Output {
 public:
  std::error_code write(std::string_view line) noexcept override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return inner_->write(line);
  }

 private:
  std::shared_ptr<structlog::Output> inner_ = structlog::stderrOutput();
};

// With the default logger's output asynchronous, GLib's ending of the process (SIGTRAP or abort
// once the writer returns, no exit handlers) finds every entry queued before the message, and the
// message itself, written: the writer flushes the logger first. For an ERROR, and for a message
// that the program made fatal.
TEST_F(GlibLog, AFatalMessageFlushesAnAsynchronousOutputFirst) {
  struct Case {
    const char* name;
    void (*end)();
    const char* last;  // the last line, without its time pair
  };
  const Case cases[] = {
      {"g_error", [] { g_error("cannot go on"); },
       R"(level=error msg="cannot go on" glib_domain=GlibLogTest)"},
      {"fatal critical",
       [] {
         g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL));
         g_critical("made fatal");
       },
       R"(level=error msg="made fatal" glib_domain=GlibLogTest)"},
  };
  constexpr int kBefore = 500;
  for (const Case& c : cases) {
    const testing::RunResult r = testing::runInChild([&] {
      structlog::Logger& logger = structlog::defaultLogger();
      logger.setOutput(structlog::asyncOutput(std::make_shared<SlowStderr>(), {.capacity = 1024}));
      for (int i = 0; i < kBefore; ++i) logger.info("before {}", i);
      c.end();
      return 0;
    });
    EXPECT_TRUE(r.termSignal == SIGTRAP || r.termSignal == SIGABRT)
        << c.name << ": signal " << r.termSignal << ", status " << r.exitCode;
    const auto got = testing::splitLines(r.stderrText);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kBefore) + 1) << c.name;
    EXPECT_EQ(withoutTime(got[0]), "level=info msg=\"before 0\"") << c.name;
    EXPECT_EQ(withoutTime(got[kBefore - 1]),
              "level=info msg=\"before " + std::to_string(kBefore - 1) + "\"")
        << c.name;
    EXPECT_EQ(withoutTime(got[kBefore]), c.last) << c.name;
  }
}

// The g_warning family in this file's domain, and GLib's rule for debug and info messages.
TEST_F(GlibLog, MacrosAndGLibsDropRule) {
  g_warning("a warning %d", 1);
  g_message("a message");
  g_info("an info message");  // dropped: G_MESSAGES_DEBUG is unset
  g_debug("a debug message");
  setenv("G_MESSAGES_DEBUG", "GlibLogTest", 1);
  g_info("now an info message");
  g_debug("now a debug message");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "level=warning msg=\"a warning 1\" glib_domain=GlibLogTest\n",
                         "level=info msg=\"a message\" glib_domain=GlibLogTest\n",
                         "level=info msg=\"now an info message\" glib_domain=GlibLogTest\n",
                         "level=debug msg=\"now a debug message\" glib_domain=GlibLogTest\n",
                     }));
}

TEST_F(GlibLog, DebugAndInfoKeptOnlyWhereGMessagesDebugNamesTheirDomain) {
  struct Case {
    const char* env;  // G_MESSAGES_DEBUG, or null for unset
    GLogLevelFlags level;
    const char* domain;  // or null for none
    bool kept;
  } cases[] = {
      {nullptr, G_LOG_LEVEL_DEBUG, "Gtk", false},  {nullptr, G_LOG_LEVEL_INFO, "Gtk", false},
      {nullptr, G_LOG_LEVEL_MESSAGE, "Gtk", true}, {nullptr, G_LOG_LEVEL_WARNING, nullptr, true},
      {"Gtk", G_LOG_LEVEL_DEBUG, "Gtk", true},     {"Gtk", G_LOG_LEVEL_INFO, "Gtk", true},
      {"Gdk Gtk", G_LOG_LEVEL_DEBUG, "Gtk", true}, {"Gtk", G_LOG_LEVEL_DEBUG, "Gio", false},
      {"Gtk", G_LOG_LEVEL_DEBUG, nullptr, false},  {"all", G_LOG_LEVEL_DEBUG, "Gio", true},
      {"all", G_LOG_LEVEL_DEBUG, nullptr, true},
  };
  for (const Case& c : cases) {
    if (c.env != nullptr) {
      setenv("G_MESSAGES_DEBUG", c.env, 1);
    } else {
      unsetenv("G_MESSAGES_DEBUG");
    }
    g_log(c.domain, c.level, "x");
    EXPECT_EQ(recorder->take().size(), c.kept ? 1u : 0u)
        << "G_MESSAGES_DEBUG=" << (c.env ? c.env : "(unset)") << " level " << c.level << " domain "
        << (c.domain ? c.domain : "(none)");
  }
}

// A debug message GLib keeps still needs the logger's level.
TEST_F(GlibLog, TheLoggersLevelStillApplies) {
  setenv("G_MESSAGES_DEBUG", "all", 1);
  structlog::defaultLogger().setLevel(Level::Info);
  g_debug("not at info");
  g_message("at info");
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"level=info msg=\"at info\" glib_domain=GlibLogTest\n"}));
}

// The line exactly as it reaches a pipe, with GLib's CODE_ fields and a field of the caller's.
TEST_F(GlibLog, TextLineOnAPipe) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  structlog::defaultLogger().setOutput(structlog::fdOutput(p[1]));
  g_warning("Theme parsing error: gtk.css:%d", 7);
  g_log_structured("Gtk", G_LOG_LEVEL_CRITICAL, "CODE_FILE", "../gtk/gtkwidget.c", "CODE_LINE",
                   "4242", "CODE_FUNC", "gtk_widget_show", "GTK_WIDGET", "GtkButton", "MESSAGE",
                   "%s: assertion '%s' failed", "gtk_widget_show", "GTK_IS_WIDGET (widget)");
  structlog::defaultLogger().setOutput(out_);
  close(p[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(p[0]);
  const auto got = testing::splitLines(text);
  ASSERT_EQ(got.size(), 2u) << text;
  EXPECT_EQ(withoutTime(got[0]),
            R"(level=warning msg="Theme parsing error: gtk.css:7" glib_domain=GlibLogTest)");
  EXPECT_EQ(withoutTime(got[1]),
            R"(level=error msg="gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed" )"
            R"(code_file=../gtk/gtkwidget.c code_func=gtk_widget_show code_line=4242 )"
            R"(glib_domain=Gtk gtk_widget=GtkButton)");
}

// Fields as GLib allows them and as a careless caller gives them: the entry's message and fields.
TEST_F(GlibLog, OddFields) {
  static const char kNotTerminated[] = {'h', 'e', 'l', 'l', 'o', '!', '!'};
  static const char kEmbeddedNul[] = {'a', '\0', 'b'};
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::vector<GLogField> fields;
    std::string message;
    Pairs want;
  } cases[] = {
      {"lengths given, no NUL after them",
       {{"MESSAGE", kNotTerminated, 5}, {"GLIB_DOMAIN", "GtkXYZ", 3}},
       "hello",
       {{"glib_domain", "Gtk"}}},
      {"a NUL inside a value of given length",
       {{"MESSAGE", kEmbeddedNul, 3}},
       std::string("a\0b", 3),
       {}},
      {"no MESSAGE", {{"GLIB_DOMAIN", "Gtk", -1}}, "", {{"glib_domain", "Gtk"}}},
      {"null values are absent",
       {{"MESSAGE", nullptr, -1}, {"GLIB_DOMAIN", nullptr, 3}, {"OTHER", nullptr, -1}},
       "",
       {}},
      {"a null key is skipped", {{nullptr, "x", -1}, {"MESSAGE", "m", -1}}, "m", {}},
      {"a length below -1 is absent",
       {{"MESSAGE", "m", -7}, {"MESSAGE", "second", -1}},
       "second",
       {}},
      {"the first of repeated fields counts",
       {{"MESSAGE", "one", -1},
        {"MESSAGE", "two", -1},
        {"GLIB_DOMAIN", "A", -1},
        {"GLIB_DOMAIN", "B", -1}},
       "one",
       {{"glib_domain", "A"}}},
      {"invalid UTF-8 kept as bytes", {{"MESSAGE", "\xff\xfe", 2}}, "\xff\xfe", {}},
      {"PRIORITY and GLIB_OLD_LOG_API are not fields; others are, in lower case",
       {{"MESSAGE", "m", -1},
        {"PRIORITY", "4", -1},
        {"GLIB_OLD_LOG_API", "1", -1},
        {"MESSAGE_ID", "abc", -1},
        {"Mixed_Case9", "v", 1}},
       "m",
       {{"message_id", "abc"}, {"mixed_case9", "v"}}},
      {"CODE_ fields in a fixed order; a CODE_LINE that is no number stays a text",
       {{"CODE_FUNC", "f", -1},
        {"CODE_LINE", "12a", -1},
        {"CODE_FILE", "x.c", -1},
        {"MESSAGE", "m", -1}},
       "m",
       {{"code_file", "x.c"}, {"code_line", "12a"}, {"code_func", "f"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writer(G_LOG_LEVEL_WARNING, c.fields.data(), c.fields.size(), nullptr),
              G_LOG_WRITER_HANDLED)
        << c.what;
    const auto entries = recorder->take();
    ASSERT_EQ(entries.size(), 1u) << c.what;
    EXPECT_EQ(entries[0].entry.message, c.message) << c.what;
    EXPECT_EQ(entries[0].entry.fields, c.want) << c.what;
  }
  // Through GLib too (which passes the fields on as they are), and the line's escapes.
  const GLogField fields[] = {{"MESSAGE", "bad \xff utf-8\n", -1}, {"GLIB_DOMAIN", "Gtk", 3}};
  g_log_structured_array(G_LOG_LEVEL_WARNING, fields, 2);
  EXPECT_EQ(recorder->take().size(), 1u);
  EXPECT_EQ(lines().back(), "level=warning msg=\"bad \\xff utf-8\\n\" glib_domain=Gtk\n");
}

TEST_F(GlibLog, CodeLineIsAnIntegerWhereItIsANumber) {
  const GLogField fields[] = {{"MESSAGE", "m", -1}, {"CODE_LINE", "4242", -1}};
  EXPECT_EQ(writer(G_LOG_LEVEL_MESSAGE, fields, 2, nullptr), G_LOG_WRITER_HANDLED);
  const auto entries = recorder->take();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].kinds.size(), 1u);
  EXPECT_EQ(entries[0].kinds[0], structlog::Value::Kind::Uint);
  EXPECT_EQ(entries[0].entry.fields,
            (std::vector<std::pair<std::string, std::string>>{{"code_line", "4242"}}));
}

TEST_F(GlibLog, NoFieldsAtAll) {
  EXPECT_EQ(writer(G_LOG_LEVEL_WARNING, nullptr, 3, nullptr), G_LOG_WRITER_HANDLED);
  EXPECT_EQ(lines(), std::vector<std::string>{"level=warning\n"});
}

// A message of 16 MiB, not NUL-terminated, arrives whole and uncut.
TEST_F(GlibLog, HugeMessage) {
  std::string big(std::size_t{16} << 20, 'x');
  big.back() = 'y';
  const GLogField fields[] = {{"MESSAGE", big.data(), static_cast<gssize>(big.size() - 1)},
                              {"GLIB_DOMAIN", "Gtk", -1}};
  g_log_structured_array(G_LOG_LEVEL_WARNING, fields, 2);
  const auto entries = recorder->take();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry.message.size(), big.size() - 1);
  EXPECT_EQ(entries[0].entry.message.find('y'), std::string::npos);
  const auto got = out_->lines();
  ASSERT_EQ(got.size(), 1u);
  // Compared without printing 16 MiB where it differs.
  EXPECT_TRUE(withoutTime(got[0]) ==
              "level=warning msg=" + big.substr(0, big.size() - 1) + " glib_domain=Gtk\n");
}

// A hook that logs through GLib itself, and one that calls the writer again: GLib sends the
// nested message to its fallback writer and the writer is not entered twice; the direct call
// writes nothing and says so. In a child process: the hooks stay on the logger for good.
TEST_F(GlibLog, RecursionEnds) {
  const testing::RunResult r = testing::runInChild([] {
    struct Nested : structlog::Hook {
      std::vector<Level> levels() const override { return {Level::Warning}; }
      std::error_code fire(const structlog::Entry&) noexcept override {
        ++calls;
        const GLogField fields[] = {{"MESSAGE", "nested", -1}};
        g_log_structured_array(G_LOG_LEVEL_WARNING, fields, 1);
        direct = writer(G_LOG_LEVEL_WARNING, fields, 1, nullptr);
        return {};
      }
      int calls = 0;
      GLogWriterOutput direct = G_LOG_WRITER_HANDLED;
    };
    auto hook = std::make_shared<Nested>();
    structlog::defaultLogger().addHook(hook);
    structlog::defaultLogger().setOutput(nullptr);
    g_log_structured("Outer", G_LOG_LEVEL_WARNING, "MESSAGE", "outer");
    if (hook->calls != 1) return 10 + hook->calls;
    if (hook->direct != G_LOG_WRITER_UNHANDLED) return 3;
    // And the writer works again afterwards.
    g_log_structured("Outer", G_LOG_LEVEL_WARNING, "MESSAGE", "after");
    return hook->calls == 2 ? 0 : 4;
  });
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  std::vector<std::string> ours;
  for (const std::string& line : testing::splitLines(r.stderrText)) {
    // GLib's fallback writer ends its text with no line feed: ours may follow it on the line.
    const std::size_t at = line.find("time=");
    if (at != std::string::npos) ours.push_back(withoutTime(line.substr(at)));
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"level=warning msg=outer glib_domain=Outer",
                                            "level=warning msg=after glib_domain=Outer"}))
      << r.stderrText;
  EXPECT_NE(r.stderrText.find("nested"), std::string::npos) << "GLib's fallback wrote nothing";
}

// Threads logging at once through GLib: every message is one whole line.
TEST_F(GlibLog, ManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go] {
      go.arrive_and_wait();
      for (int i = 0; i < kMessages; ++i) g_warning("thread %d message %d", t, i);
    });
  }
  for (std::thread& t : threads) t.join();
  const auto got = lines();
  ASSERT_EQ(got.size(), std::size_t{kThreads} * kMessages);
  std::vector<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kMessages; ++i) {
      want.push_back("level=warning msg=\"thread " + std::to_string(t) + " message " +
                     std::to_string(i) + "\" glib_domain=GlibLogTest\n");
    }
  }
  auto sorted = got;
  std::sort(sorted.begin(), sorted.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(sorted, want);
  EXPECT_EQ(recorder->take().size(), std::size_t{kThreads} * kMessages);
}

// In a process of its own where nothing has installed the writer: threads that call start() at
// once install it once (a second g_log_set_writer_func would end the process), later calls do
// nothing, and messages from before start() went to GLib's own writer.
TEST(GlibLogStart, ThreadsStartingAtOnceInstallOnce) {
  if (!freshProcess()) {
    const testing::RunResult r =
        testing::runProcess({"/proc/self/exe", "--gtest_filter=GlibLogStart.*"},
                            testing::StderrMode::Pipe, {std::string(kFreshProcess) + "=1"});
    EXPECT_EQ(r.exitCode, 0) << r.stderrText;
    const auto got = testing::splitLines(r.stderrText);
    std::vector<std::string> ours;
    for (const std::string& line : got) {
      if (line.rfind("time=", 0) == 0) ours.push_back(withoutTime(line));
    }
    EXPECT_EQ(
        ours,
        (std::vector<std::string>{"level=warning msg=\"after start\" glib_domain=GlibLogTest"}))
        << r.stderrText;
    EXPECT_NE(r.stderrText.find("before start"), std::string::npos)
        << "GLib's own writer got nothing before start()";
    return;
  }
  EXPECT_FALSE(started());
  g_warning("before start");
  constexpr int kThreads = 8;
  std::latch go(kThreads);
  std::vector<std::thread> threads;
  std::vector<std::error_code> results(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &go, &results] {
      go.arrive_and_wait();
      results[static_cast<std::size_t>(t)] = start();
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::error_code& ec : results) EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(started());
  EXPECT_FALSE(start());
  g_warning("after start");
}

}  // namespace
}  // namespace platform::glib_log
