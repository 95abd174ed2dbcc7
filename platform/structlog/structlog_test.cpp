#include "structlog/structlog.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "structlog/structlog_testing.h"
#include "test_support.h"

namespace platform::structlog {
namespace {

using platform::structlog::testing::MemoryOutput;
using platform::structlog::testing::RecordedEntry;
using platform::testing::FdCapture;
using platform::testing::Pty;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::regex kTimePair(R"re(^time="\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)" )re");

// The line without its time pair, which is checked for its form.
std::string withoutTime(const std::string& line) {
  std::smatch m;
  if (!std::regex_search(line, m, kTimePair)) {
    ADD_FAILURE() << "no time pair in " << line;
    return line;
  }
  return line.substr(static_cast<std::size_t>(m.length(0)));
}

std::vector<std::string> withoutTime(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(withoutTime(l));
  return out;
}

// The order hooks fired in, across hooks.
struct FireLog {
  std::mutex mu;
  std::vector<std::string> fired;
  std::vector<std::string> get() {
    std::lock_guard<std::mutex> lock(mu);
    return fired;
  }
};

class RecordingHook : public Hook {
 public:
  RecordingHook(std::string name, std::vector<Level> levels, FireLog& log,
                std::error_code result = {})
      : name_(std::move(name)), levels_(std::move(levels)), log_(log), result_(result) {}
  std::vector<Level> levels() const override { return levels_; }
  std::error_code fire(const Entry& entry) noexcept override {
    std::lock_guard<std::mutex> lock(log_.mu);
    log_.fired.push_back(name_ + ":" + std::string(entry.message));
    last_ = RecordedEntry::of(entry);
    return result_;
  }
  RecordedEntry last_;

 private:
  std::string name_;
  std::vector<Level> levels_;
  FireLog& log_;
  std::error_code result_;
};

const std::vector<Level> kAllLevels = {Level::Panic, Level::Fatal, Level::Error, Level::Warning,
                                       Level::Info,  Level::Debug, Level::Trace};

// Counts format calls on the way to the text formatter.
class CountingFormatter : public Formatter {
 public:
  std::error_code format(const Entry& entry, const Target& target, std::string& line) override {
    ++calls;
    return inner_->format(entry, target, line);
  }
  int calls = 0;

 private:
  std::shared_ptr<Formatter> inner_ = textFormatter();
};

class FailingFormatter : public Formatter {
 public:
  std::error_code format(const Entry&, const Target&, std::string& line) override {
    line = "half a line";
    return std::make_error_code(std::errc::invalid_argument);
  }
};

struct LoggerFixture : ::testing::Test {
  std::shared_ptr<MemoryOutput> out = std::make_shared<MemoryOutput>();
  Logger logger{Settings{.output = out}};
};

TEST(StructlogLevels, NamesByNumber) {
  const char* names[] = {"panic", "fatal", "error", "warning", "info", "debug", "trace"};
  for (std::size_t i = 0; i < kLevelCount; ++i) {
    EXPECT_EQ(levelName(static_cast<Level>(i)), names[i]);
  }
  EXPECT_EQ(levelName(static_cast<Level>(7)), "unknown");
}

using StructlogLogger = LoggerFixture;

TEST_F(StructlogLogger, PrintlnWritesAtInfoWithOperandsJoinedBySpaces) {
  logger.Println("LINUX LOG()", "INIT()");
  logger.Println("n", 42, -7, 1.5, true, std::string("s"), static_cast<const char*>(nullptr));
  logger.Println();
  logger.Println("", "");
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=\"LINUX LOG() INIT()\"\n",
                          "level=info msg=\"n 42 -7 1.5 true s <nil>\"\n",  //
                          "level=info\n",                                   //
                          "level=info msg=\" \"\n"));
}

