#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/structlog/formatting.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <latch>
#include <limits>
#include <locale>
#include <mutex>
#include <new>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

// Digits grouped in threes with ',' and ',' before the fraction, as many locales write numbers.
struct GroupingPunct : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  char do_decimal_point() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

// The global C++ locale for the scope of the holder, the previous one put back after.
class GlobalLocale {
 public:
  explicit GlobalLocale(const std::locale& loc) : old_(std::locale::global(loc)) {}
  ~GlobalLocale() { std::locale::global(old_); }
  GlobalLocale(const GlobalLocale&) = delete;
  GlobalLocale& operator=(const GlobalLocale&) = delete;

 private:
  std::locale old_;
};

// fmt is configured without std::locale: the L option formats numbers as the C locale does,
// whatever the program's global locale.
TEST_F(StructlogLogger, LocaleOptionFormatsNumbersAsTheCLocaleWhateverTheGlobalLocale) {
  const GlobalLocale grouping(std::locale(std::locale::classic(), new GroupingPunct));
  ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).grouping(), "\3");
  logger.info("{:L} {:L} {:L} {}", 1234567, -9876543210LL, 1234.5, 1234567);
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=\"1234567 -9876543210 1234.5 1234567\"\n"));
}

// Times and durations with a format of their own reach fmt's chrono formatters, which take the
// locale they are given (the C locale here), so that they still build and link without
// std::locale in the rest of fmt.
TEST_F(StructlogLogger, TimesAndDurationsFormatWithFormatsOfTheirOwn) {
  std::tm tm{};
  tm.tm_year = 126;
  tm.tm_mon = 11;
  tm.tm_mday = 21;
  tm.tm_hour = 7;
  tm.tm_min = 5;
  tm.tm_sec = 9;
  tm.tm_wday = 1;
  logger.info("{:%Y-%m-%d %H:%M:%S} {:%a} {:%M:%S} {} {:%Q%q}", tm, tm, std::chrono::seconds(65),
              std::chrono::milliseconds(1500), std::chrono::milliseconds(250));
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=\"2026-12-21 07:05:09 Mon 01:05 1500ms 250ms\"\n"));
}

// Null C strings and nullptr read "<nil>" wherever a text goes (a message from a C interface,
// a field, an operand), and a character operand is its character, as a character field is.
TEST_F(StructlogLogger, NullTextsReadNilAndCharactersAreCharacters) {
  const char* none = nullptr;
  logger.log(Level::Info, none);
  logger.log(Level::Info, nullptr);
  logger.info({{"p", nullptr}, {"q", none}, {"c", 'x'}}, "fields");
  logger.Println(nullptr);
  logger.Println("x", nullptr, 'y');
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=\"<nil>\"\n", "level=info msg=\"<nil>\"\n",
                          "level=info msg=fields c=x p=\"<nil>\" q=\"<nil>\"\n",
                          "level=info msg=\"<nil>\"\n", "level=info msg=\"x <nil> y\"\n"));
}

// Integers wider than 64 bits keep every digit (through fmt), in builds where they count as
// integral (gnu++20, CMake's default for other projects) and where they do not.
TEST_F(StructlogLogger, IntegersWiderThanSixtyFourBitsKeepTheirDigits) {
  __extension__ typedef __int128 Int128;
  const Int128 big = static_cast<Int128>(1) << 70;
  logger.info({{"big", big}}, "big");
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=big big=1180591620717411303424\n"));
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
  const auto before = std::chrono::floor<std::chrono::microseconds>(Clock::now());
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

// flush() asks the output, every hook and every destination's output to flush, whatever fails,
// and reports the first failure.
TEST(StructlogFlush, FlushesEveryOutputAndHookAndReportsTheFirstFailure) {
  struct Flushed {
    std::mutex mu;
    std::vector<std::string> names;
    void add(const std::string& n) {
      std::lock_guard<std::mutex> lock(mu);
      names.push_back(n);
    }
  } flushed;
  struct NamedOutput : MemoryOutput {
    NamedOutput(std::string n, Flushed& f, std::error_code r)
        : name(std::move(n)), to(f), result(r) {}
    std::error_code flush() noexcept override {
      to.add(name);
      return result;
    }
    std::string name;
    Flushed& to;
    std::error_code result;
  };
  struct NamedHook : Hook {
    NamedHook(std::string n, Flushed& f, std::error_code r)
        : name(std::move(n)), to(f), result(r) {}
    std::vector<Level> levels() const override { return {Level::Info, Level::Error}; }
    std::error_code fire(const Entry&) noexcept override { return {}; }
    std::error_code flush() noexcept override {
      to.add(name);
      return result;
    }
    std::string name;
    Flushed& to;
    std::error_code result;
  };
  const std::error_code hookFailure = std::make_error_code(std::errc::io_error);
  const std::error_code outputFailure = std::make_error_code(std::errc::no_space_on_device);

  Logger quiet(
      Settings{.output = std::make_shared<NamedOutput>("own", flushed, std::error_code())});
  EXPECT_FALSE(quiet.flush());
  EXPECT_THAT(flushed.names, ElementsAre("own"));
  flushed.names.clear();

  Logger logger(Settings{.output = std::make_shared<NamedOutput>("own", flushed, outputFailure)});
  logger.addHook(std::make_shared<NamedHook>("good hook", flushed, std::error_code()));
  logger.addHook(std::make_shared<NamedHook>("failing hook", flushed, hookFailure));
  logger.addDestination(
      {.output = std::make_shared<NamedOutput>("destination", flushed, std::error_code())});
  EXPECT_EQ(logger.flush(), hookFailure);
  // A hook of two levels is flushed once a round.
  EXPECT_THAT(flushed.names, ElementsAre("good hook", "failing hook", "own", "destination"));
}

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
  ASSERT_FALSE(start());
  Logger* first = &defaultLogger();
  EXPECT_FALSE(start());  // again: the same logger, the same base time
  EXPECT_EQ(&defaultLogger(), first);
  const auto base = baseTime();
  EXPECT_LE(base, Clock::now());
  EXPECT_LE(base, before + std::chrono::seconds(1));
  EXPECT_FALSE(start());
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
    // Formatted messages and values use buffers of the thread's own too.
    defaultLogger().warning({{"n", 1}, {"took", std::chrono::milliseconds(5)}}, "{} {}", "late",
                            "formatted");
    Logger(Settings{.output = fdOutput(2), .formatter = jsonFormatter()})
        .info({{"took", std::chrono::milliseconds(5)}}, "json {}", 1);
  }
};

