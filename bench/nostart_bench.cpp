// What platform::start() is worth: a Println line and a plain structured entry (40 B, standard
// error on /dev/null) in a program that made that one call first, and in one that started nothing
// at all, against spdlog's own stderr_sink_st in the same process. Without the start the
// facilities still work; each write then keeps SIGPIPE and SIGXFSZ away by blocking them around
// it (two more system calls a line).
//
//   nostart_bench              nothing started, as a program that never heard of start()
//   nostart_bench --started    platform::start() first, before anything else
//
// The names are "<row>_<writer>" with the row "nostart" or "started"; scripts/run-bench runs it
// both ways and reads the medians from the CSV output.
#include <benchmark/benchmark.h>
#include <panel-platform/platform/start.h>
#include <panel-platform/structlog/structlog.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstring>
#include <memory>
#include <string>

#include "bench_support.h"
#include "log/log.h"

int main(int argc, char** argv) {
  bool started = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--started") == 0) {
      started = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (started) platform::start();
  bench::setUp(/*adoptWriteSignalPolicy=*/false);
  const std::string row = started ? "started" : "nostart";

  platform::structlog::Logger structured(platform::structlog::Settings{});
  auto sinkLine =
      std::make_shared<spdlog::logger>("line", std::make_shared<spdlog::sinks::stderr_sink_st>());
  sinkLine->set_pattern("%Y/%m/%d %H:%M:%S %v");
  auto sinkStructured = std::make_shared<spdlog::logger>(
      "structured", std::make_shared<spdlog::sinks::stderr_sink_st>());
  sinkStructured->set_pattern(R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l msg="%v")");

  bench::requireSameShape({{"Println", [] { panel::log::Println(bench::kMessage40); }},
                           {"spdlog, line", [&] { sinkLine->info(bench::kMessage40); }}});
  bench::requireSameShape(
      {{"structured", [&] { structured.log(platform::structlog::Level::Info, bench::kMessage40); }},
       {"spdlog, structured", [&] { sinkStructured->info(bench::kMessage40); }}});

  const auto add = [&](const std::string& name, auto write) {
    benchmark::RegisterBenchmark((row + name).c_str(), [write](benchmark::State& state) {
      for (auto _ : state) write();
      state.SetItemsProcessed(state.iterations());
    });
  };
  add("println_ours", [] { panel::log::Println(bench::kMessage40); });
  add("println_spdlogsink", [&] { sinkLine->info(bench::kMessage40); });
  add("structured_ours",
      [&] { structured.log(platform::structlog::Level::Info, bench::kMessage40); });
  add("structured_spdlogsink", [&] { sinkStructured->info(bench::kMessage40); });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