TEST_F(StructlogLogger, DropsEntriesAboveTheMinimumLevelBeforeAnythingElse) {
  auto formatter = std::make_shared<CountingFormatter>();
  FireLog fired;
  Logger log(Settings{.output = out, .formatter = formatter});
  log.addHook(std::make_shared<RecordingHook>("all", kAllLevels, fired));
  EXPECT_EQ(log.level(), Level::Info);

  log.log(Level::Debug, "d");
  log.log(Level::Trace, "t");
  EXPECT_EQ(formatter->calls, 0);
  EXPECT_THAT(fired.get(), IsEmpty());
  EXPECT_THAT(out->lines(), IsEmpty());

  log.setLevel(Level::Trace);
  log.log(Level::Debug, "d");
  log.log(Level::Trace, "t");
  EXPECT_EQ(formatter->calls, 2);
  EXPECT_THAT(fired.get(), ElementsAre("all:d", "all:t"));
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=debug msg=d\n", "level=trace msg=t\n"));

  log.setLevel(Level::Error);
  log.log(Level::Warning, "w");
  EXPECT_EQ(formatter->calls, 2);
}

TEST_F(StructlogLogger, HooksFireInTheOrderAddedOnlyForTheirLevels) {
  FireLog fired;
  logger.addHook(
      std::make_shared<RecordingHook>("a", std::vector{Level::Warning, Level::Info}, fired));
  logger.addHook(std::make_shared<RecordingHook>("b", std::vector{Level::Info}, fired));
  logger.addHook(
      std::make_shared<RecordingHook>("c", std::vector{Level::Error, Level::Debug}, fired));
  logger.log(Level::Info, "i");
  logger.log(Level::Warning, "w");
  logger.log(Level::Error, "e");
  logger.log(Level::Debug, "d");  // c names debug, but debug is dropped first
  EXPECT_THAT(fired.get(), ElementsAre("a:i", "b:i", "a:w", "c:e"));
  EXPECT_EQ(out->lines().size(), 3u);
}

TEST_F(StructlogLogger, HookSeesTheWholeEntry) {
  FireLog fired;
  auto hook = std::make_shared<RecordingHook>("h", std::vector{Level::Warning}, fired);
  logger.addHook(hook);
  const auto before = Clock::now();
  logger.log(Level::Warning, "disk nearly full", {{"disk", "/dev/sda"}});
  const auto after = Clock::now();
  EXPECT_EQ(hook->last_.level, Level::Warning);
  EXPECT_EQ(hook->last_.message, "disk nearly full");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(hook->last_.fields, (Pairs{{"disk", "/dev/sda"}}));
  EXPECT_LE(before, hook->last_.time);
  EXPECT_LE(hook->last_.time, after);
}

TEST_F(StructlogLogger, FieldsBelongToTheirEntryOnly) {
  logger.log(Level::Info, "first", {{"k", "v"}});
  logger.log(Level::Info, "second");
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=first k=v\n", "level=info msg=second\n"));
}

TEST_F(StructlogLogger, FailingHookStopsTheFiringIsReportedAndTheEntryIsStillWritten) {
  FireLog fired;
  logger.addHook(std::make_shared<RecordingHook>("a", std::vector{Level::Info}, fired));
  logger.addHook(std::make_shared<RecordingHook>(
      "bad", std::vector{Level::Info}, fired, std::make_error_code(std::errc::connection_refused)));
  logger.addHook(std::make_shared<RecordingHook>("c", std::vector{Level::Info}, fired));
  FdCapture err(2);
  logger.log(Level::Info, "one");
  logger.log(Level::Info, "two");
  EXPECT_EQ(err.finish(),
            "Failed to fire hook: Connection refused\nFailed to fire hook: Connection refused\n");
  EXPECT_THAT(fired.get(), ElementsAre("a:one", "bad:one", "a:two", "bad:two"));
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=one\n", "level=info msg=two\n"));
}

