// Asynchronous logging against spdlog's async logger (spdlog/async.h: a thread pool of one
// worker, the same queue capacity, overflow policy block), the same 3-field info line on both:
//
//   time="..." level=info msg="LINUX LOG() INIT() ..." host=example.org port=8080 ratio=3.5
//
// Rows:
//   caller1, caller8     the caller's cost of one entry, 1 and 8 threads: bursts of entries into
//                        an empty queue (well under its capacity, so nobody waits for room), each
//                        burst timed by the logging thread itself; the queue is drained between
//                        bursts, untimed. Inner destination: /dev/null.
//   devnull, file        throughput, one thread: kThroughputLines entries and the wait until the
//                        last is written, to /dev/null and to a file (ours: fdOutput on the file;
//                        spdlog: its basic_file_sink_mt, which buffers through stdio).
//   slowpipe             the caller's cost, bursts as above, into a pipe read 4 KiB at a time
//                        with a pause after each read (spdlog: a sink writing each line with one
//                        write(2) to the pipe).
//   journal_sync/_ours   the caller's cost of an entry whose logger forwards it to the journal,
//                        where journald is stopped: a datagram socket bound and never read (so a
//                        send fills its queue, waits up to 100 ms, and later ones fail at once);
//                        the journal hook itself, and behind an asynchronous hook. spdlog has no
//                        journal client of its own to point at such a socket (its systemd sink
//                        uses libsystemd's fixed path), so this row has no peer.
//
// Burst rows report manual time: the mean, over the logging threads, of each thread's time for
// its burst. All rows of both loggers run in one process, their repetitions interleaved.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/structlog/structlog.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

namespace sl = platform::structlog;
namespace jr = platform::journal;

constexpr std::size_t kCapacity = 8192;
constexpr int kBurst = 4096;  // entries a burst, all threads together
constexpr int kThroughputLines = 100000;

constexpr std::string_view kHost = "example.org";
constexpr int kPort = 8080;
constexpr double kRatio = 3.5;

const std::string kPattern = R"(time="%Y-%m-%dT%H:%M:%S%z" level=%l %v)";

void logOurs(sl::Logger& log) {
  log.log(sl::Level::Info, bench::kMessage40,
          {{"host", kHost}, {"port", kPort}, {"ratio", kRatio}});
}
void logSpdlog(spdlog::logger& log) {
  log.info("msg=\"{}\" host={} port={} ratio={}", bench::kMessage40, kHost, kPort, kRatio);
}

// Counts what spdlog's worker has handed to the sink, so that a benchmark can wait until the
// queue is drained (spdlog 1.10's flush() only queues a flush request).
class CountingSink final : public spdlog::sinks::sink {
 public:
  explicit CountingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}
  void log(const spdlog::details::log_msg& msg) override {
    inner_->log(msg);
    count_.fetch_add(1, std::memory_order_release);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> f) override {
    inner_->set_formatter(std::move(f));
  }
  void waitFor(std::uint64_t n) const {
    while (count_.load(std::memory_order_acquire) < n) std::this_thread::yield();
  }
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  std::atomic<std::uint64_t> count_{0};
};

// An spdlog async logger of its own thread pool, and the count of lines its sink got.
struct SpdlogAsync {
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<CountingSink> sink;
  std::shared_ptr<spdlog::async_logger> logger;
  std::uint64_t sent = 0;

  explicit SpdlogAsync(std::shared_ptr<spdlog::sinks::sink> inner)
      : pool(std::make_shared<spdlog::details::thread_pool>(kCapacity, 1)),
        sink(std::make_shared<CountingSink>(std::move(inner))),
        logger(std::make_shared<spdlog::async_logger>("async", sink, pool,
                                                      spdlog::async_overflow_policy::block)) {
    logger->set_pattern(kPattern);
    logger->set_level(spdlog::level::info);
  }
  void drain() const { sink->waitFor(sent); }
};

// Ours: a logger on an asynchronous output in front of `inner`.
struct OursAsync {
  std::shared_ptr<sl::AsyncOutput> out;
  sl::Logger logger;
  explicit OursAsync(std::shared_ptr<sl::Output> inner)
      : out(sl::asyncOutput(std::move(inner),
                            {.capacity = kCapacity, .whenFull = sl::WhenFull::Block})),
        logger(sl::Settings{.output = out}) {}
  void drain() const {
    if (out->flush()) bench::fail("flush failed");
  }
};

