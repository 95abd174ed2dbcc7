// A structured info entry as a plain line on standard error (/dev/null) against spdlog with a
// pattern that gives a line of the same shape:
//
//   time="2026-12-20T14:03:07+01:00" level=info msg="LINUX LOG() INIT() starting the panel ok"
//
// spdlog's pattern puts the quotes in unconditionally; ours decides for each value whether it
// needs them and escapes what must be escaped, so it does more work per line. spdlog runs with
// the benchmark's own sink (one write(2) a line) and with its own stderr_sink_st.
#include <benchmark/benchmark.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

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

  // The same shape as our plain line: the RFC 3339 time, the level, the quoted message.
  const std::string pattern = R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l msg="%v")";
  auto spdlogSt = std::make_shared<spdlog::logger>(
      "bench", std::make_shared<bench::FdSink<spdlog::details::null_mutex>>(2));
  spdlogSt->set_pattern(pattern);
  spdlogSt->set_level(spdlog::level::info);
  auto spdlogSink =
      std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::stderr_sink_st>());
  spdlogSink->set_pattern(pattern);
  spdlogSink->set_level(spdlog::level::info);

  bench::requireSameShape({
      {"structlog", [&] { ours.log(platform::structlog::Level::Info, bench::kMessage40); }},
      {"spdlog", [&] { spdlogSt->log(spdlog::level::info, bench::kMessage40); }},
      {"spdlog stderr_sink_st", [&] { spdlogSink->log(spdlog::level::info, bench::kMessage40); }},
  });

  benchmark::RegisterBenchmark("structured_ours", [&](benchmark::State& state) {
    for (auto _ : state) ours.log(platform::structlog::Level::Info, bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });
  benchmark::RegisterBenchmark("structured_spdlog", [&](benchmark::State& state) {
    for (auto _ : state) spdlogSt->log(spdlog::level::info, bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });

  benchmark::RegisterBenchmark("structured_spdlogsink", [&](benchmark::State& state) {
    for (auto _ : state) spdlogSink->log(spdlog::level::info, bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