TEST(StructlogExitDeathTest, StaticDestructorsWriteTheirLinesAfterTheThreadsBuffersAreGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static LogsAtExit late;  // destroyed at exit, after the thread-locals made below
        defaultLogger().log(Level::Info, "a message long enough to live on the heap, warm");
        defaultLogger().info({{"took", std::chrono::milliseconds(1)}}, "warm {}", 1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "level=info msg=\"a message long enough to live on the heap, warm\"\n"
      "time=\"[^\"]+\" level=info msg=\"warm 1\" took=1ms\n"
      "time=\"[^\"]+\" level=warning msg=\"default logger from a static destructor\"\n"
      "time=\"[^\"]+\" level=info msg=\"new logger from a static destructor\"\n"
      "time=\"[^\"]+\" level=warning msg=\"late formatted\" n=1 took=5ms\n"
      "\\{\"time\":\"[^\"]+\",\"level\":\"info\",\"msg\":\"json 1\",\"took\":\"5ms\"\\}\n$");
}

// A logger made with the default settings while standard error is a pseudo-terminal.
TEST(StructlogTerminal, StandardErrorOnAPseudoTerminalGetsColouredLines) {
  ASSERT_FALSE(start());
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

// A type of a user's own, logged through its fmt::formatter.
struct Point {
  int x;
  int y;
};

}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::Point> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::Point& p, Context& ctx) const {
    return fmt::format_to(ctx.out(), "({}, {})", p.x, p.y);
  }
};

