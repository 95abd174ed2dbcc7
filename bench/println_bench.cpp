// Println against spdlog and against one write(2) of the finished line, on /dev/null and on a
// pipe that another thread drains, from one thread and from eight; Println's cost per line as the
// message grows; lines of 40 B, 1 KiB and 64 KiB against spdlog's own sink and against the least
// a stamped line costs (one clock_gettime and one write(2)); Chomp of a large text against the
// least any trim of it must do.
//
// Held equal: every writer of a row writes the same bytes to the same descriptor (checked before
// timing, 64 KiB lines included), one thread or the same eight, in one process, interleaved.
//
// Every writer writes to descriptor 2: /dev/null (see bench::setUp), or for the "pipe" rows a
// pipe that a thread of the benchmark reads. spdlog runs twice: with the benchmark's own sink
// (bench::FdSink, one write(2) a line, the fastest a sink can be) and with spdlog's own
// stderr_sink, which is what a user of spdlog gets. The names are "<row>_<writer>";
// scripts/run-bench reads the medians from the CSV output.
#include <benchmark/benchmark.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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

// A one-line message of `size` bytes, ordinary text with visible ends.
std::string lineOf(std::size_t size) {
  if (size == bench::kMessage40.size()) return std::string(bench::kMessage40);
  const std::string_view sentence = "The quick brown fox jumps over the lazy dog. ";
  std::string m;
  m.reserve(size);
  while (m.size() < size) m.append(sentence);
  m.resize(size);
  m.back() = '.';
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

// The least a trim of ASCII ends can do and still return a new text: step over the NULs, the
// line feeds and the ASCII white space at both ends, then make one std::string of what is left
// (one allocation, one copy). It knows the ends are ASCII; Chomp has to check.
std::string minimalTrim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && s[b] == '\0') ++b;
  while (e > b && s[e - 1] == '\0') --e;
  while (b < e && s[b] == '\n') ++b;
  while (e > b && s[e - 1] == '\n') --e;
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

using Writer = std::function<void()>;

