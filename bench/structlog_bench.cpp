// Structured entries as plain lines on standard error (/dev/null) against spdlog giving lines of
// the same shape, the fields through its "{}" format string:
//
//   time="2026-12-20T14:03:07+01:00" level=info msg="LINUX LOG() INIT() starting the panel ok"
//   ... msg="..." host=example.org port=8080 ratio=3.5                    (3 typed fields)
//   ... msg="..." f00=example.org f01=8080 f02=3.5 ... f29=3.5            (30 fields)
//
// spdlog's pattern puts the quotes in unconditionally; ours decides for each value whether it
// needs them and escapes what must be escaped, so it does more work per line. spdlog runs with
// the benchmark's own sink (one write(2) a line) and with its own stderr_sink_st. The dropped
// rows write a debug entry with two fields to loggers at level info.
//
// The 3-field entry also runs from 8 threads at once on one logger (spdlog: its thread-safe
// logger, the same one-write sink under a std::mutex), and through a further destination: a
// logger whose own output takes nothing at info, with standard error as a destination at info.
//
// Held equal: both sides write the same line, digits aside (checked before timing), to the same
// descriptor, in one process, their repetitions interleaved.
#include <benchmark/benchmark.h>
#include <panel-platform/structlog/structlog.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace sl = platform::structlog;

constexpr std::string_view kHost = "example.org";
constexpr int kPort = 8080;
constexpr double kRatio = 3.5;

std::shared_ptr<spdlog::logger> spdlogWith(std::shared_ptr<spdlog::sinks::sink> sink,
                                           const std::string& pattern) {
  auto logger = std::make_shared<spdlog::logger>("bench", std::move(sink));
  logger->set_pattern(pattern);
  logger->set_level(spdlog::level::info);
  return logger;
}

std::shared_ptr<spdlog::sinks::sink> oneWriteSink() {
  return std::make_shared<bench::FdSink<spdlog::details::null_mutex>>(2);
}
std::shared_ptr<spdlog::sinks::sink> oneWriteSinkMt() {
  return std::make_shared<bench::FdSink<std::mutex>>(2);
}
std::shared_ptr<spdlog::sinks::sink> stockSink() {
  return std::make_shared<spdlog::sinks::stderr_sink_st>();
}

}  // namespace