namespace platform::structlog {
namespace {

using namespace std::chrono_literals;

// Every kind of value, its text, and how the plain line writes it.
TEST(StructlogValues, EachKindHasOneTextAndTheLineWritesItByTheValueRules) {
  const std::string owned = "owned text";
  const char* const nullText = nullptr;
  struct Case {
    const char* what;
    Value value;
    Value::Kind kind;
    std::string text;
    std::string written;  // after "k=" on the plain line
  };
  const Case cases[] = {
      {"string_view", std::string_view("a b"), Value::Kind::Text, "a b", "\"a b\""},
      {"std::string", owned, Value::Kind::Text, "owned text", "\"owned text\""},
      {"C string", "bare", Value::Kind::Text, "bare", "bare"},
      {"null C string", nullText, Value::Kind::Text, "<nil>", "\"<nil>\""},
      {"empty", "", Value::Kind::Text, "", ""},
      {"int", 8080, Value::Kind::Int, "8080", "8080"},
      {"negative", -42, Value::Kind::Int, "-42", "-42"},
      {"int8_t", std::int8_t{-128}, Value::Kind::Int, "-128", "-128"},
      {"uint8_t", std::uint8_t{255}, Value::Kind::Uint, "255", "255"},
      {"short", short{-7}, Value::Kind::Int, "-7", "-7"},
      {"int64 min", INT64_MIN, Value::Kind::Int, "-9223372036854775808", "-9223372036854775808"},
      {"uint64 max", UINT64_MAX, Value::Kind::Uint, "18446744073709551615", "18446744073709551615"},
      {"double", 3.5, Value::Kind::Double, "3.5", "3.5"},
      {"tenth", 0.1, Value::Kind::Double, "0.1", "0.1"},
      {"large", 1e21, Value::Kind::Double, "1e+21", "1e+21"},
      {"small", -2.5e-7, Value::Kind::Double, "-2.5e-07", "-2.5e-07"},
      {"float", 3.1f, Value::Kind::Float, "3.1", "3.1"},  // the float's own shortest form
      {"infinity", std::numeric_limits<double>::infinity(), Value::Kind::Double, "inf", "inf"},
      {"nan", std::numeric_limits<double>::quiet_NaN(), Value::Kind::Double, "nan", "nan"},
      {"true", true, Value::Kind::Bool, "true", "true"},
      {"false", false, Value::Kind::Bool, "false", "false"},
      {"error code", std::make_error_code(std::errc::connection_refused), Value::Kind::ErrorCode,
       "Connection refused", "\"Connection refused\""},
      {"no error", std::error_code(), Value::Kind::ErrorCode, "Success", "Success"},
      {"milliseconds", 1500ms, Value::Kind::Formatted, "1500ms", "1500ms"},
      {"seconds", 3s, Value::Kind::Formatted, "3s", "3s"},
      {"double seconds", std::chrono::duration<double>(1.5), Value::Kind::Formatted, "1.5s",
       "1.5s"},
      {"microseconds", 7us, Value::Kind::Formatted, "7\xc2\xb5s", "\"7\xc2\xb5s\""},
      {"char", 'x', Value::Kind::Formatted, "x", "x"},
      {"a user's type", Point{1, -2}, Value::Kind::Formatted, "(1, -2)", "\"(1, -2)\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.kind(), c.kind);
    EXPECT_EQ(c.value.text(), c.text);
    auto out = std::make_shared<MemoryOutput>();
    Logger logger(Settings{.output = out});
    logger.log(Level::Info, "", {{"k", c.value}});
    EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=info k=" + c.written + "\n"));
  }
  // Durations as fmt writes them.
  EXPECT_EQ(Value(1500ms).text(), fmt::format("{}", 1500ms));
  EXPECT_EQ(Value(std::chrono::duration<double, std::milli>(0.25)).text(),
            fmt::format("{}", std::chrono::duration<double, std::milli>(0.25)));
}

// Floating point has fmt's text exactly: every kind of double and float, special ones and
// random bit patterns.
TEST(StructlogValues, FloatingPointIsWrittenAsFmtWritesIt) {
  std::vector<double> doubles = {0.0,
                                 -0.0,
                                 1.0,
                                 -1.0,
                                 0.1,
                                 3.5,
                                 1e15,
                                 1e16,
                                 1e21,
                                 1e-4,
                                 1e-5,
                                 0.001,
                                 123.456,
                                 5e-324,
                                 1.7976931348623157e308,
                                 2.2250738585072014e-308,
                                 9007199254740993.0,
                                 1234567890123456.0,
                                 12345678901234567.0,
                                 0.30000000000000004,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN()};
  std::vector<float> floats = {0.0f, -0.0f, 3.1f, 1e-5f, 1e16f, 3.4028235e38f, 1e-45f, 16777217.0f};
  std::mt19937_64 rng(20261220);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    doubles.push_back(d);
    const auto bits32 = static_cast<std::uint32_t>(bits >> 7);
    float f;
    std::memcpy(&f, &bits32, sizeof f);
    floats.push_back(f);
    // Decimals of a few digits at every scale, the usual values.
    doubles.push_back(static_cast<double>(bits % 100000) *
                      std::pow(10.0, static_cast<int>(bits % 50) - 25));
  }
  for (double d : doubles) ASSERT_EQ(Value(d).text(), fmt::format("{}", d)) << d;
  for (float f : floats) ASSERT_EQ(Value(f).text(), fmt::format("{}", f)) << f;
}

// Doubles of up to nine decimals between 1e-4 and 2^44 are written without Dragonbox: at the edges
// of that range, of each number of decimals it allows for a magnitude, and next to the decimals
// themselves, the text is still fmt's.
TEST(StructlogValues, ShortDecimalsAtTheEdgesOfTheirRangeAreWrittenAsFmtWritesThem) {
  std::vector<double> edges = {1e-4, 0x1p44, 0.1, 0.5, 1.0, 9.999999999, 17592.186044416};
  for (int j = 0; j <= 9; ++j) edges.push_back(0x1p44 / std::pow(10.0, j));
  for (int e = -4; e <= 13; ++e) edges.push_back(std::pow(10.0, e));
  std::vector<double> doubles;
  for (double edge : edges) {
    double below = edge;
    double above = edge;
    for (int step = 0; step < 4; ++step) {
      doubles.push_back(below);
      doubles.push_back(above);
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
    }
  }
  std::mt19937_64 rng(20261221);
  for (int i = 0; i < 100000; ++i) {
    // m / 10^j near the magnitudes where j changes, and their neighbours.
    const std::uint64_t bits = rng();
    const int j = static_cast<int>(bits % 12);
    const double m = static_cast<double>((bits >> 8) % 100000000000000ULL);
    const double d = m / std::pow(10.0, j);
    doubles.push_back(d);
    doubles.push_back(std::nextafter(d, 0.0));
    doubles.push_back(std::nextafter(d, 1e300));
  }
  for (double d : doubles) {
    ASSERT_EQ(Value(d).text(), fmt::format("{}", d)) << d;
    ASSERT_EQ(Value(-d).text(), fmt::format("{}", -d)) << -d;
  }
}

// Integers are written digit by digit where they end up: at each change of their number of digits
// (10^k - 1, 10^k, 10^k + 1), at both ends of each width and at random, the text is to_chars'.
TEST(StructlogValues, IntegersOfEveryNumberOfDigitsAreWrittenAsToCharsWritesThem) {
  std::vector<std::uint64_t> values = {0, 1, 9, UINT64_MAX, UINT64_MAX - 1};
  for (std::uint64_t p = 10;; p *= 10) {
    values.insert(values.end(), {p - 1, p, p + 1});
    if (p > UINT64_MAX / 10) break;
  }
  std::mt19937_64 rng(20261221);
  for (int i = 0; i < 20000; ++i) values.push_back(rng() >> (rng() % 64));
  const auto toChars = [](auto v) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  for (std::uint64_t v : values) {
    ASSERT_EQ(Value(v).text(), toChars(v)) << v;
    const auto s = static_cast<std::int64_t>(v);
    ASSERT_EQ(Value(s).text(), toChars(s)) << s;
    if (s != INT64_MIN) {
      ASSERT_EQ(Value(-s).text(), toChars(-s)) << -s;
    }
  }
}

// Small values fmt formats are held by value, so fields of temporaries kept in a container stay
// good (AddressSanitizer checks this); larger ones refer to the caller's object.
struct Big {
  char text[32];
};

}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::Big> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::Big& b, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}", b.text);
  }
};

