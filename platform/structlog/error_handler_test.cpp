// Settings::onError: the handler gets each "Failed to ..." report instead of standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

using platform::structlog::testing::MemoryOutput;
using platform::testing::FdCapture;

// Gives every write the error it was built with and drops the line, so a test picks the failure:
// io_error for one that is reported, Errc::StillFailing for one that is not.
class FailingOutput : public Output {
 public:
  explicit FailingOutput(std::error_code ec) : ec_(ec) {}
  std::error_code write(std::string_view) noexcept override { return ec_; }

 private:
  std::error_code ec_;
};

// Fires for Info alone, the level the tests log at; an entry at another level would not reach it
// and no failure would be seen.
class FailingHook : public Hook {
 public:
  std::vector<Level> levels() const override { return {Level::Info}; }
  std::error_code fire(const Entry&) noexcept override {
    return std::make_error_code(std::errc::connection_refused);
  }
};

// Fails without touching the line, so the report comes from formatting and not from the output,
// which in this case could take the line.
class FailingFormatter : public Formatter {
 public:
  std::error_code format(const Entry&, const Target&, std::string&) override {
    return std::make_error_code(std::errc::invalid_argument);
  }
};

// One way for an entry to fail and the report expected of it. `settings` is a factory because each
// case builds two loggers, one with a handler and one without, and each gets outputs and
// formatters of its own. `setUp` runs on the built logger, since hooks and destinations are added
// by calls.
struct Failure {
  const char* what;
  std::function<Settings()> settings;
  std::function<void(Logger&)> setUp;
  // Without a newline, as the handler gets it; on standard error the same text ends in one.
  std::string text;
  std::error_code ec;
};

std::vector<Failure> failures() {
  // Captured by value below, because the lambdas are called after this function has returned.
  const auto eio = std::make_error_code(std::errc::io_error);
  return {
      {"a failing write",
       [eio] { return Settings{.output = std::make_shared<FailingOutput>(eio)}; }, [](Logger&) {},
       "Failed to write to log, Input/output error", eio},
      {"a failing hook", [] { return Settings{.output = std::make_shared<MemoryOutput>()}; },
       [](Logger& l) { l.addHook(std::make_shared<FailingHook>()); },
       "Failed to fire hook: Connection refused",
       std::make_error_code(std::errc::connection_refused)},
      {"a failing formatter",
       [] {
         return Settings{.output = std::make_shared<MemoryOutput>(),
                         .formatter = std::make_shared<FailingFormatter>()};
       },
       [](Logger&) {}, "Failed to format log entry, Invalid argument",
       std::make_error_code(std::errc::invalid_argument)},
      {"a destination's failing write",
       [] { return Settings{.output = std::make_shared<MemoryOutput>()}; },
       [eio](Logger& l) {
         // Debug lets the Info entry through to the destination. The logger's own output is a
         // MemoryOutput, so the one report expected can only be the destination's.
         l.addDestination({.output = std::make_shared<FailingOutput>(eio), .level = Level::Debug});
       },
       "Failed to write to log, Input/output error", eio},
  };
}

// With a handler, it gets the text and the error and standard error gets nothing; without one,
// the same text is a line on standard error.
TEST(ErrorHandler, GetsEachFailureInsteadOfStandardError) {
  for (const Failure& f : failures()) {
    std::vector<std::pair<std::string, std::error_code>> seen;
    Settings settings = f.settings();
    settings.onError = [&seen](std::string_view text, const std::error_code& ec) {
      // Copied, because the text is a view and is compared only after the handler has returned.
      seen.emplace_back(std::string(text), ec);
    };
    Logger handled(std::move(settings));
    f.setUp(handled);
    Logger plain(f.settings());
    f.setUp(plain);
    // Each logger's line is captured separately, so that text on standard error can be told to be
    // the one's or the other's.
    FdCapture err(2);
    handled.log(Level::Info, "x");
    const std::string handledErr = err.finish();
    FdCapture err2(2);
    plain.log(Level::Info, "x");
    EXPECT_EQ(err2.finish(), f.text + "\n") << f.what;
    EXPECT_EQ(handledErr, "") << f.what;
    // Stops the test here when nothing was reported, since seen[0] below needs an element.
    ASSERT_EQ(seen.size(), 1u) << f.what;
    EXPECT_EQ(seen[0].first, f.text) << f.what;
    EXPECT_EQ(seen[0].second, f.ec) << f.what;
  }
}

// An output that says it is still failing as reported is not reported again, by either path.
TEST(ErrorHandler, StillFailingIsNotReportedAgain) {
  int calls = 0;
  Logger handled(
      Settings{.output = std::make_shared<FailingOutput>(make_error_code(Errc::StillFailing)),
               .onError = [&calls](std::string_view, const std::error_code&) { ++calls; }});
  Logger plain(
      Settings{.output = std::make_shared<FailingOutput>(make_error_code(Errc::StillFailing))});
  FdCapture err(2);
  handled.log(Level::Info, "x");
  plain.log(Level::Info, "x");
  EXPECT_EQ(err.finish(), "");
  EXPECT_EQ(calls, 0);
}

// A handler that logs through the logger that fails (again) cannot call itself without end: the
// failure inside it goes to standard error. One that throws has its report written there too.
TEST(ErrorHandler, AFailureInsideTheHandlerOrAThrowingHandlerGoesToStandardError) {
  int calls = 0;
  // Captured by reference and set once the logger exists; the handler dereferences it, so it must
  // be set before the first entry is logged.
  Logger* self = nullptr;
  Logger recursive(
      Settings{.output = std::make_shared<FailingOutput>(std::make_error_code(std::errc::io_error)),
               .onError = [&](std::string_view text, const std::error_code&) {
                 ++calls;
                 self->log(Level::Error, text);
               }});
  self = &recursive;
  Logger throwing(
      Settings{.output = std::make_shared<FailingOutput>(std::make_error_code(std::errc::io_error)),
               .onError = [](std::string_view, const std::error_code&) {
                 throw std::runtime_error("handler broke");
               }});
  FdCapture err(2);
  recursive.log(Level::Info, "x");
  throwing.log(Level::Info, "y");
  // The first line comes from `recursive`: "x" fails, the handler logs the text at Error, and that
  // write fails too, inside the handler. The second is the report of "y", whose handler threw.
  EXPECT_EQ(err.finish(),
            "Failed to write to log, Input/output error\n"
            "Failed to write to log, Input/output error\n");
  // Two writes failed in `recursive`, but only the first reached the handler.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform::structlog
