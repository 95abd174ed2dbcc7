// What platform::start() is worth: a Println line and a plain structured entry (40 B, standard
// error on /dev/null) in a process that made that one call first, and in one that started nothing
// at all, against spdlog's own stderr_sink_st in the same process. Without the start the
// facilities still work; each write then keeps SIGPIPE and SIGXFSZ away by blocking them around
// it (two more system calls a line).
//
// Held equal: both kinds of process are children of this one, forked in alternation round after
// round (started first in odd rounds, not started first in even ones), each writing the same
// bytes as spdlog to the same /dev/null (checked in every child before timing), ours and spdlog
// timed in turn within the child. The started/not ratio is taken round by round, from two
// processes that ran one after the other.
//
//   nostart_bench [--rounds N] [--lines L] [--out FILE]
//
// FILE (default: standard output) gets one line a row, medians over the rounds, times in ns a
// line: "<row> started_ours started_peer nostart_ours nostart_peer started_over_not" with the
// row "println" or "structured"; scripts/run-bench makes its table from it.
#include <panel-platform/platform/start.h>
#include <panel-platform/structlog/structlog.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "log/log.h"

namespace {

// Per child: Println ours, Println spdlog, structured ours, structured spdlog (ns a line).
using Figures = std::array<double, 4>;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double nsPerLine(const std::function<void()>& write, long lines) {
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < lines; ++i) write();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(lines);
}

// The child's work: start or not, check the lines, then time ours and spdlog's in turn.
Figures measure(bool started, long lines) {
  if (started) platform::start();
  bench::setUp(/*adoptWriteSignalPolicy=*/false);

  platform::structlog::Logger structured(platform::structlog::Settings{});
  auto sinkLine =
      std::make_shared<spdlog::logger>("line", std::make_shared<spdlog::sinks::stderr_sink_st>());
  sinkLine->set_pattern("%Y/%m/%d %H:%M:%S %v");
  auto sinkStructured = std::make_shared<spdlog::logger>(
      "structured", std::make_shared<spdlog::sinks::stderr_sink_st>());
  sinkStructured->set_pattern(R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l msg="%v")");

  const std::function<void()> writers[4] = {
      [] { panel::log::Println(bench::kMessage40); },
      [&] { sinkLine->info(bench::kMessage40); },
      [&] { structured.log(platform::structlog::Level::Info, bench::kMessage40); },
      [&] { sinkStructured->info(bench::kMessage40); },
  };
  bench::requireSameShape({{"Println", writers[0]}, {"spdlog, line", writers[1]}});
  bench::requireSameShape({{"structured", writers[2]}, {"spdlog, structured", writers[3]}});

  for (const auto& w : writers) nsPerLine(w, lines / 10);  // warm
  constexpr int kTurns = 5;
  std::vector<double> times[4];
  for (int turn = 0; turn < kTurns; ++turn) {
    for (int w = 0; w < 4; ++w) times[w].push_back(nsPerLine(writers[w], lines));
  }
  Figures out;
  for (int w = 0; w < 4; ++w) out[static_cast<std::size_t>(w)] = median(times[w]);
  return out;
}

Figures inChild(bool started, long lines) {
  int p[2];
  if (pipe(p) != 0) bench::fail("pipe");
  const pid_t pid = fork();
  if (pid < 0) bench::fail("fork");
  if (pid == 0) {
    close(p[0]);
    const Figures f = measure(started, lines);
    const bool ok = ::write(p[1], f.data(), sizeof f) == static_cast<ssize_t>(sizeof f);
    _exit(ok ? 0 : 1);
  }
  close(p[1]);
  Figures f{};
  const bool got = ::read(p[0], f.data(), sizeof f) == static_cast<ssize_t>(sizeof f);
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    bench::fail(std::string("a ") + (started ? "started" : "not started") + " child failed");
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 9;
  long lines = 20000;
  const char* out = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--lines") == 0) {
      lines = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--out") == 0) {
      out = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: nostart_bench [--rounds N] [--lines L] [--out FILE]\n");
      return 2;
    }
  }
  if (rounds < 1 || lines < 10) {
    std::fprintf(stderr, "nostart_bench: --rounds must be at least 1, --lines at least 10\n");
    return 2;
  }

  std::vector<Figures> started;
  std::vector<Figures> notStarted;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      started.push_back(inChild(true, lines));
      notStarted.push_back(inChild(false, lines));
    } else {
      notStarted.push_back(inChild(false, lines));
      started.push_back(inChild(true, lines));
    }
  }

  FILE* to = out == nullptr ? stdout : std::fopen(out, "w");
  if (to == nullptr) {
    std::perror(out);
    return 1;
  }
  const char* names[2] = {"println", "structured"};
  for (std::size_t row = 0; row < 2; ++row) {
    std::vector<double> cols[4];
    std::vector<double> ratio;
    for (std::size_t r = 0; r < started.size(); ++r) {
      cols[0].push_back(started[r][2 * row]);
      cols[1].push_back(started[r][2 * row + 1]);
      cols[2].push_back(notStarted[r][2 * row]);
      cols[3].push_back(notStarted[r][2 * row + 1]);
      ratio.push_back(notStarted[r][2 * row] / started[r][2 * row]);
    }
    std::fprintf(to, "%s %.1f %.1f %.1f %.1f %.3f\n", names[row], median(cols[0]), median(cols[1]),
                 median(cols[2]), median(cols[3]), median(ratio));
  }
  if (to != stdout) std::fclose(to);
  return 0;
}