// Registers "<row>_<name>" writing one line a turn; items are lines.
void registerLines(const std::string& row, const std::string& name, const Writer& write,
                   int threads = 1, const bench::DrainedPipe* pipe = nullptr) {
  auto* b = benchmark::RegisterBenchmark(
      (row + "_" + name).c_str(), [write, pipe](benchmark::State& state) {
        std::unique_ptr<bench::StderrOn> on;
        if (pipe != nullptr && state.thread_index() == 0)
          on = std::make_unique<bench::StderrOn>(pipe->writeFd());
        for (auto _ : state) write();
        state.SetItemsProcessed(state.iterations());
      });
  if (threads > 1) b->Threads(threads)->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  bench::setUp();

  const std::string pattern = "%Y/%m/%d %H:%M:%S %v";
  auto spdlogSt =
      spdlogOnStderr(std::make_shared<bench::FdSink<spdlog::details::null_mutex>>(2), pattern);
  auto spdlogMt = spdlogOnStderr(std::make_shared<bench::FdSink<std::mutex>>(2), pattern);
  auto spdlogSinkSt = spdlogOnStderr(std::make_shared<spdlog::sinks::stderr_sink_st>(), pattern);
  auto spdlogSinkMt = spdlogOnStderr(std::make_shared<spdlog::sinks::stderr_sink_mt>(), pattern);
  const std::string floorLine = bench::stampedLine(bench::kMessage40);

  const Writer ours = [] { panel::log::Println(bench::kMessage40); };
  const Writer spdSt = [spdlogSt] { spdlogSt->log(spdlog::level::info, bench::kMessage40); };
  const Writer spdMt = [spdlogMt] { spdlogMt->log(spdlog::level::info, bench::kMessage40); };
  const Writer spdSinkSt = [spdlogSinkSt] {
    spdlogSinkSt->log(spdlog::level::info, bench::kMessage40);
  };
  const Writer spdSinkMt = [spdlogSinkMt] {
    spdlogSinkMt->log(spdlog::level::info, bench::kMessage40);
  };
  // The floor's line is formatted once; only the write is measured.
  const Writer floor = [floorLine] {
    benchmark::DoNotOptimize(::write(2, floorLine.data(), floorLine.size()));
  };

  bench::requireSameShape({
      {"Println", ours},
      {"spdlog st, one write(2) a line", spdSt},
      {"spdlog mt, one write(2) a line", spdMt},
      {"spdlog stderr_sink_st", spdSinkSt},
      {"spdlog stderr_sink_mt", spdSinkMt},
      {"floor", floor},
  });

  // One line of 40 bytes, one thread, standard error on /dev/null.
  registerLines("println1", "ours", ours);
  registerLines("println1", "spdlog", spdSt);
  registerLines("println1", "spdlogsink", spdSinkSt);
  registerLines("println1", "spdlogmt", spdMt);
  registerLines("println1", "floor", floor);

  // The same with standard error on a pipe that another thread drains.
  const bench::DrainedPipe pipe;
  registerLines("println1pipe", "ours", ours, 1, &pipe);
  registerLines("println1pipe", "spdlog", spdSt, 1, &pipe);
  registerLines("println1pipe", "spdlogsink", spdSinkSt, 1, &pipe);
  registerLines("println1pipe", "floor", floor, 1, &pipe);

  // Eight threads at once, /dev/null; spdlog with its thread-safe sinks.
  registerLines("println8", "ours", ours, 8);
  registerLines("println8", "spdlog", spdMt, 8);
  registerLines("println8", "spdlogsink", spdSinkMt, 8);

  // One line of 40 B, 1 KiB and 64 KiB: Println, spdlog's own sink, and the floor of a stamped
  // line, which reads the clock (as every stamped line must) and writes a line formatted in
  // advance with one write(2).
  for (const std::size_t size : {std::size_t{40}, std::size_t{1024}, std::size_t{65536}}) {
    const std::string text = lineOf(size);
    const std::string stamped = bench::stampedLine(text);
    const std::string row = "printlnsize" + std::to_string(size);
    const Writer oursSized = [text] { panel::log::Println(text); };
    const Writer sinkSized = [spdlogSinkSt, text] { spdlogSinkSt->log(spdlog::level::info, text); };
    const Writer floorSized = [stamped] {
      struct timespec now;
      benchmark::DoNotOptimize(clock_gettime(CLOCK_REALTIME, &now));
      benchmark::DoNotOptimize(::write(2, stamped.data(), stamped.size()));
    };
    // Every size, 64 KiB included: the same bytes from every side, or no figures.
    bench::requireSameShape({{row + " Println", oursSized},
                             {row + " spdlog stderr_sink_st", sinkSized},
                             {row + " floor", floorSized}});
    for (const auto& [name, writer] :
         {std::pair{"ours", oursSized}, {"spdlogsink", sinkSized}, {"floor", floorSized}}) {
      benchmark::RegisterBenchmark((row + "_" + name).c_str(), [writer](benchmark::State& state) {
        for (auto _ : state) writer();
        state.SetItemsProcessed(state.iterations());
      });
    }
  }

  // Messages of 1, 10, 100 and 1000 lines: items are lines, so the rate is per line.
  for (int lines : {1, 10, 100, 1000}) {
    const std::string m = message(lines);
    benchmark::RegisterBenchmark(("printlnlines" + std::to_string(lines) + "_ours").c_str(),
                                 [m, lines](benchmark::State& state) {
                                   for (auto _ : state) panel::log::Println(m);
                                   state.SetItemsProcessed(state.iterations() * lines);
                                 });
  }

  // Chomp of 1 MiB against the minimal trim (the same result, one allocation and one copy);
  // bytes are the text's.
  const std::string text = chompText();
  if (panel::log::Chomp(text) != minimalTrim(text) ||
      panel::log::Chomp(text).size() != text.size() - 10) {
    bench::fail("Chomp and the minimal trim differ");
  }
  benchmark::RegisterBenchmark("chomp_ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      std::string out = panel::log::Chomp(text);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  });
  benchmark::RegisterBenchmark("chomp_floor", [&](benchmark::State& state) {
    for (auto _ : state) {
      std::string out = minimalTrim(text);
      benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