TEST(StructlogWriteFailure, IsReportedOnStandardErrorAndTheLoggerKeepsWorking) {
  struct Case {
    const char* what;
    std::string report;
    int (*make)();  // the descriptor to write to
  };
  const Case cases[] = {
      {"broken pipe", "Failed to write to log, Broken pipe\n",
       [] {
         int p[2];
         if (pipe(p) != 0) return -1;
         close(p[0]);  // no reader: the write raises SIGPIPE, which must not end the process
         return p[1];
       }},
      {"full device", "Failed to write to log, No space left on device\n",
       [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }},
  };
  for (const Case& c : cases) {
    const int fd = c.make();
    ASSERT_GE(fd, 0) << c.what;
    Logger logger(Settings{.output = fdOutput(fd)});
    FdCapture err(2);
    logger.log(Level::Info, "lost");
    EXPECT_EQ(err.finish(), c.report) << c.what;

    auto out = std::make_shared<MemoryOutput>();
    logger.setOutput(out);
    logger.log(Level::Info, "kept");
    EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=info msg=kept\n")) << c.what;
    close(fd);
  }
}

TEST(StructlogFormatFailure, IsReportedAndNothingIsWritten) {
  auto out = std::make_shared<MemoryOutput>();
  Logger logger(Settings{.output = out, .formatter = std::make_shared<FailingFormatter>()});
  FdCapture err(2);
  logger.log(Level::Info, "m");
  EXPECT_EQ(err.finish(), "Failed to format log entry, Invalid argument\n");
  EXPECT_THAT(out->lines(), IsEmpty());
}

TEST_F(StructlogLogger, PanicThrowsAfterTheLineIsWritten) {
  try {
    logger.log(Level::Panic, "unrecoverable");
    ADD_FAILURE() << "no Panic thrown";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "unrecoverable");
    EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=panic msg=unrecoverable\n"));
  }
  logger.log(Level::Info, "after");
  EXPECT_EQ(out->lines().size(), 2u);
}

TEST(StructlogFatal, CallsTheExitFunctionWithOneAfterWriting) {
  auto out = std::make_shared<MemoryOutput>();
  std::vector<int> codes;
  std::size_t linesAtExit = 0;
  Logger logger(Settings{.output = out, .exitFunc = [&](int code) {
                           codes.push_back(code);
                           linesAtExit = out->lines().size();
                         }});
  logger.log(Level::Fatal, "giving up");
  EXPECT_THAT(codes, ElementsAre(1));
  EXPECT_EQ(linesAtExit, 1u);
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=fatal msg=\"giving up\"\n"));

  // Fatal still ends the program when the minimum level hides its line.
  logger.setLevel(Level::Panic);
  logger.log(Level::Fatal, "hidden");
  EXPECT_THAT(codes, ElementsAre(1, 1));
  EXPECT_EQ(out->lines().size(), 1u);
}

TEST(StructlogFatalDeathTest, EndsTheProcessWithStatusOneByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Logger logger(Settings{.output = discardOutput()});
        logger.log(Level::Fatal, "bye");
      },
      ::testing::ExitedWithCode(1), "");
}

// A hook that writes through the logger it fires for, at a level it does not fire for.
class EchoHook : public Hook {
 public:
  explicit EchoHook(Logger& logger) : logger_(logger) {}
  std::vector<Level> levels() const override { return {Level::Info}; }
  std::error_code fire(const Entry& entry) noexcept override {
    logger_.log(Level::Warning, "echo of " + std::string(entry.message));
    return {};
  }

 private:
  Logger& logger_;
};

TEST_F(StructlogLogger, HookMayWriteThroughTheSameLogger) {
  logger.addHook(std::make_shared<EchoHook>(logger));
  logger.log(Level::Info, "outer", {{"k", "v"}});
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=warning msg=\"echo of outer\"\n", "level=info msg=outer k=v\n"));
}

TEST_F(StructlogLogger, SetOutputSendsLaterEntriesToTheNewOutput) {
  logger.log(Level::Info, "a");
  auto second = std::make_shared<MemoryOutput>();
  logger.setOutput(second);
  logger.log(Level::Info, "b");
  logger.setOutput(discardOutput());
  logger.log(Level::Info, "c");
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=info msg=a\n"));
  EXPECT_THAT(withoutTime(second->lines()), ElementsAre("level=info msg=b\n"));
}

