// Structured entries into a log file against spdlog's file sinks, the same lines:
//
//   time="2026-12-20T14:03:07+01:00" level=info msg="LINUX LOG() INIT() starting the panel ok"
//
// ours:              a Logger on fileOutput(path) (each line in one write(2), O_APPEND), and on
//                    fileOutput(path, {.maxBytes = 16 MiB, .keep = 2}) for the rotating rows
// spdlog:            basic_file_sink_mt and rotating_file_sink_mt (16 MiB, 2 files) as they come:
//                    lines collect in the C library's buffer and go out when it is full, so a
//                    crash loses the last few KiB and a reader of the file sees lines late
// spdlog, flushed:   the same sinks with flush_on(info), so that each line reaches the file when
//                    it is logged, as ours does
// floor:             write(2) of the line, formatted once before, to a file opened with O_APPEND
//
// The files lie in $BENCH_FILE_DIR (default: a new directory under /tmp), are emptied before each
// run of a benchmark, and removed at the end. Each benchmark runs on 1 thread and on 8 threads
// (items are lines, summed over the threads).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <panel-platform/structlog/structlog.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace sl = platform::structlog;

constexpr std::size_t kRotateBytes = 16 * 1024 * 1024;
constexpr std::size_t kRotateKeep = 2;

std::shared_ptr<spdlog::logger> spdlogOn(std::shared_ptr<spdlog::sinks::sink> sink, bool flushed) {
  auto logger = std::make_shared<spdlog::logger>("bench", std::move(sink));
  logger->set_pattern(R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l msg="%v")");
  logger->set_level(spdlog::level::info);
  if (flushed) logger->flush_on(spdlog::level::info);
  return logger;
}

std::string lastLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty() || text.back() != '\n') return {};
  const std::size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

void empty(const std::string& path) {
  if (truncate(path.c_str(), 0) != 0) bench::fail("cannot empty " + path);
}

}  // namespace

int main(int argc, char** argv) {
  bench::setUp();
  if (sl::start()) bench::fail("no memory to start the structured loggers");

  std::string dir;
  if (const char* d = getenv("BENCH_FILE_DIR"); d != nullptr && *d != '\0') {
    dir = d;
  } else {
    std::string pattern = "/tmp/panel-file-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) bench::fail("mkdtemp failed");
    dir = pattern;
  }
  const auto path = [&](const char* name) { return dir + "/" + name; };

  struct Writer {
    std::string name;  // the benchmark's name
    std::string file;
    std::function<void()> line;
  };
  std::vector<Writer> writers;

  auto oursFile = sl::fileOutput(path("ours.log"));
  auto oursRotating =
      sl::fileOutput(path("ours-rotating.log"), {.maxBytes = kRotateBytes, .keep = kRotateKeep});
  sl::Logger ours(sl::Settings{.output = oursFile});
  sl::Logger oursRot(sl::Settings{.output = oursRotating});
  auto basic = spdlogOn(
      std::make_shared<spdlog::sinks::basic_file_sink_mt>(path("spdlog.log"), false), false);
  auto basicFlushed = spdlogOn(
      std::make_shared<spdlog::sinks::basic_file_sink_mt>(path("spdlog-flushed.log"), false), true);
  auto rotating = spdlogOn(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                               path("spdlog-rotating.log"), kRotateBytes, kRotateKeep),
                           false);
  auto rotatingFlushed =
      spdlogOn(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
                   path("spdlog-rotating-flushed.log"), kRotateBytes, kRotateKeep),
               true);

  writers.push_back(
      {"file_ours", path("ours.log"), [&] { ours.log(sl::Level::Info, bench::kMessage40); }});
  writers.push_back({"file_spdlog", path("spdlog.log"),
                     [&] { basic->log(spdlog::level::info, bench::kMessage40); }});
  writers.push_back({"file_spdlogflushed", path("spdlog-flushed.log"),
                     [&] { basicFlushed->log(spdlog::level::info, bench::kMessage40); }});
  writers.push_back({"rotating_ours", path("ours-rotating.log"),
                     [&] { oursRot.log(sl::Level::Info, bench::kMessage40); }});
  writers.push_back({"rotating_spdlog", path("spdlog-rotating.log"),
                     [&] { rotating->log(spdlog::level::info, bench::kMessage40); }});
  writers.push_back({"rotating_spdlogflushed", path("spdlog-rotating-flushed.log"),
                     [&] { rotatingFlushed->log(spdlog::level::info, bench::kMessage40); }});

  // The floor: the line as ours wrote it, written again and again as it is.
  const int floorFd =
      open(path("floor.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (floorFd < 0) bench::fail("cannot open the floor's file");
  std::string floorLine;
  writers.push_back({"file_floor", path("floor.log"), [&] {
                       if (::write(floorFd, floorLine.data(), floorLine.size()) < 0) {
                         bench::fail("write failed");
                       }
                     }});

  // The comparison is fair only if every writer puts the same line into its file.
  std::string first;
  for (const Writer& w : writers) {
    if (w.name == "file_floor") floorLine = lastLine(path("ours.log"));
    w.line();
    basic->flush();
    rotating->flush();
    const std::string line = bench::shape(lastLine(w.file));
    if (line.empty()) bench::fail(w.name + " wrote no whole line");
    if (first.empty()) first = line;
    if (line != first)
      bench::fail("lines differ: [" + first + "] and " + w.name + " [" + line + "]");
  }

  for (const Writer& w : writers) {
    for (const int threads : {1, 8}) {
      benchmark::RegisterBenchmark(w.name.c_str(),
                                   [&w, &basic, &rotating](benchmark::State& state) {
                                     if (state.thread_index() == 0) {
                                       basic->flush();
                                       rotating->flush();
                                       empty(w.file);
                                     }
                                     for (auto _ : state) w.line();
                                     state.SetItemsProcessed(state.iterations());
                                   })
          ->Threads(threads)
          ->UseRealTime();
    }
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (getenv("BENCH_FILE_DIR") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
