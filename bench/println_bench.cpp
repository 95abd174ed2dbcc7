// Println against spdlog and against one write(2) of the finished line; Println's cost per line as
// the message grows; Chomp of a large text against memcpy.
//
// Every writer writes to descriptor 2, which is /dev/null (see bench::setUp). The names are
// "<row>_<writer>"; scripts/run-bench reads the medians from the CSV output.
#include <benchmark/benchmark.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "log/chomp.h"
#include "log/log.h"

namespace {

std::shared_ptr<spdlog::logger> spdlogOnStderr(spdlog::sink_ptr sink, const std::string& pattern) {
  auto logger = std::make_shared<spdlog::logger>("bench", std::move(sink));
  logger->set_pattern(pattern);
  logger->set_level(spdlog::level::info);
  return logger;
}

// A message of `lines` lines of 40 bytes each, joined by line feeds.
std::string message(int lines) {
  std::string m;
  for (int i = 0; i < lines; ++i) {
    if (i > 0) m.push_back('\n');
    m.append(bench::kMessage40);
  }
  return m;
}

// 1 MiB: a few bytes to trim at each end around ordinary text.
std::string chompText() {
  constexpr std::size_t kSize = 1024 * 1024;
  const std::string head = std::string("\0\n \t ", 5);
  const std::string tail = std::string(" \r\n\n\0", 5);
  std::string body;
  body.reserve(kSize);
  const std::string_view sentence = "The quick brown fox jumps over the lazy dog. ";
  while (body.size() < kSize - head.size() - tail.size()) body.append(sentence);
  body.resize(kSize - head.size() - tail.size());
  body.back() = '.';
  return head + body + tail;
}

}  // namespace

int main(int argc, char** argv) {
  bench::setUp();

  const std::string pattern = "%Y/%m/%d %H:%M:%S %v";
  auto spdlogSt =
      spdlogOnStderr(std::make_shared<bench::FdSink<spdlog::details::null_mutex>>(2), pattern);
  auto spdlogMt = spdlogOnStderr(std::make_shared<bench::FdSink<std::mutex>>(2), pattern);
  const std::string floorLine = bench::stampedLine(bench::kMessage40);

  bench::requireSameShape({
      {"Println", [] { panel::log::Println(bench::kMessage40); }},
      {"spdlog st", [&] { spdlogSt->log(spdlog::level::info, bench::kMessage40); }},
      {"spdlog mt", [&] { spdlogMt->log(spdlog::level::info, bench::kMessage40); }},
      {"floor", [&] { (void)!::write(2, floorLine.data(), floorLine.size()); }},
  });

  // One line of 40 bytes, one thread.
  benchmark::RegisterBenchmark("println1_ours", [](benchmark::State& state) {
    for (auto _ : state) panel::log::Println(bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });
  benchmark::RegisterBenchmark("println1_spdlog", [&](benchmark::State& state) {
    for (auto _ : state) spdlogSt->log(spdlog::level::info, bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });
  benchmark::RegisterBenchmark("println1_spdlogmt", [&](benchmark::State& state) {
    for (auto _ : state) spdlogMt->log(spdlog::level::info, bench::kMessage40);
    state.SetItemsProcessed(state.iterations());
  });
  benchmark::RegisterBenchmark("println1_floor", [&](benchmark::State& state) {
    // The floor's line is formatted once; only the write is measured.
    const std::string line = bench::stampedLine(bench::kMessage40);
    for (auto _ : state) benchmark::DoNotOptimize(::write(2, line.data(), line.size()));
    state.SetItemsProcessed(state.iterations());
  });

  // The same from 8 threads at once.
  benchmark::RegisterBenchmark("println8_ours",
                               [](benchmark::State& state) {
                                 for (auto _ : state) panel::log::Println(bench::kMessage40);
                                 state.SetItemsProcessed(state.iterations());
                               })
      ->Threads(8)
      ->UseRealTime();
  benchmark::RegisterBenchmark("println8_spdlog",
                               [&](benchmark::State& state) {
                                 for (auto _ : state)
                                   spdlogMt->log(spdlog::level::info, bench::kMessage40);
                                 state.SetItemsProcessed(state.iterations());
                               })
      ->Threads(8)
      ->UseRealTime();

  // Messages of 1, 10, 100 and 1000 lines: items are lines, so the rate is per line.
  for (int lines : {1, 10, 100, 1000}) {
    const std::string m = message(lines);
    benchmark::RegisterBenchmark(("printlnlines" + std::to_string(lines) + "_ours").c_str(),
                                 [m, lines](benchmark::State& state) {
                                   for (auto _ : state) panel::log::Println(m);
                                   state.SetItemsProcessed(state.iterations() * lines);
                                 });
  }

  // Chomp of 1 MiB against memcpy of 1 MiB; bytes are the text's.
  const std::string text = chompText();
  if (panel::log::Chomp(text).size() != text.size() - 10)
    bench::fail("Chomp trimmed the wrong bytes");
  benchmark::RegisterBenchmark("chomp_ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      std::string out = panel::log::Chomp(text);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  });
  benchmark::RegisterBenchmark("chomp_floor", [&](benchmark::State& state) {
    std::vector<char> out(text.size());
    for (auto _ : state) {
      std::memcpy(out.data(), text.data(), text.size());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