// The caller pairs a plain line ends its pairs with for a call on `line` of this file.
std::string callerPairs(const char* function, int line) {
  return std::string(" func=") + function + " file=\"" + __FILE__ + ":" + std::to_string(line) +
         "\"";
}

TEST(StructlogCaller, WithReportCallerOnEachLineNamesTheCallersFileLineAndFunction) {
  auto out = std::make_shared<MemoryOutput>();
  Logger logger(Settings{.output = out, .reportCaller = true});
  FireLog fired;
  auto hook = std::make_shared<RecordingHook>("h", std::vector{Level::Warning}, fired);
  logger.addHook(hook);

  logger.log(Level::Info, "plain");
  const int logLine = __LINE__ - 1;
  logger.log(Level::Info, std::string("with fields"), {{"k", "v"}, {"file", "mine"}});
  const int fieldsLine = __LINE__ - 1;
  logger.Println("n", 42);
  const int printlnLine = __LINE__ - 1;
  logger.Println();
  const int emptyLine = __LINE__ - 1;
  logger.log(Level::Warning, "hooked");
  const int hookedLine = __LINE__ - 1;

  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=plain" + callerPairs("TestBody", logLine) + "\n",
                          "level=info msg=\"with fields\"" + callerPairs("TestBody", fieldsLine) +
                              " fields.file=mine k=v\n",
                          "level=info msg=\"n 42\"" + callerPairs("TestBody", printlnLine) + "\n",
                          "level=info" + callerPairs("TestBody", emptyLine) + "\n",
                          "level=warning msg=hooked" + callerPairs("TestBody", hookedLine) + "\n"));

  // The hook sees the same caller in the entry.
  ASSERT_TRUE(hook->last_.caller.has_value());
  EXPECT_STREQ(hook->last_.caller->file_name(), __FILE__);
  EXPECT_EQ(hook->last_.caller->line(), static_cast<std::uint_least32_t>(hookedLine));
  EXPECT_STREQ(hook->last_.caller->function_name(), "TestBody");
}

// A helper of the caller's own: the caller is the helper's call of log(), not the test's.
void logFromHelper(Logger& logger) {
  logger.log(Level::Info, "from a helper");
}
constexpr int kHelperLine = __LINE__ - 2;

TEST(StructlogCaller, IsThePlaceOfTheCallToLog) {
  auto out = std::make_shared<MemoryOutput>();
  Logger logger(Settings{.output = out, .reportCaller = true});
  logFromHelper(logger);
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=\"from a helper\"" +
                          callerPairs("logFromHelper", kHelperLine) + "\n"));
}

TEST(StructlogCaller, OffByDefaultAndSwitchedAtRunTime) {
  auto out = std::make_shared<MemoryOutput>();
  FireLog fired;
  auto hook = std::make_shared<RecordingHook>("h", std::vector{Level::Info}, fired);
  Logger logger(Settings{.output = out});
  logger.addHook(hook);

  logger.log(Level::Info, "off", {{"file", "f"}});
  EXPECT_FALSE(hook->last_.caller.has_value());
  logger.setReportCaller(true);
  EXPECT_TRUE(logger.reportCaller());
  logger.log(Level::Info, "on");
  const int onLine = __LINE__ - 1;
  EXPECT_TRUE(hook->last_.caller.has_value());
  logger.setReportCaller(false);
  EXPECT_FALSE(logger.reportCaller());
  logger.log(Level::Info, "off again");
  EXPECT_FALSE(hook->last_.caller.has_value());

  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=off file=f\n",  // no caller: "file" is the field's own
                          "level=info msg=on" + callerPairs("TestBody", onLine) + "\n",
                          "level=info msg=\"off again\"\n"));
}