namespace platform::structlog {
namespace {

TEST(StructlogValues, SmallFormattedValuesAreHeldByValue) {
  const std::vector<Field> kept = {{"took", 1500ms},
                                   {"half", std::chrono::duration<double>(0.5)},
                                   {"at", Point{3, 4}},
                                   {"c", 'z'}};
  EXPECT_EQ(kept[0].value.text(), "1500ms");
  EXPECT_EQ(kept[1].value.text(), "0.5s");
  EXPECT_EQ(kept[2].value.text(), "(3, 4)");
  EXPECT_EQ(kept[3].value.text(), "z");
  Big big{};
  std::memcpy(big.text, "a referenced value", 19);
  const Value ref(big);
  big.text[0] = 'A';  // seen through the reference
  EXPECT_EQ(ref.text(), "A referenced value");
}

TEST(StructlogValues, ForcedQuotesQuoteNumbersToo) {
  auto out = std::make_shared<MemoryOutput>();
  Logger logger(Settings{.output = out, .formatter = textFormatter({.forceQuote = true})});
  logger.log(Level::Info, "m", {{"port", 8080}, {"ok", true}, {"ratio", 0.5}});
  EXPECT_THAT(withoutTime(std::vector<std::string>{out->lines()[0].substr(0)}),
              ElementsAre("level=\"info\" msg=\"m\" ok=\"true\" port=\"8080\" ratio=\"0.5\"\n"));
}

TEST_F(StructlogLogger, TheIssueExampleWorksAsWritten) {
  logger.log(Level::Info, "started", {{"port", 8080}, {"ratio", 3.5}, {"ok", true}});
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=started ok=true port=8080 ratio=3.5\n"));
}

TEST_F(StructlogLogger, PerLevelMethodsFormatTheirMessageAndTakeFields) {
  FireLog fired;
  auto hook = std::make_shared<RecordingHook>("h", kAllLevels, fired);
  logger.addHook(hook);
  logger.setLevel(Level::Trace);
  int exits = 0;
  Logger fatalLogger(Settings{.output = out, .exitFunc = [&](int) { ++exits; }});

  const std::string host = "example.org";
  logger.info("listening on {}:{}", host, 8080);
  logger.warning({{"path", "/tmp/x"}, {"errno", 2}}, "cannot open {}", "x");
  logger.error("{:>5}|{:.2f}", 42, 3.14159);
  logger.debug("no braces at all");
  logger.trace("escaped {{braces}}");
  logger.info("");
  fatalLogger.fatal("giving up after {} tries", 3);
  EXPECT_THAT(
      withoutTime(out->lines()),
      ElementsAre("level=info msg=\"listening on example.org:8080\"\n",
                  "level=warning msg=\"cannot open x\" errno=2 path=/tmp/x\n",
                  "level=error msg=\"   42|3.14\"\n", "level=debug msg=\"no braces at all\"\n",
                  "level=trace msg=\"escaped {braces}\"\n", "level=info\n",
                  "level=fatal msg=\"giving up after 3 tries\"\n"));
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(hook->last_.message, "");

  try {
    logger.panic("lost {}", "everything");
    ADD_FAILURE() << "no Panic thrown";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "lost everything");
  }
  EXPECT_EQ(hook->last_.message, "lost everything");
}

// A value of a mebibyte and a key of as much, through the fields' general path, and the
// thread's buffers let go of after it.
TEST_F(StructlogLogger, HugeFieldsAreWrittenWhole) {
  const std::string big(1 << 20, 'v');
  const std::string spaced = std::string(1 << 20, 'k') + " ";
  logger.log(Level::Info, "m", {{"a", big}, {spaced, "x y"}, {"z", 1}});
  const auto lines = withoutTime(out->lines());
  ASSERT_EQ(lines.size(), 1u);
  // Sorted by the keys' bytes: "a" < "kkk...k " < "z". Compared whole, not printed.
  EXPECT_TRUE(lines[0] == "level=info msg=m a=" + big + " \"" + spaced + "\"=\"x y\" z=1\n");
  logger.log(Level::Info, "after");
  EXPECT_EQ(withoutTime(out->lines()).back(), "level=info msg=after\n");
}

// A format string made at run time is checked when the entry is written: a malformed one is a
// format failure, reported, and nothing is written.
TEST_F(StructlogLogger, RuntimeFormatStringsAreCheckedWhenWritten) {
  const std::string good = "{} of {}";
  const std::string bad = "{} of {";
  FdCapture err(2);
  logger.info(fmt::runtime(good), 1, 2);
  logger.info(fmt::runtime(bad), 1, 2);
  logger.warning({{"k", 1}}, fmt::runtime(good), 3);  // too few arguments
  EXPECT_EQ(err.finish(),
            "Failed to format log entry, Invalid argument\n"
            "Failed to format log entry, Invalid argument\n");
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=info msg=\"1 of 2\"\n"));
}

