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
#include "stdlog/stream.h"
#include "stdlog/write_all.h"

namespace platform::structlog {
namespace {

constexpr std::string_view kLevelNames[kLevelCount] = {"panic", "fatal", "error", "warning",
                                                       "info",  "debug", "trace"};

class StderrOutput final : public Output {
 public:
  std::error_code write(std::string_view line) noexcept override {
    return stdlog::standardError().write(line);
  }
  int fd() const noexcept override { return stdlog::standardError().fd(); }
};

class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) noexcept : fd_(fd) {}
  std::error_code write(std::string_view line) noexcept override {
    return stdlog::writeAll(fd_, line);
  }
  int fd() const noexcept override { return fd_; }

 private:
  const int fd_;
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
    (void)stdlog::standardError().write(msg);
  } catch (const std::bad_alloc&) {
    // No memory for the error's text: say so from a buffer on the stack.
    constexpr std::string_view kNoMemory = "Cannot allocate memory\n";
    char buf[128];
    const std::size_t n = std::min(prefix.size(), sizeof buf - kNoMemory.size());
    std::memcpy(buf, prefix.data(), n);
    std::memcpy(buf + n, kNoMemory.data(), kNoMemory.size());
    (void)stdlog::standardError().write(std::string_view(buf, n + kNoMemory.size()));
  }
}

// Buffers an entry is built in. Each thread keeps one set and reuses it, so that writing an entry
// allocates nothing once the buffers have grown; a nested write (a hook that logs) or a write
// after the thread's buffers are gone (from a destructor at exit) uses a set of its own.
struct Scratch {
  Entry entry;
  std::string line;
  std::vector<std::shared_ptr<Hook>> hooks;
  bool busy = false;
};

enum : unsigned char { kScratchUnused, kScratchLive, kScratchGone };
thread_local unsigned char tlsScratchState = kScratchUnused;  // trivial: valid until thread end

struct ScratchHolder {
  Scratch scratch;
  ~ScratchHolder() { tlsScratchState = kScratchGone; }
};

Scratch* claimThreadScratch() noexcept {
  if (tlsScratchState == kScratchGone) return nullptr;
  thread_local ScratchHolder holder;
  tlsScratchState = kScratchLive;
  if (holder.scratch.busy) return nullptr;
  holder.scratch.busy = true;
  return &holder.scratch;
}

class Workspace {
 public:
  Workspace() noexcept : shared_(claimThreadScratch()) {
    if (shared_ == nullptr) own_.emplace();
  }
  ~Workspace() {
    if (shared_ == nullptr) return;
    Scratch& s = *shared_;
    if (!s.entry.fields.empty()) s.entry.fields.clear();
    s.hooks.clear();  // the hooks' lifetime is not the thread's
    base::releaseIfLarge(s.line);
    base::releaseIfLarge(s.entry.message);
    s.busy = false;
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  Scratch& get() noexcept { return shared_ != nullptr ? *shared_ : *own_; }

 private:
  Scratch* shared_;
  std::optional<Scratch> own_;
};

}  // namespace

std::string_view levelName(Level level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < kLevelCount ? kLevelNames[i] : std::string_view("unknown");
}

std::shared_ptr<Output> stderrOutput() {
  return std::make_shared<StderrOutput>();
}
std::shared_ptr<Output> fdOutput(int fd) {
  // Descriptor 2 has one lock for all its writers, so that lines never split one another.
  if (fd == stdlog::standardError().fd()) return stderrOutput();
  return std::make_shared<FdOutput>(fd);
}
std::shared_ptr<Output> discardOutput() {
  return std::make_shared<DiscardOutput>();
}

Logger::Logger(Settings settings)
    : output_(settings.output ? std::move(settings.output) : stderrOutput()),
      formatter_(settings.formatter ? std::move(settings.formatter) : textFormatter()),
      exitFunc_(settings.exitFunc ? std::move(settings.exitFunc)
                                  : std::function<void(int)>([](int code) { std::exit(code); })),
      level_(settings.level),
      reportCaller_(settings.reportCaller) {}

void Logger::log(Level level, std::string_view message) {
  write(level, message, nullptr);
}

void Logger::log(Level level, std::string_view message, Fields fields) {
  write(level, message, &fields);
}

void Logger::write(Level level, std::string_view message, Fields* fields) {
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
      entry.time = Clock::now();
      entry.level = level;
      entry.message.assign(message);
      if (fields != nullptr) {
        entry.fields = std::move(*fields);
      } else if (!entry.fields.empty()) {
        entry.fields.clear();
      }

      std::shared_ptr<Output> output;
      const auto index = static_cast<std::size_t>(level);
      {
        std::lock_guard<std::mutex> lock(mu_);
        output = output_;
        if (index < kLevelCount && !hooks_[index].empty()) {
          s.hooks.assign(hooks_[index].begin(), hooks_[index].end());
        }
      }
      for (const auto& hook : s.hooks) {
        if (const std::error_code hec = hook->fire(entry)) {
          reportFailure("Failed to fire hook: ", hec);
          break;
        }
      }
      s.hooks.clear();

      s.line.clear();
      ec = formatter_->format(entry, *output, s.line);
      formatted = !ec;
      if (formatted) {
        // SIGPIPE is blocked before the lock is taken, so the lock covers only the write.
        platform::stdlog::SigpipeGuard guard;
        std::lock_guard<std::mutex> lock(mu_);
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
  std::lock_guard<std::mutex> lock(mu_);
  for (Level level : levels) {
    const auto index = static_cast<std::size_t>(level);
    if (index < kLevelCount) hooks_[index].push_back(hook);
  }
}

void Logger::setOutput(std::shared_ptr<Output> output) {
  if (!output) output = stderrOutput();
  std::shared_ptr<Output> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::exchange(output_, std::move(output));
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
  std::lock_guard<std::mutex> lock(mu_);
  return reportCaller_;
}

void Logger::setReportCaller(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  reportCaller_ = on;
}

Clock::time_point baseTime() {
  // A time_point is trivially destructible, so this static needs no destructor at exit.
  static const Clock::time_point base = Clock::now();
  return base;
}

Logger& defaultLogger() {
  // Never destroyed, so that writing from a static destructor stays safe.
  static Logger* const logger = new Logger(Settings{});
  return *logger;
}

void start() {
  // Read the time zone once, before any line needs it (localtime_r does not re-read TZ).
  static const bool started = [] {
    tzset();
    (void)baseTime();
    (void)defaultLogger();
    return true;
  }();
  (void)started;
}

}  // namespace platform::structlog
