// A program that ends with its asynchronous output's queue full, for async_output_test: it logs
// kLines lines into a queue of kLines slots in front of an output that takes 200 us a line (so
// nearly all of them are still queued), then ends as its argument says:
//   exit      std::exit(0)
//   return    returns 0 from main
//   fatal     a fatal entry, with the logger's default exit function (std::exit(1))
//   fatal-now a fatal entry, with an exit function that calls _exit(1) (no exit handlers run)
//   quick-exit std::quick_exit(0) (its handlers run, no static destructor)
// A static object made before the output logs one more line from its destructor, after the exit
// handler drained the queue. Lines go to standard error.
#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/structlog/structlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace sl = platform::structlog;

namespace {

constexpr int kLines = 300;

class SlowOutput final : public sl::Output {
 public:
  std::error_code write(std::string_view line) noexcept override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return inner_->write(line);
  }

 private:
  std::shared_ptr<sl::Output> inner_ = sl::stderrOutput();
};

sl::Logger* logger = nullptr;

// Destroyed after the exit handler that the first asynchronous output registered (it was made
// before that output): its line finds the queue drained and synchronous.
struct LogsAtDestruction {
  ~LogsAtDestruction() {
    if (logger != nullptr) logger->log(sl::Level::Info, "from a static destructor");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "exit";
  static LogsAtDestruction atDestruction;
  std::function<void(int)> exitFunc;
  if (mode == "fatal-now") exitFunc = [](int code) { _exit(code); };
  static platform::base::NeverDestroyed<sl::Logger> log(
      sl::Settings{.output = sl::asyncOutput(std::make_shared<SlowOutput>(), {.capacity = kLines}),
                   .exitFunc = exitFunc});
  logger = &log.get();
  for (int i = 0; i < kLines; ++i) logger->info("line {}", i);
  if (mode == "exit") std::exit(0);
  if (mode == "quick-exit") std::quick_exit(0);
  if (mode == "fatal" || mode == "fatal-now") logger->fatal("the end");
  return 0;
}
