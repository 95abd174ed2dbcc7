// A logger's further destinations: which entries each gets, formatted by whom, and how their
// failures, levels and terminals are kept apart from the logger's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>

#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using platform::structlog::testing::DescriptorProbe;
using platform::structlog::testing::MemoryOutput;
using platform::testing::FdCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// "<name>:<level>:<message>:<terminal>\n" for each entry, and how many it formatted.
class NamingFormatter : public Formatter {
 public:
  explicit NamingFormatter(std::string name) : name_(std::move(name)) {}
  std::error_code format(const Entry& e, const Target& target, std::string& line) override {
    calls.fetch_add(1);
    line += name_ + ":" + std::string(levelName(e.level)) + ":" + std::string(e.message) +
            (target.terminal() ? ":tty" : "") + "\n";
    return {};
  }
  std::atomic<int> calls{0};

 private:
  std::string name_;
};

class RecordingHook : public Hook {
 public:
  std::vector<Level> levels() const override {
    return {Level::Error, Level::Warning, Level::Info, Level::Debug, Level::Trace};
  }
  std::error_code fire(const Entry& e) noexcept override {
    fired.emplace_back(levelName(e.level));
    return {};
  }
  std::vector<std::string> fired;
};

class FailingOutput : public Output {
 public:
  std::error_code write(std::string_view) noexcept override {
    return std::make_error_code(std::errc::io_error);
  }
};

struct Routes {
  std::shared_ptr<MemoryOutput> own = std::make_shared<MemoryOutput>();
  std::shared_ptr<NamingFormatter> ownFormatter = std::make_shared<NamingFormatter>("own");
  std::shared_ptr<MemoryOutput> file = std::make_shared<MemoryOutput>();
  std::shared_ptr<NamingFormatter> fileFormatter = std::make_shared<NamingFormatter>("file");
  std::shared_ptr<RecordingHook> hook = std::make_shared<RecordingHook>();
  Logger log{Settings{.output = own, .formatter = ownFormatter, .level = Level::Info}};

  Routes() {
    log.addHook(hook);
    log.addDestination({.output = file, .formatter = fileFormatter, .level = Level::Debug});
  }
};

// The own output at info, a destination at debug: a debug entry is formatted for the destination
// only and fires no hook; a trace entry is dropped before anything; an info entry goes to both.
TEST(Destinations, EachEntryGoesWhereItsLevelIsWantedFormattedOnlyThere) {
  Routes r;
  r.log.log(Level::Debug, "d");
  EXPECT_EQ(r.ownFormatter->calls.load(), 0);
  EXPECT_EQ(r.fileFormatter->calls.load(), 1);
  EXPECT_THAT(r.hook->fired, IsEmpty()) << "a hook fires by the logger's own level";
  r.log.log(Level::Trace, "t");
  r.log.trace("t {}", 1);
  EXPECT_EQ(r.ownFormatter->calls.load() + r.fileFormatter->calls.load(), 1);
  r.log.info("i {}", 2);
  r.log.log(Level::Error, "e");
  EXPECT_THAT(r.own->lines(), ElementsAre("own:info:i 2\n", "own:error:e\n"));
  EXPECT_THAT(r.file->lines(), ElementsAre("file:debug:d\n", "file:info:i 2\n", "file:error:e\n"));
  EXPECT_THAT(r.hook->fired, ElementsAre("info", "error"));
}

// level() and setLevel() are the logger's own; the destinations keep theirs, whichever is lower.
TEST(Destinations, TheLoggersOwnLevelChangesWithoutTheirs) {
  Routes r;
  EXPECT_EQ(r.log.level(), Level::Info);
  r.log.setLevel(Level::Error);
  EXPECT_EQ(r.log.level(), Level::Error);
  r.log.log(Level::Info, "i");
  r.log.setLevel(Level::Trace);
  r.log.log(Level::Trace, "t");
  r.log.setLevel(Level::Warning);
  r.log.log(Level::Trace, "dropped");
  EXPECT_THAT(r.own->lines(), ElementsAre("own:trace:t\n"));
  EXPECT_THAT(r.file->lines(), ElementsAre("file:info:i\n"));
  EXPECT_THAT(r.hook->fired, ElementsAre("trace"));
}