// A value or argument whose fmt::formatter throws anything (not only a std::exception) is a
// format failure, reported; nothing leaves the logger.
struct ThrowsAnything {
  int what;
};
}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::ThrowsAnything> : fmt::formatter<int> {
  template <class Context>
  auto format(const platform::structlog::ThrowsAnything& v, Context& ctx) const
      -> decltype(ctx.out()) {
    if (v.what == 0) throw 42;
    throw std::runtime_error("formatter");
    return ctx.out();
  }
};

namespace platform::structlog {
namespace {

TEST_F(StructlogLogger, AFormatterThatThrowsAnythingIsAFormatFailure) {
  FdCapture err(2);
  for (int what : {0, 1}) {
    const ThrowsAnything value{what};
    EXPECT_NO_THROW(logger.info({{"t", value}}, "x")) << what;
    EXPECT_NO_THROW(logger.info("{}", value)) << what;
  }
  Logger json(Settings{.output = out, .formatter = jsonFormatter()});
  EXPECT_NO_THROW(json.info({{"t", ThrowsAnything{0}}}, "x"));
  const std::string report = "Failed to format log entry, Invalid argument\n";
  EXPECT_EQ(err.finish(), report + report + report + report + report);
  EXPECT_TRUE(out->lines().empty());
}

// A dropped entry formats nothing: its arguments are not even looked at.
struct CountsFormatting {
  int* count;
};

}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::CountsFormatting> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::CountsFormatting& c, Context& ctx) const {
    ++*c.count;
    return fmt::format_to(ctx.out(), "formatted");
  }
};

namespace platform::structlog {
namespace {

TEST_F(StructlogLogger, DroppedEntriesFormatNeitherTheirMessageNorTheirFields) {
  int count = 0;
  const CountsFormatting counted{&count};
  logger.debug("{}", counted);
  logger.debug({{"k", counted}}, "m");
  logger.log(Level::Trace, "m", {{"k", counted}});
  EXPECT_EQ(count, 0);
  EXPECT_THAT(out->lines(), IsEmpty());
  logger.info({{"k", counted}}, "{}", counted);
  EXPECT_EQ(count, 2);
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=info msg=formatted k=formatted\n"));
}

// A formatter of the user's that throws is a format failure, reported; the logger keeps working.
struct Throws {};

}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::Throws> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::Throws&, Context& ctx) const -> decltype(ctx.out()) {
    throw std::runtime_error("no text for this");
  }
};

