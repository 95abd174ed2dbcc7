// Levels, outputs, the logger's write path and the process-wide default logger.

#include "structlog/structlog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <utility>

#include "base/kept_buffer.h"
#include "base/mutex.h"
#include "base/never_destroyed.h"
#include "base/source_location.h"
#include "base/thread_cache.h"
#include "base/time_zone.h"
#include "io/stream.h"
#include "io/write_all.h"

namespace platform::structlog {
namespace {

constexpr std::string_view kLevelNames[kLevelCount] = {"panic", "fatal", "error", "warning",
                                                       "info",  "debug", "trace"};

// Any descriptor, through the one stream of that descriptor in the process, so that every output
// and logger writing to it shares one lock. The stream is never destroyed, so a reference taken
// once stays good.
class FdOutput final : public Output {
 public:
  explicit FdOutput(io::Stream& stream) noexcept : stream_(stream) {}
  std::error_code write(std::string_view line) noexcept override { return stream_.write(line); }
  int fd() const noexcept override { return stream_.fd(); }

 private:
  io::Stream& stream_;
};

class DiscardOutput final : public Output {
 public:
  std::error_code write(std::string_view) noexcept override { return {}; }
};

// "<prefix><error text>\n" in one write to standard error.
void reportFailure(std::string_view prefix, const std::error_code& ec) noexcept {
  try {
    const std::string text = ec.message();
    std::string msg;
    msg.reserve(prefix.size() + text.size() + 1);
    msg.append(prefix).append(text).push_back('\n');
    (void)io::standardError().write(msg);
  } catch (const std::bad_alloc&) {
    // No memory for the error's text: say so from a buffer on the stack.
    constexpr std::string_view kNoMemory = "Cannot allocate memory\n";
    char buf[128];
    const std::size_t n = std::min(prefix.size(), sizeof buf - kNoMemory.size());
    std::memcpy(buf, prefix.data(), n);
    std::memcpy(buf + n, kNoMemory.data(), kNoMemory.size());
    (void)io::standardError().write(std::string_view(buf, n + kNoMemory.size()));
  }
}

// Buffers an entry is built in, one set per thread (see base::ThreadCache: a nested write from a
// hook, or a write after the thread's set is gone, gets a set of its own). Writing an entry
// allocates nothing once they have grown.
struct Scratch {
  Entry entry;
  std::string line;
  std::vector<std::shared_ptr<Hook>> hooks;
  // The output the thread last formatted for and its generation (0: none), so that an entry whose
  // logger still has that output takes no lock and copies no shared_ptr before the write.
  std::shared_ptr<Output> output;
  std::uint64_t outputGeneration = 0;
};

// Leases the thread's Scratch and, when done, lets go of what must not stay with the thread.
class Workspace {
 public:
  Workspace() = default;
  ~Workspace() {
    Scratch& s = *lease_;
    // The usual entry leaves nothing behind: one test for all of it.
    if (!s.entry.fields.empty() || s.entry.caller.has_value() || !s.hooks.empty() ||
        s.line.capacity() > base::kKeptBufferBytes ||
        s.entry.message.capacity() > base::kKeptBufferBytes) {
      letGo(s);
    }
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  Scratch& get() noexcept { return *lease_; }

 private:
  [[gnu::noinline]] static void letGo(Scratch& s) noexcept {
    if (!s.entry.fields.empty()) s.entry.fields.clear();
    s.entry.caller.reset();
    if (!s.hooks.empty()) s.hooks.clear();  // the hooks' lifetime is not the thread's
    base::releaseIfLarge(s.line);
    base::releaseIfLarge(s.entry.message);
  }

  base::ThreadCache<Scratch>::Lease lease_;
};

// The time as Clock::now() has it (CLOCK_REALTIME to the nanosecond), read without the call
// through the C++ library.
Clock::time_point now() noexcept {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return Clock::now();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Output generations, unique in the process; 0 is never one.
std::atomic<std::uint64_t> nextOutputGeneration{1};

std::uint64_t newOutputGeneration() noexcept {
  return nextOutputGeneration.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::string_view levelName(Level level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < kLevelCount ? kLevelNames[i] : std::string_view("unknown");
}

std::shared_ptr<Output> stderrOutput() {
  return std::make_shared<FdOutput>(io::standardError());
}
std::shared_ptr<Output> fdOutput(int fd) {
  return std::make_shared<FdOutput>(io::stream(fd));
}
std::shared_ptr<Output> discardOutput() {
  return std::make_shared<DiscardOutput>();
}

Logger::Logger(Settings settings)
    : output_(settings.output ? std::move(settings.output) : stderrOutput()),
      reportCaller_(settings.reportCaller),
      formatter_(settings.formatter ? std::move(settings.formatter) : textFormatter()),
      exitFunc_(settings.exitFunc ? std::move(settings.exitFunc)
                                  : std::function<void(int)>([](int code) { std::exit(code); })),
      level_(settings.level) {
  base::MutexLock lock(mu_);
  publishOutput(newOutputGeneration());
  if (reportCaller_) summary_.fetch_or(kCallerBit, std::memory_order_release);
}

void Logger::publishOutput(std::uint64_t generation) {
  const std::uint64_t flags =
      summary_.load(std::memory_order_relaxed) & ((std::uint64_t{1} << kGenerationShift) - 1);
  summary_.store(flags | generation << kGenerationShift, std::memory_order_release);
}

void Logger::log(Level level, Message message) {
  write(level, message.text(), nullptr, message.where());
}

void Logger::log(Level level, Message message, Fields fields) {
  write(level, message.text(), &fields, message.where());
}

void Logger::Println(base::SourceLocation where) {
  write(Level::Info, {}, nullptr, where);
}

void Logger::write(Level level, std::string_view message, Fields* fields,
                   const base::SourceLocation& where) {
  // Dropped entries cost a comparison: no time, no hooks, no formatting.
  if (static_cast<unsigned>(level) >
      static_cast<unsigned>(level_.load(std::memory_order_relaxed))) {
    if (level == Level::Fatal) exitFunc_(1);
    return;
  }

  {
    Workspace workspace;
    Scratch& s = workspace.get();
    Entry& entry = s.entry;
    std::error_code ec;
    bool formatted = false;
    try {
      entry.time = now();
      entry.level = level;
      entry.where = where;
      entry.message.assign(message);
      if (fields != nullptr) {
        entry.fields = std::move(*fields);
      } else if (!entry.fields.empty()) {
        entry.fields.clear();
      }

      const auto index = static_cast<std::size_t>(level);
      const std::uint64_t levelBit = index < kLevelCount ? std::uint64_t{1} << index : 0;
      const std::uint64_t summary = summary_.load(std::memory_order_acquire);
      if ((summary & (levelBit | kCallerBit)) != 0 ||
          s.outputGeneration != summary >> kGenerationShift) {
        base::MutexLock lock(mu_);
        const std::uint64_t generation =
            summary_.load(std::memory_order_relaxed) >> kGenerationShift;
        if (s.outputGeneration != generation) {
          s.output = output_;
          s.outputGeneration = generation;
        }
        if (levelBit != 0 && !hooks_[index].empty()) {
          s.hooks.assign(hooks_[index].begin(), hooks_[index].end());
        }
        if (reportCaller_) entry.caller = where;
      }
      for (const auto& hook : s.hooks) {
        if (const std::error_code hec = hook->fire(entry)) {
          reportFailure("Failed to fire hook: ", hec);
          break;
        }
      }
      if (!s.hooks.empty()) s.hooks.clear();

      s.line.clear();
      ec = formatter_->format(entry, *s.output, s.line);
      formatted = !ec;
      if (formatted) {
        base::MutexLock lock(mu_);
        ec = output_->write(s.line);
      }
    } catch (const std::bad_alloc&) {
      ec = std::make_error_code(std::errc::not_enough_memory);
    }
    if (ec) {
      reportFailure(formatted ? "Failed to write to log, " : "Failed to format log entry, ", ec);
    }
  }

  if (level == Level::Panic) throw Panic(std::string(message));
  if (level == Level::Fatal) exitFunc_(1);
}

void Logger::addHook(std::shared_ptr<Hook> hook) {
  if (!hook) return;
  // levels() is the hook's own code: call it before taking the lock.
  const std::vector<Level> levels = hook->levels();
  base::MutexLock lock(mu_);
  for (Level level : levels) {
    const auto index = static_cast<std::size_t>(level);
    if (index < kLevelCount) {
      hooks_[index].push_back(hook);
      summary_.fetch_or(std::uint64_t{1} << index, std::memory_order_release);
    }
  }
}

void Logger::setOutput(std::shared_ptr<Output> output) {
  if (!output) output = stderrOutput();
  std::shared_ptr<Output> old;
  {
    base::MutexLock lock(mu_);
    old = std::exchange(output_, std::move(output));
    publishOutput(newOutputGeneration());
  }
  // `old` is released here, outside the lock.
}

void Logger::setLevel(Level level) {
  level_.store(level, std::memory_order_relaxed);
}

Level Logger::level() const {
  return level_.load(std::memory_order_relaxed);
}

bool Logger::reportCaller() const {
  base::MutexLock lock(mu_);
  return reportCaller_;
}

void Logger::setReportCaller(bool on) {
  base::MutexLock lock(mu_);
  reportCaller_ = on;
  if (on) {
    summary_.fetch_or(kCallerBit, std::memory_order_release);
  } else {
    summary_.fetch_and(~kCallerBit, std::memory_order_release);
  }
}

Clock::time_point baseTime() {
  // A time_point is trivially destructible, so this static needs no destructor at exit.
  static const Clock::time_point base = Clock::now();
  return base;
}

Logger& defaultLogger() {
  // Never destroyed, so that writing from a static destructor stays safe.
  static base::NeverDestroyed<Logger> logger(Settings{});
  return logger.get();
}

void start() {
  // Read the time zone once, before any line needs it (localtime_r does not re-read TZ).
  static const bool started = [] {
    base::readTimeZoneOnce();
    (void)baseTime();
    (void)defaultLogger();
    return true;
  }();
  (void)started;
}

}  // namespace platform::structlog