int main(int argc, char** argv) {
  bench::setUp();
  if (sl::start()) bench::fail("no memory to start the structured loggers");

  // The settings the program gives its structured loggers: standard error, a default text
  // formatter, level info.
  sl::Logger ours(sl::Settings{});
  // The same line through a further destination: the logger's own output takes panic entries
  // only, the destination (standard error, a default text formatter) info and above.
  sl::Logger oursDest(sl::Settings{.output = sl::discardOutput(), .level = sl::Level::Panic});
  oursDest.addDestination({.output = sl::stderrOutput(), .level = sl::Level::Info});

  // The same shape as our plain line: the RFC 3339 time, the level, the quoted message; for the
  // rows with fields, the message and the fields come whole from the format string.
  const std::string pattern = R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l msg="%v")";
  const std::string fieldsPattern = R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l %v)";
  auto spdlogSt = spdlogWith(oneWriteSink(), pattern);
  auto spdlogSink = spdlogWith(stockSink(), pattern);
  auto spdlogFieldsSt = spdlogWith(oneWriteSink(), fieldsPattern);
  auto spdlogFieldsSink = spdlogWith(stockSink(), fieldsPattern);
  auto spdlogFieldsMt = spdlogWith(oneWriteSinkMt(), fieldsPattern);

  // Thirty fields: a text, an int and a double in turn, under names already in order.
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back((i < 10 ? "f0" : "f") + std::to_string(i));
  std::vector<sl::Field> thirty;
  std::string thirtyFormat = "msg=\"{}\"";
  for (int i = 0; i < 30; ++i) {
    const std::string& n = names[static_cast<std::size_t>(i)];
    if (i % 3 == 0) thirty.push_back({n, kHost});
    if (i % 3 == 1) thirty.push_back({n, kPort});
    if (i % 3 == 2) thirty.push_back({n, kRatio});
    thirtyFormat += " " + n + "={}";
  }
  const auto spdlogThirty = [&](spdlog::logger& l) {
    l.log(spdlog::level::info, fmt::runtime(thirtyFormat), bench::kMessage40, kHost, kPort, kRatio,
          kHost, kPort, kRatio, kHost, kPort, kRatio, kHost, kPort, kRatio, kHost, kPort, kRatio,
          kHost, kPort, kRatio, kHost, kPort, kRatio, kHost, kPort, kRatio, kHost, kPort, kRatio,
          kHost, kPort, kRatio);
  };
  const auto oursThree = [&] {
    ours.log(sl::Level::Info, bench::kMessage40,
             {{"host", kHost}, {"port", kPort}, {"ratio", kRatio}});
  };
  const auto destThree = [&] {
    oursDest.log(sl::Level::Info, bench::kMessage40,
                 {{"host", kHost}, {"port", kPort}, {"ratio", kRatio}});
  };
  const auto spdlogThree = [&](spdlog::logger& l) {
    l.info("msg=\"{}\" host={} port={} ratio={}", bench::kMessage40, kHost, kPort, kRatio);
  };

  bench::requireSameShape({
      {"structlog", [&] { ours.log(sl::Level::Info, bench::kMessage40); }},
      {"structlog info()", [&] { ours.info("LINUX LOG() INIT() starting the panel ok"); }},
      {"spdlog", [&] { spdlogSt->log(spdlog::level::info, bench::kMessage40); }},
      {"spdlog stderr_sink_st", [&] { spdlogSink->log(spdlog::level::info, bench::kMessage40); }},
  });
  bench::requireSameShape({
      {"structlog, 3 fields", oursThree},
      {"structlog destination, 3 fields", destThree},
      {"spdlog, 3 fields", [&] { spdlogThree(*spdlogFieldsSt); }},
      {"spdlog mt, 3 fields", [&] { spdlogThree(*spdlogFieldsMt); }},
      {"spdlog stderr_sink_st, 3 fields", [&] { spdlogThree(*spdlogFieldsSink); }},
  });
  bench::requireSameShape({
      {"structlog, 30 fields", [&] { ours.log(sl::Level::Info, bench::kMessage40, thirty); }},
      {"spdlog, 30 fields", [&] { spdlogThirty(*spdlogFieldsSt); }},
      {"spdlog stderr_sink_st, 30 fields", [&] { spdlogThirty(*spdlogFieldsSink); }},
  });

  const auto items = [](benchmark::State& state) { state.SetItemsProcessed(state.iterations()); };
  benchmark::RegisterBenchmark("structured_ours", [&](benchmark::State& state) {
    for (auto _ : state) ours.log(sl::Level::Info, bench::kMessage40);
    items(state);
  });
  benchmark::RegisterBenchmark("structured_spdlog", [&](benchmark::State& state) {
    for (auto _ : state) spdlogSt->log(spdlog::level::info, bench::kMessage40);
    items(state);
  });
  benchmark::RegisterBenchmark("structured_spdlogsink", [&](benchmark::State& state) {
    for (auto _ : state) spdlogSink->log(spdlog::level::info, bench::kMessage40);
    items(state);
  });

  benchmark::RegisterBenchmark("fields3_ours", [&](benchmark::State& state) {
    for (auto _ : state) oursThree();
    items(state);
  });
  benchmark::RegisterBenchmark("fields3_spdlog", [&](benchmark::State& state) {
    for (auto _ : state) spdlogThree(*spdlogFieldsSt);
    items(state);
  });
  benchmark::RegisterBenchmark("fields3_spdlogsink", [&](benchmark::State& state) {
    for (auto _ : state) spdlogThree(*spdlogFieldsSink);
    items(state);
  });

  // The floor of the 3-field row: the line ours writes, captured once, written with one write(2).
  const std::string threeLine = bench::captureStderr(oursThree);
  benchmark::RegisterBenchmark("fields3_floor", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(::write(2, threeLine.data(), threeLine.size()));
    items(state);
  });

  benchmark::RegisterBenchmark("fields3dest_ours", [&](benchmark::State& state) {
    for (auto _ : state) destThree();
    items(state);
  });

  // Eight threads on one logger; items are the lines of all threads together, over real time.
  const auto eight = [&](const char* name, const std::function<void()>& line) {
    benchmark::RegisterBenchmark(name,
                                 [&items, line](benchmark::State& state) {
                                   for (auto _ : state) line();
                                   items(state);
                                 })
        ->Threads(8)
        ->UseRealTime();
  };
  eight("fields3x8_ours", oursThree);
  eight("fields3x8dest_ours", destThree);
  eight("fields3x8_spdlogmt", [&] { spdlogThree(*spdlogFieldsMt); });

  benchmark::RegisterBenchmark("fields30_ours", [&](benchmark::State& state) {
    for (auto _ : state) ours.log(sl::Level::Info, bench::kMessage40, thirty);
    items(state);
  });
  benchmark::RegisterBenchmark("fields30_spdlog", [&](benchmark::State& state) {
    for (auto _ : state) spdlogThirty(*spdlogFieldsSt);
    items(state);
  });
  benchmark::RegisterBenchmark("fields30_spdlogsink", [&](benchmark::State& state) {
    for (auto _ : state) spdlogThirty(*spdlogFieldsSink);
    items(state);
  });

  // Dropped: a debug entry with two fields on a logger at level info. Ours through log() and
  // through the per-level method; spdlog with the fields in its format string.
  std::string host(kHost);
  benchmark::RegisterBenchmark("dropped_ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(host);
      ours.log(sl::Level::Debug, bench::kMessage40, {{"host", host}, {"port", kPort}});
    }
    items(state);
  });
  benchmark::RegisterBenchmark("droppedmethod_ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(host);
      ours.debug({{"host", host}, {"port", kPort}}, "LINUX LOG() INIT() starting the panel ok");
    }
    items(state);
  });
  benchmark::RegisterBenchmark("dropped_spdlog", [&](benchmark::State& state) {
    for (auto _ : state) {
      benchmark::DoNotOptimize(host);
      spdlogFieldsSt->debug("msg=\"{}\" host={} port={}", bench::kMessage40, host, kPort);
    }
    items(state);
  });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