namespace platform::structlog {
namespace {

TEST_F(StructlogLogger, AValueWhoseFormatterThrowsIsAFormatFailure) {
  FdCapture err(2);
  logger.log(Level::Info, "m", {{"k", Throws{}}});
  logger.info("{}", Throws{});
  logger.log(Level::Info, "after");
  EXPECT_EQ(err.finish(),
            "Failed to format log entry, Invalid argument\n"
            "Failed to format log entry, Invalid argument\n");
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=info msg=after\n"));
}

TEST_F(StructlogLogger, EveryEntryCarriesItsCallSiteWhetherCallersAreReportedOrNot) {
  FireLog fired;
  auto hook = std::make_shared<RecordingHook>("h", kAllLevels, fired);
  logger.addHook(hook);
  int line = 0;  // set on the line of each call
  const std::function<void()> calls[] = {
      [&] { line = __LINE__, logger.log(Level::Info, "a"); },
      [&] { line = __LINE__, logger.info("b {}", 1); },
      [&] {
        line = __LINE__, logger.warning({{"k", 1}}, "c");
      },
      [&] { line = __LINE__, logger.Println("d"); },
  };
  for (const auto& call : calls) {
    call();
    EXPECT_EQ(hook->last_.where.line(), static_cast<std::uint_least32_t>(line));
    EXPECT_STREQ(hook->last_.where.file_name(), __FILE__);
    EXPECT_FALSE(hook->last_.caller.has_value());
  }
}

// Fields built ahead of the call, in containers that outlive it.
TEST_F(StructlogLogger, FieldsFromAVectorOrAnArray) {
  std::vector<Field> fields;
  const std::string name = "dynamic";
  fields.push_back({name, 1});
  fields.push_back({"two", 2.5});
  logger.log(Level::Info, "v", fields);
  const std::array<Field, 1> array = {{{"a", true}}};
  logger.info(array, "a");
  logger.log(Level::Info, "none", std::vector<Field>{});
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=v dynamic=1 two=2.5\n", "level=info msg=a a=true\n",
                          "level=info msg=none\n"));
}

// More fields than the formatter sorts on the stack, out of order and with a clashing name.
TEST_F(StructlogLogger, ManyUnsortedFieldsAreSortedStably) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back("k" + std::to_string((i * 37) % 100));
  std::vector<Field> fields;
  for (int i = 0; i < 100; ++i) fields.push_back({names[static_cast<std::size_t>(i)], i});
  fields.push_back({"msg", "x"});
  fields.push_back({"k5", "second k5"});
  logger.log(Level::Info, "", fields);
  std::vector<std::pair<std::string, std::string>> want;
  for (int i = 0; i < 100; ++i) {
    want.emplace_back(names[static_cast<std::size_t>(i)], std::to_string(i));
  }
  want.emplace_back("k5", "\"second k5\"");
  want.emplace_back("fields.msg", "x");
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string line = "level=info";
  for (const auto& [k, v] : want) line += " " + k + "=" + v;
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre(line + "\n"));
}

