// platform::start() without memory for the default structured logger ends the program, as its
// header promises, instead of returning with the facility not started.
#include <gtest/gtest.h>
#include <panel-platform/base/testing/failing_new.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/stdlog/stdlog.h>

namespace platform {
namespace {

TEST(StartDeathTest, NoMemoryForTheDefaultLoggerEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // Everything start() makes before and after the structured loggers is made first, so
        // that the one allocation refused below is the default logger's.
        stdlog::start();
        (void)journal::start();
        (void)journal::client().identify();
        {
          platform::testing::FailingAllocations failing(1, platform::testing::FailMode::Once);
          start();
        }
      },
      "terminate called");
}

}  // namespace
}  // namespace platform