// Threads that log bursts on command, each timing its own burst.
class Bursts {
 public:
  explicit Bursts(int threads)
      : threads_(threads),
        start_(threads + 1),
        done_(threads + 1),
        seconds_(static_cast<std::size_t>(threads)) {
    for (int t = 0; t < threads; ++t) {
      workers_.emplace_back([this, t] {
        for (;;) {
          start_.arrive_and_wait();
          if (quit_) return;
          const auto begin = std::chrono::steady_clock::now();
          for (int i = 0; i < perThread(); ++i) work_();
          seconds_[static_cast<std::size_t>(t)] =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
          done_.arrive_and_wait();
        }
      });
    }
  }
  ~Bursts() {
    quit_ = true;
    start_.arrive_and_wait();
    for (auto& w : workers_) w.join();
  }
  int perThread() const { return kBurst / threads_; }
  // Runs one burst of `work` on every thread; the mean of the threads' times.
  double run(const std::function<void()>& work) {
    work_ = work;
    start_.arrive_and_wait();
    done_.arrive_and_wait();
    double sum = 0;
    for (double s : seconds_) sum += s;
    return sum / threads_;
  }

 private:
  const int threads_;
  std::barrier<> start_;
  std::barrier<> done_;
  std::vector<double> seconds_;
  std::function<void()> work_;
  bool quit_ = false;
  std::vector<std::thread> workers_;
};

// Registers a burst row: `log` is one entry, `drain` waits until the queue is empty.
template <class Log, class Drain>
void burstRow(const char* name, Bursts& bursts, Log log, Drain drain) {
  benchmark::RegisterBenchmark(name, [&bursts, log, drain](benchmark::State& state) {
    for (auto _ : state) {
      state.SetIterationTime(bursts.run(log));
      drain();
    }
    state.SetItemsProcessed(state.iterations() * bursts.perThread());
  })->UseManualTime();
}

// A pipe read 4 KiB at a time, with a pause of 200 us after each read.
class SlowPipe {
 public:
  SlowPipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) bench::fail("pipe2 failed");
    read_ = p[0];
    write_ = p[1];
    reader_ = std::thread([fd = read_] {
      static char buf[4096];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~SlowPipe() {
    close(write_);
    reader_.join();
    close(read_);
  }
  int writeFd() const { return write_; }

 private:
  int read_ = -1;
  int write_ = -1;
  std::thread reader_;
};

// A journald that was stopped: a datagram socket bound at a path and never read.
class StoppedJournald {
 public:
  StoppedJournald() {
    char dir[] = "/tmp/async-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) bench::fail("mkdtemp failed");
    dir_ = dir;
    path_ = dir_ + "/socket";
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
      bench::fail("binding the stopped journald's socket failed");
    }
  }
  ~StoppedJournald() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  int fd_ = -1;
};

