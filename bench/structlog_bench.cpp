// A structured info entry as a plain line on standard error (/dev/null) against spdlog with a
// pattern that gives a line of the same shape:
//
//   time="2026-12-20T14:03:07+01:00" level=info msg="LINUX LOG() INIT() starting the panel ok"
//
// spdlog's pattern puts the quotes in unconditionally; ours decides for each value whether it
// needs them and escapes what must be escaped, so it does more work per line.
#include <benchmark/benchmark.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "structlog/structlog.h"

int main(int argc, char** argv) {
  bench::setUp();
  platform::structlog::start();

  // The settings the program gives its structured loggers: standard error, a default text
  // formatter, level info.
  platform::structlog::Logger ours(platform::structlog::Settings{});

  auto spdlogSt = std::make_shared<spdlog::logger>(
      "bench", std::make_shared<bench::FdSink<spdlog::details::null_mutex>>(2));
  spdlogSt->set_pattern(R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l msg="%v")");
  spdlogSt->set_level(spdlog::level::info);

  bench::requireSameShape({
      {"structlog", [&] { ours.log(platform::structlog::Level::Info, bench::kMessage40); }},
      {"spdlog", [&] { spdlogSt->log(spdlog::level::info, bench::kMessage40); }},
  });

  benchmark::RegisterBenchmark("structured_ours", [&](benchmark::State& state) {
    for (auto _ : state) ours.log(platform::structlog::Level::Info, bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });
  benchmark::RegisterBenchmark("structured_spdlog", [&](benchmark::State& state) {
    for (auto _ : state) spdlogSt->log(spdlog::level::info, bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