// An output that says when it is destroyed.
class ObservedOutput : public MemoryOutput {
 public:
  explicit ObservedOutput(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  ~ObservedOutput() override { destroyed_ = true; }

 private:
  std::atomic<bool>& destroyed_;
};

// setOutput() releases the output it replaces, even while a thread that wrote through it lives on
// and writes nothing more.
TEST(StructlogOutputs, AReplacedOutputIsReleasedWhileTheThreadThatWroteThroughItIdles) {
  std::atomic<bool> destroyed{false};
  auto observed = std::make_shared<ObservedOutput>(destroyed);
  std::weak_ptr<ObservedOutput> watch = observed;
  Logger logger(Settings{.output = std::move(observed)});
  std::latch wrote(1);
  std::latch finish(1);
  std::thread writer([&] {
    logger.log(Level::Info, "through the first output");
    logger.info("and {}", "formatted");
    wrote.count_down();
    finish.wait();  // alive and idle
  });
  wrote.wait();
  EXPECT_EQ(watch.lock()->lines().size(), 2u);
  logger.setOutput(discardOutput());
  EXPECT_TRUE(destroyed.load()) << "the replaced output is still held";
  finish.count_down();
  writer.join();
}

TEST(StructlogOutputs, TheTerminalDecisionIsMadeOnTheFormattersFirstLine) {
  Pty pty;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  const int closedFd = p[0];
  close(p[0]);
  struct Probe : MemoryOutput {
    explicit Probe(int fd) : fd_(fd) {}
    int fd() const noexcept override { return fd_; }
    int fd_;
  };
  // The descriptor the output names is one of these when the logger is made, and `atFirstLine`
  // when it writes its first line (dup2 in between); then it is put back to `made` for a second
  // line, which keeps the first line's answer.
  struct Case {
    const char* what;
    int made;
    int atFirstLine;
    bool coloured;
  };
  const Case cases[] = {
      {"pseudo-terminal", pty.slave, pty.slave, true},
      {"pipe", p[1], p[1], false},
      {"closed descriptor", closedFd, closedFd, false},
      {"a pipe, a terminal by the first line", p[1], pty.slave, true},
      {"a terminal, a pipe by the first line", pty.slave, p[1], false},
  };
  EXPECT_FALSE(isTerminal(testing::DescriptorProbe(-1)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isTerminal(testing::DescriptorProbe(c.atFirstLine)), c.coloured);
    // A descriptor of the test's own, pointed at each file in turn.
    const int fd = fcntl(c.made, F_DUPFD_CLOEXEC, 100);
    const bool closed = fd < 0;
    const int own = closed ? 100 : fd;  // a closed descriptor stays closed throughout
    auto out = std::make_shared<Probe>(own);
    Logger logger(Settings{.output = out});
    if (!closed) {
      ASSERT_EQ(dup2(c.atFirstLine, own), own);
    }
    logger.log(Level::Info, "first");
    if (!closed) {
      ASSERT_EQ(dup2(c.made, own), own);
    }
    logger.log(Level::Info, "second");
    ASSERT_EQ(out->lines().size(), 2u);
    for (const std::string& line : out->lines()) {
      EXPECT_EQ(line.rfind("\x1b[36mINFO", 0) == 0, c.coloured) << line;
    }
    if (!closed) close(own);
  }
  close(p[1]);
}

// The clock's edges, through the clock seam: each case a sequence of readings, one entry each.
// A failed reading leaves garbage in the time it was handed, as a failing clock_gettime may.
struct Reading {
  bool ok;
  std::int64_t second;
  long nanos = 0;
};
std::deque<Reading> gReadings;

int scriptedClock(clockid_t, struct timespec* now) {
  const Reading r = gReadings.front();
  gReadings.pop_front();
  now->tv_sec =
      r.ok ? static_cast<std::time_t>(r.second) : static_cast<std::time_t>(0x5a5a5a5a5a5a5a5aLL);
  now->tv_nsec = r.ok ? r.nanos : 0x5a5a5a5a;
  if (r.ok) return 0;
  errno = EINVAL;
  return -1;
}

// Reads the scripted clock for its lifetime, starting as a process that has had no good reading.
class ScriptedClock {
 public:
  explicit ScriptedClock(const std::vector<Reading>& readings) {
    gReadings.assign(readings.begin(), readings.end());
    internal::forgetGoodReadings();
    internal::clockRead.store(&scriptedClock);
  }
  ~ScriptedClock() { internal::clockRead.store(&::clock_gettime); }
  ScriptedClock(const ScriptedClock&) = delete;
  ScriptedClock& operator=(const ScriptedClock&) = delete;
};

// The time pair of each line.
std::vector<std::string> stamps(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

constexpr std::int64_t k2264 = 9'300'000'000;  // 2264-09-14T21:20:00Z

TEST(StructlogClock, EveryEntryIsStampedRightAtTheClocksEdges) {
  platform::testing::ScopedTimeZone tz("UTC");
  struct Case {
    const char* name;
    std::vector<Reading> readings;
    std::vector<std::string> stamps;
  };
  constexpr std::int64_t kSecond = 1797775387;  // 2026-12-20T14:03:07Z
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"past 2262", {{true, k2264, 999'999'999}}, {"time=\"2264-09-14T21:20:00Z\""}},
      {"a failed first reading", {{false, 0}}, {"time=\"1970-01-01T00:00:00Z\""}},
      {"a failed reading keeps the last good one",
       {{true, kSecond, 250'000'000}, {false, 0}, {true, kSecond + 1}},
       {"time=\"2026-12-20T14:03:07Z\"", "time=\"2026-12-20T14:03:07Z\"",
        "time=\"2026-12-20T14:03:08Z\""}},
      {"the last good one is the last second, late in it",
       {{true, kSecond}, {true, kSecond + 1, 999'999'999}, {false, 0}},
       {"time=\"2026-12-20T14:03:07Z\"", "time=\"2026-12-20T14:03:08Z\"",
        "time=\"2026-12-20T14:03:08Z\""}},
      {"a failed reading after 2262",
       {{true, k2264}, {false, 0}},
       {"time=\"2264-09-14T21:20:00Z\"", "time=\"2264-09-14T21:20:00Z\""}},
      {"a clock set back",
       {{true, kSecond}, {true, -2, 500'000'000}, {false, 0}},
       {"time=\"2026-12-20T14:03:07Z\"", "time=\"1969-12-31T23:59:58Z\"",
        "time=\"1969-12-31T23:59:58Z\""}},
      {"a five-digit year", {{true, 253402300800}}, {"time=\"10000-01-01T00:00:00Z\""}},
      {"the last microsecond an entry's time holds, and the next",
       {{true, kSecond},
        {true, kMax / 1'000'000, 775'807'999},
        {true, kSecond},
        {true, kMax / 1'000'000, 775'808'000}},
       {"time=\"2026-12-20T14:03:07Z\"", "time=\"294247-01-10T04:00:54Z\"",
        "time=\"2026-12-20T14:03:07Z\"", "time=\"2026-12-20T14:03:07Z\""}},
      {"seconds beyond what an entry's time holds",
       {{true, kSecond}, {true, kMax}, {true, -kMax - 1}, {true, kMax / 1'000'000 + 1}},
       {"time=\"2026-12-20T14:03:07Z\"", "time=\"2026-12-20T14:03:07Z\"",
        "time=\"2026-12-20T14:03:07Z\"", "time=\"2026-12-20T14:03:07Z\""}},
  };
  for (const Case& c : cases) {
    auto out = std::make_shared<MemoryOutput>();
    Logger logger(Settings{.output = out});
    FireLog fired;
    auto hook = std::make_shared<RecordingHook>("h", std::vector{Level::Info}, fired);
    logger.addHook(hook);
    std::vector<Time> times;
    {
      ScriptedClock clock(c.readings);
      for (std::size_t i = 0; i < c.readings.size(); ++i) {
        logger.log(Level::Info, "m");
        times.push_back(hook->last_.time);
      }
    }
    EXPECT_EQ(stamps(out->lines()), c.stamps) << c.name;
    // A good reading that Time holds is the entry's time to the microsecond, nanoseconds cut.
    for (std::size_t i = 0; i < c.readings.size(); ++i) {
      const Reading& r = c.readings[i];
      __extension__ typedef __int128 Int128;
      const Int128 want = static_cast<Int128>(r.second) * 1'000'000 + r.nanos / 1000;
      if (!r.ok || want > kMax || want < -kMax - 1) continue;
      EXPECT_EQ(times[i].time_since_epoch().count(), static_cast<std::int64_t>(want))
          << c.name << ", reading " << i;
    }
  }
}