int openOrFail(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) bench::fail(std::string("cannot open ") + path);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  bench::setUp();
  if (sl::start()) bench::fail("no memory to start the structured loggers");

  const int devnull = openOrFail("/dev/null", O_WRONLY);
  char filePath[] = "/tmp/async-bench-file-XXXXXX";
  const int fileFd = mkstemp(filePath);
  if (fileFd < 0) bench::fail("mkstemp failed");
  close(fileFd);
  const int file = openOrFail(filePath, O_WRONLY | O_APPEND);

  // The lines both write, compared on standard error first.
  {
    OursAsync ours(sl::stderrOutput());
    SpdlogAsync spd(std::make_shared<bench::FdSink<std::mutex>>(2));
    bench::requireSameShape({
        {"ours, async",
         [&] {
           logOurs(ours.logger);
           ours.drain();
         }},
        {"spdlog async_logger",
         [&] {
           logSpdlog(*spd.logger);
           ++spd.sent;
           spd.drain();
         }},
    });
  }

  OursAsync oursNull(sl::fdOutput(devnull));
  SpdlogAsync spdNull(std::make_shared<spdlog::sinks::basic_file_sink_mt>("/dev/null"));
  Bursts one(1);
  Bursts eight(8);
  std::atomic<std::uint64_t> spdSent{0};
  const auto spdLog = [&](SpdlogAsync& s) {
    return [&s, &spdSent] {
      logSpdlog(*s.logger);
      spdSent.fetch_add(1, std::memory_order_relaxed);
    };
  };
  const auto spdDrain = [&](SpdlogAsync& s) {
    return [&s, &spdSent] {
      s.sent = spdSent.load();
      s.drain();
    };
  };
  // Each spdlog logger counts from where the shared counter stood when it began.
  spdSent = spdNull.sink->count();
  burstRow(
      "async_caller1_ours", one, [&] { logOurs(oursNull.logger); }, [&] { oursNull.drain(); });
  burstRow("async_caller1_spdlog", one, spdLog(spdNull), spdDrain(spdNull));
  burstRow(
      "async_caller8_ours", eight, [&] { logOurs(oursNull.logger); }, [&] { oursNull.drain(); });
  burstRow("async_caller8_spdlog", eight, spdLog(spdNull), spdDrain(spdNull));
  // Eight threads, each with a logger of its own on the one asynchronous output.
  std::vector<std::unique_ptr<sl::Logger>> ownLoggers;
  for (int t = 0; t < 8; ++t) {
    ownLoggers.push_back(std::make_unique<sl::Logger>(sl::Settings{.output = oursNull.out}));
  }
  std::atomic<int> nextLogger{0};
  burstRow(
      "async_caller8own_ours", eight,
      [&] {
        thread_local sl::Logger* mine =
            ownLoggers[static_cast<std::size_t>(nextLogger++ % 8)].get();
        logOurs(*mine);
      },
      [&] { oursNull.drain(); });

  // Throughput: a fresh logger each iteration (both sides start a thread), every line written
  // before the time stops.
  const auto throughput = [&](const char* name, bool toFile, bool oursSide) {
    benchmark::RegisterBenchmark(name, [=](benchmark::State& state) {
      for (auto _ : state) {
        if (toFile) {
          state.PauseTiming();
          if (ftruncate(file, 0) != 0) bench::fail("ftruncate failed");
          state.ResumeTiming();
        }
        if (oursSide) {
          OursAsync ours(sl::fdOutput(toFile ? file : devnull));
          for (int i = 0; i < kThroughputLines; ++i) logOurs(ours.logger);
          ours.drain();
        } else {
          SpdlogAsync spd(std::make_shared<spdlog::sinks::basic_file_sink_mt>(
              toFile ? std::string(filePath) : std::string("/dev/null")));
          for (int i = 0; i < kThroughputLines; ++i) logSpdlog(*spd.logger);
          spd.sent = kThroughputLines;
          spd.drain();
        }
      }
      state.SetItemsProcessed(state.iterations() * kThroughputLines);
    });
  };
  throughput("async_devnull_ours", false, true);
  throughput("async_devnull_spdlog", false, false);
  throughput("async_file_ours", true, true);
  throughput("async_file_spdlog", true, false);

  // A slow inner destination: the caller's cost should stay what it is on /dev/null.
  SlowPipe slow;
  OursAsync oursSlow(sl::fdOutput(slow.writeFd()));
  SpdlogAsync spdSlow(std::make_shared<bench::FdSink<std::mutex>>(slow.writeFd()));
  burstRow(
      "async_slowpipe_ours", one, [&] { logOurs(oursSlow.logger); }, [&] { oursSlow.drain(); });
  std::atomic<std::uint64_t> slowSent{0};
  burstRow(
      "async_slowpipe_spdlog", one,
      [&] {
        logSpdlog(*spdSlow.logger);
        slowSent.fetch_add(1, std::memory_order_relaxed);
      },
      [&] {
        spdSlow.sent = slowSent.load();
        spdSlow.drain();
      });

  // The journal hook, journald stopped: synchronously, and behind an asynchronous hook.
  StoppedJournald stopped;
  jr::Client client(stopped.path());
  if (client.start()) bench::fail("journal client start failed");
  sl::Logger journalSync(sl::Settings{.output = sl::discardOutput()});
  journalSync.addHook(std::make_shared<jr::JournalHook>(client));
  auto journalAsyncHook = jr::asyncJournalHook(client, {.capacity = kCapacity});
  sl::Logger journalAsync(sl::Settings{.output = sl::discardOutput()});
  journalAsync.addHook(journalAsyncHook);
  // Fill journald's queue and take the one 100 ms wait before anything is measured.
  for (int i = 0; i < 64; ++i) logOurs(journalSync);
  burstRow(
      "async_journal_sync", one, [&] { logOurs(journalSync); }, [] {});
  burstRow(
      "async_journal_ours", one, [&] { logOurs(journalAsync); },
      [&] { (void)journalAsyncHook->flush(); });

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(filePath);
  return 0;
}