// A destination added at a level above the logger's widens what is written only for itself; one
// at a lower level changes nothing for the others.
TEST(Destinations, SeveralDestinationsEachWithItsOwnLevelAndFormatter) {
  auto own = std::make_shared<MemoryOutput>();
  Logger log(Settings{.output = own,
                      .formatter = textFormatter({.disableTimestamp = true}),
                      .level = Level::Warning});
  auto json = std::make_shared<MemoryOutput>();
  auto errors = std::make_shared<MemoryOutput>();
  log.addDestination({.output = json,
                      .formatter = jsonFormatter({.disableTimestamp = true}),
                      .level = Level::Info});
  log.addDestination({.output = errors,
                      .formatter = textFormatter({.disableTimestamp = true}),
                      .level = Level::Error});
  log.log(Level::Info, "started", {{"port", 8080}});
  log.log(Level::Error, "broken");
  log.log(Level::Debug, "nobody");
  EXPECT_THAT(own->lines(), ElementsAre("level=error msg=broken\n"));
  EXPECT_THAT(json->lines(), ElementsAre(R"({"level":"info","msg":"started","port":8080})"
                                         "\n",
                                         R"({"level":"error","msg":"broken"})"
                                         "\n"));
  EXPECT_THAT(errors->lines(), ElementsAre("level=error msg=broken\n"));
}

// One destination's failing write is reported and keeps the line from nobody else.
TEST(Destinations, AFailingDestinationIsReportedAndTheOthersStillGetTheLine) {
  auto own = std::make_shared<MemoryOutput>();
  auto after = std::make_shared<MemoryOutput>();
  Logger log(Settings{.output = own, .formatter = std::make_shared<NamingFormatter>("own")});
  log.addDestination({.output = std::make_shared<FailingOutput>(),
                      .formatter = std::make_shared<NamingFormatter>("failing")});
  log.addDestination({.output = after, .formatter = std::make_shared<NamingFormatter>("after")});
  FdCapture err(2);
  log.log(Level::Info, "x");
  EXPECT_EQ(err.finish(), "Failed to write to log, Input/output error\n");
  EXPECT_THAT(own->lines(), ElementsAre("own:info:x\n"));
  EXPECT_THAT(after->lines(), ElementsAre("after:info:x\n"));
}

// Whether a destination's output is a terminal is its own answer, given to its formatter.
TEST(Destinations, EachFormatterIsToldWhetherItsOwnOutputIsATerminal) {
  platform::testing::Pty pty;
  auto ownFormatter = std::make_shared<NamingFormatter>("own");
  auto ttyFormatter = std::make_shared<NamingFormatter>("tty");
  auto own = std::make_shared<MemoryOutput>();
  Logger log(Settings{.output = own, .formatter = ownFormatter});
  log.addDestination({.output = fdOutput(pty.slave), .formatter = ttyFormatter});
  log.log(Level::Info, "x");
  EXPECT_THAT(own->lines(), ElementsAre("own:info:x\n"));
  close(pty.slave);
  pty.slave = -1;
  EXPECT_EQ(pty.drain(), "tty:info:x:tty\n");
}

// Destinations get the caller too, when the logger reports callers.
TEST(Destinations, EntriesCarryTheirCallerToDestinationsWhenCallersAreReported) {
  auto own = std::make_shared<MemoryOutput>();
  auto dest = std::make_shared<MemoryOutput>();
  Logger log(Settings{
      .output = own, .formatter = textFormatter({.disableTimestamp = true}), .reportCaller = true});
  log.addDestination({.output = dest,
                      .formatter = jsonFormatter({.disableTimestamp = true}),
                      .level = Level::Debug});
  log.log(Level::Debug, "where");
  ASSERT_EQ(dest->lines().size(), 1u);
  EXPECT_NE(dest->lines()[0].find("destinations_test.cpp:"), std::string::npos) << dest->lines()[0];
  EXPECT_THAT(own->lines(), IsEmpty());
}

}  // namespace
}  // namespace platform::structlog