// Past 2262 on every line form: the JSON time, and the coloured seconds since the base time.
TEST(StructlogClock, EveryLineFormReadsAClockPast2262) {
  platform::testing::ScopedTimeZone tz("UTC");
  ASSERT_FALSE(start());
  const auto json = std::make_shared<MemoryOutput>();
  const auto coloured = std::make_shared<MemoryOutput>();
  Logger jsonLogger(Settings{.output = json, .formatter = jsonFormatter()});
  Logger colouredLogger(
      Settings{.output = coloured, .formatter = textFormatter({.forceColors = true})});
  {
    ScriptedClock clock({{true, k2264, 500'000'000}, {true, k2264, 500'000'000}});
    jsonLogger.log(Level::Info, "m");
    colouredLogger.log(Level::Info, "m");
  }
  EXPECT_THAT(
      json->lines(),
      ElementsAre("{\"time\":\"2264-09-14T21:20:00Z\",\"level\":\"info\",\"msg\":\"m\"}\n"));
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      Time(std::chrono::seconds(k2264)) + 500ms - baseTime());
  ASSERT_GT(since.count(), 7'000'000'000);
  EXPECT_THAT(coloured->lines(),
              ElementsAre("\x1b[36mINFO\x1b[0m[" + std::to_string(since.count()) + "] m" +
                          std::string(43, ' ') + " \n"));
}

// A C string operand is its text, first or later; only a null one reads <nil>.
TEST_F(StructlogLogger, PrintlnTakesCStringOperandsAsTheirText) {
  const std::string owned = "from a C interface";
  const char* text = owned.c_str();
  const char* empty = "";
  char buffer[] = "mutable";
  char* mutableText = buffer;
  logger.Println(text);
  logger.Println(text, empty, text, static_cast<const char*>(nullptr));
  logger.Println(mutableText, mutableText);
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=\"from a C interface\"\n",
                          "level=info msg=\"from a C interface  from a C interface <nil>\"\n",
                          "level=info msg=\"mutable mutable\"\n"));
}

// A null hook is no hook; levels beyond trace name nothing (were level 8 taken as a hook's level,
// it would pose as the "output is a terminal" bit and colour the lines; level 7 would index past
// the hook table). An entry at a level beyond trace fires no hook.
TEST_F(StructlogLogger, NullHooksAndLevelsBeyondTraceAreIgnored) {
  logger.addHook(nullptr);
  FireLog fired;
  logger.addHook(std::make_shared<RecordingHook>(
      "h",
      std::vector{static_cast<Level>(7), Level::Warning, static_cast<Level>(8),
                  static_cast<Level>(255), Level::Info},
      fired));
  logger.log(Level::Info, "i");
  logger.log(Level::Warning, "w");
  logger.log(Level::Error, "e");
  logger.setLevel(static_cast<Level>(255));  // every level written
  logger.log(static_cast<Level>(7), "seven");
  logger.log(static_cast<Level>(8), "eight");
  EXPECT_THAT(fired.get(), ElementsAre("h:i", "h:w"));
  EXPECT_THAT(withoutTime(out->lines()),
              ElementsAre("level=info msg=i\n", "level=warning msg=w\n", "level=error msg=e\n",
                          "level=unknown msg=seven\n", "level=unknown msg=eight\n"));
  EXPECT_FALSE(logger.reportCaller());
}

// A null output is standard error, as at construction; the replaced output gets nothing more.
TEST_F(StructlogLogger, SetOutputWithNullWritesToStandardError) {
  logger.log(Level::Info, "before");
  FdCapture err(2);  // a pipe: plain lines
  logger.setOutput(nullptr);
  logger.log(Level::Info, "after");
  EXPECT_EQ(withoutTime(err.finish()), "level=info msg=after\n");
  EXPECT_THAT(withoutTime(out->lines()), ElementsAre("level=info msg=before\n"));
}

}  // namespace
}  // namespace platform::structlog