TEST(StructlogOutputs, EachWritesWholeLinesWhereItSays) {
  const auto discard = discardOutput();
  EXPECT_EQ(discard->fd(), -1);
  EXPECT_FALSE(discard->write("anything\n"));

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const auto fdOut = fdOutput(p[1]);
  EXPECT_EQ(fdOut->fd(), p[1]);
  EXPECT_FALSE(fdOut->write("to the pipe\n"));
  close(p[1]);
  char buf[64];
  const ssize_t n = read(p[0], buf, sizeof buf);
  close(p[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "to the pipe\n");

  const auto err = stderrOutput();
  EXPECT_EQ(err->fd(), 2);
  FdCapture cap(2);
  EXPECT_FALSE(err->write("to standard error\n"));
  EXPECT_FALSE(fdOutput(2)->write("and by number\n"));
  EXPECT_EQ(cap.finish(), "to standard error\nand by number\n");
}

TEST(StructlogDefault, StartMakesTheDefaultLoggerWritingPlainLinesWithoutCallerToAPipe) {
  const auto before = Clock::now();
  start();
  Logger* first = &defaultLogger();
  start();  // again: the same logger, the same base time
  EXPECT_EQ(&defaultLogger(), first);
  const auto base = baseTime();
  EXPECT_LE(base, Clock::now());
  EXPECT_LE(base, before + std::chrono::seconds(1));
  start();
  EXPECT_EQ(baseTime(), base);

  FdCapture err(2);  // standard error is a pipe: plain lines
  defaultLogger().log(Level::Warning,
                      "Journal not available but user requests we log to it. Ignoring");
  defaultLogger().log(Level::Debug, "dropped");
  const auto lines = platform::testing::splitLines(err.finish());
  ASSERT_EQ(lines.size(), 1u);
  // Nothing after the message: the default logger reports no caller.
  EXPECT_EQ(withoutTime(lines[0]),
            "level=warning msg=\"Journal not available but user requests we log to it. Ignoring\"");
}

// Writes through the loggers from a static destructor, at exit(): by then the main thread's
// thread_local objects (its entry buffers and stamp cache among them) are destroyed, and every
// other static made after this one too.
struct LogsAtExit {
  ~LogsAtExit() {
    defaultLogger().log(Level::Warning, "default logger from a static destructor");
    Logger(Settings{.output = fdOutput(2)}).log(Level::Info, "new logger from a static destructor");
  }
};

TEST(StructlogExitDeathTest, StaticDestructorsWriteTheirLinesAfterTheThreadsBuffersAreGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static LogsAtExit late;  // destroyed at exit, after the thread-locals made below
        defaultLogger().log(Level::Info, "a message long enough to live on the heap, warm");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "level=info msg=\"a message long enough to live on the heap, warm\"\n"
      "time=\"[^\"]+\" level=warning msg=\"default logger from a static destructor\"\n"
      "time=\"[^\"]+\" level=info msg=\"new logger from a static destructor\"\n$");
}

// A logger made with the default settings while standard error is a pseudo-terminal.
TEST(StructlogTerminal, StandardErrorOnAPseudoTerminalGetsColouredLines) {
  start();
  Pty pty;
  const int saved = fcntl(2, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pty.slave, 2), 2);
  const auto elapsed = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - baseTime()).count();
  };
  const auto s0 = elapsed();
  {
    Logger logger(Settings{});
    logger.Println("LINUX LOG()", "INIT()");
    logger.log(Level::Warning, "Journal not available but user requests we log to it. Ignoring");
    logger.log(Level::Trace, "dropped");
  }
  const auto s1 = elapsed();
  dup2(saved, 2);
  close(saved);
  const std::string got = pty.drain();

  const auto expected = [](long long s) {
    char secs[32];
    std::snprintf(secs, sizeof secs, "[%04lld] ", s);
    return "\x1b[36mINFO\x1b[0m" + std::string(secs) + "LINUX LOG() INIT()" + std::string(26, ' ') +
           " \n" + "\x1b[33mWARN\x1b[0m" + secs +
           "Journal not available but user requests we log to it. Ignoring \n";
  };
  EXPECT_TRUE(got == expected(s0) || got == expected(s1)) << ::testing::PrintToString(got);
}

}  // namespace
}  // namespace platform::structlog
