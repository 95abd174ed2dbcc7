// Levels, outputs, the logger's write path and the process-wide default logger.

#include <fmt/compile.h>
#include <fmt/format.h>
#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/once.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/base/thread_cache.h>
#include <panel-platform/base/time_zone.h>
#include <panel-platform/io/stream.h>
#include <panel-platform/io/terminal.h>
#include <panel-platform/structlog/direct_stream.h>
#include <panel-platform/structlog/formatting.h>
#include <panel-platform/structlog/structlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <optional>
#include <typeinfo>
#include <utility>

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
  bool takesSeveralLines() const noexcept override { return true; }
  io::Stream& stream() const noexcept { return stream_; }

 private:
  io::Stream& stream_;
};

// The stream a logger may write to directly, under the stream's own lock only: that of a
// descriptor's output, which serialises its whole writes itself. Null for any other output.
// FdOutput is final, so comparing the dynamic type is enough, and calls nothing in the C++ runtime
// (a dynamic_cast calls __dynamic_cast, at every start-up).
io::Stream* directStream(const Output& output) noexcept {
  if (typeid(output) != typeid(FdOutput)) return nullptr;
  return &static_cast<const FdOutput&>(output).stream();
}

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
    // A report that cannot be written has nowhere else to go.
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
  std::string message;  // a message formatted from arguments
  std::string line;
  std::vector<std::shared_ptr<Hook>> hooks;
};

// Leases the thread's Scratch and, when done, lets go of what must not stay with the thread.
class Workspace {
 public:
  Workspace() = default;
  ~Workspace() {
    Scratch& s = *lease_;
    // The entry's views point at the caller's data: drop them. The usual entry leaves nothing
    // else behind: one test for all of it.
    s.entry.message = {};
    s.entry.fields = {};
    if (s.entry.caller.has_value() || !s.hooks.empty() ||
        s.line.capacity() > base::kKeptBufferBytes ||
        s.message.capacity() > base::kKeptBufferBytes) {
      letGo(s);
    }
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  Scratch& get() noexcept { return *lease_; }

 private:
  [[gnu::noinline]] static void letGo(Scratch& s) noexcept {
    s.entry.caller.reset();
    if (!s.hooks.empty()) s.hooks.clear();  // the hooks' lifetime is not the thread's
    base::releaseIfLarge(s.line);
    base::releaseIfLarge(s.message);
  }

  base::ThreadCache<Scratch>::Lease lease_;
};

}  // namespace

namespace internal {

constinit std::atomic<ClockRead> clockRead{&::clock_gettime};
// The time a failed reading gives, and the second of the last good reading (none at first):
// lastGoodTime is written when that second changes, so that the word every entry reads is
// written once a second, not by every entry.
constinit std::atomic<std::int64_t> lastGoodTime{0};
constinit std::atomic<std::int64_t> lastGoodSecond{kNoGoodSecond};

void forgetGoodReadings() noexcept {
  lastGoodTime.store(0, std::memory_order_relaxed);
  lastGoodSecond.store(kNoGoodSecond, std::memory_order_relaxed);
}

}  // namespace internal

namespace {

// The time for an entry written now: the clock's reading, or, when the clock fails or reads a
// second that Time cannot hold, the first good reading of the last good second (the epoch
// before any), so that the line repeats the last good stamp. Clock::now() would read the same
// failing clock and make a time of what it left behind. The clock is called through the pointer
// as directly as through the library's own entry (no PLT stub); tv_nsec is below a second
// whenever the call succeeds.
[[gnu::always_inline]] inline Time now() noexcept {
  struct timespec ts;
  std::int64_t micros;
  if (internal::clockRead.load(std::memory_order_relaxed)(CLOCK_REALTIME, &ts) != 0 ||
      __builtin_mul_overflow(static_cast<std::int64_t>(ts.tv_sec), std::int64_t{1'000'000},
                             &micros) ||
      __builtin_add_overflow(
          micros, static_cast<std::int64_t>(static_cast<std::uint64_t>(ts.tv_nsec) / 1000),
          &micros)) [[unlikely]] {
    return Time(std::chrono::microseconds(internal::lastGoodTime.load(std::memory_order_relaxed)));
  }
  const std::int64_t second = ts.tv_sec;
  if (internal::lastGoodSecond.load(std::memory_order_relaxed) != second) [[unlikely]] {
    internal::lastGoodTime.store(micros, std::memory_order_relaxed);
    internal::lastGoodSecond.store(second, std::memory_order_relaxed);
  }
  return Time(std::chrono::microseconds(micros));
}

}  // namespace

std::string_view levelName(Level level) noexcept {
  const auto i = static_cast<std::size_t>(level);
  return i < kLevelCount ? kLevelNames[i] : std::string_view("unknown");
}

void Value::appendText(std::string& out) const {
  switch (kind_) {
    case Kind::Text:
      out.append(text_);
      return;
    case Kind::ErrorCode:
      out.append(error_.category->message(error_.value));
      return;
    case Kind::Formatted:
      formatted_.format(out, formatted_);
      return;
    case Kind::Int:
    case Kind::Uint:
    case Kind::Double:
    case Kind::Float:
    case Kind::Bool:
      break;
  }
  char buf[internal::kNumberTextBytes];
  out.append(buf, internal::numberText(*this, buf));
}

std::string Value::text() const {
  std::string out;
  appendText(out);
  return out;
}

bool Target::terminal() const noexcept {
  return knownTerminal ? *knownTerminal : io::isTerminal(fd);
}

bool isTerminal(const Output& output) noexcept {
  return io::isTerminal(output.fd());
}

namespace internal {

DirectStream::DirectStream(const Output& output) noexcept : stream_(directStream(output)) {}

io::Stream* DirectStream::set(const Output& output) noexcept {
  return stream_.exchange(directStream(output), std::memory_order_acq_rel);
}

void DirectStream::waitForWrites(io::Stream* replaced) noexcept {
  // A write to the stream that started before set() ends before this returns; one that takes
  // the stream's lock after this finds the stream replaced and writes nothing there.
  if (replaced != nullptr) replaced->waitForWrites();
}

}  // namespace internal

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
      onError_(std::move(settings.onError)),
      level_(settings.level),
      outputLevel_(settings.level) {
  const int fd = output_->fd();
  base::MutexLock lock(mu_);
  (void)direct_.set(*output_);
  outputFd_.store(fd, std::memory_order_relaxed);
  summary_.store(reportCaller_ ? kCallerBit : 0, std::memory_order_release);
}

void Logger::reportUnbuilt(bool noMemory) noexcept {
  reportError(
      "Failed to format log entry, ",
      std::make_error_code(noMemory ? std::errc::not_enough_memory : std::errc::invalid_argument));
}

namespace {
// Set while an error handler runs on this thread (trivially destructible: valid at thread exit).
thread_local bool insideErrorHandler = false;
}  // namespace

void Logger::reportError(std::string_view prefix, const std::error_code& ec) noexcept {
  if (!onError_ || insideErrorHandler) {
    reportFailure(prefix, ec);
    return;
  }
  constexpr std::string_view kNoMemory = "Cannot allocate memory";
  char fixed[128];
  std::string built;
  std::string_view text;
  try {
    const std::string message = ec.message();
    built.reserve(prefix.size() + message.size());
    built.append(prefix).append(message);
    text = built;
  } catch (const std::bad_alloc&) {
    // No memory for the error's text: the handler gets it from a buffer on the stack.
    const std::size_t n = std::min(prefix.size(), sizeof fixed - kNoMemory.size());
    std::memcpy(fixed, prefix.data(), n);
    std::memcpy(fixed + n, kNoMemory.data(), kNoMemory.size());
    text = std::string_view(fixed, n + kNoMemory.size());
  }
  insideErrorHandler = true;
  try {
    onError_(text, ec);
  } catch (...) {
    insideErrorHandler = false;
    reportFailure(prefix, ec);
    return;
  }
  insideErrorHandler = false;
}

void Logger::Println(base::SourceLocation where) {
  if (dropped(Level::Info)) return;
  write(Level::Info, {}, nullptr, {}, where);
}

std::error_code Logger::writeOwn(std::string_view line, Level level) noexcept {
  // A descriptor's stream serialises whole writes itself: the logger's lock would only keep the
  // output alive, and the stream, never destroyed, does not need that.
  if (const std::optional<std::error_code> ec = internal::DirectStreamWrite::write(direct_, line))
      [[likely]] {
    return *ec;
  }
  // Any other output, or the output was replaced in between: under the logger's lock, which
  // keeps the output alive and serialises its writes.
  base::MutexLock lock(mu_);
  return output_->writeEntry(line, level);
}

void Logger::write(Level level, std::string_view text, const fmt::format_args* args, Fields fields,
                   const base::SourceLocation& where) {
  std::string_view message = text;
  {
    Workspace workspace;
    Scratch& s = workspace.get();
    Entry& entry = s.entry;
    bool messageBuilt = args == nullptr;
    bool noMemory = false;
    try {
      if (args != nullptr) {
        s.message.clear();
        fmt::vformat_to(std::back_inserter(s.message), fmt::string_view(text.data(), text.size()),
                        *args);
        message = s.message;
        messageBuilt = true;
      }
      entry.time = now();
      entry.level = level;
      entry.message = message;
      entry.fields = fields;
      entry.where = where;

      const auto index = static_cast<std::size_t>(level);
      // Whether the logger's own output (and so its hooks) wants the entry; when it does not, a
      // destination does.
      const bool own = static_cast<unsigned>(level) <=
                       static_cast<unsigned>(outputLevel_.load(std::memory_order_relaxed));
      const std::uint32_t levelBit = own && index < kLevelCount ? std::uint32_t{1} << index : 0;
      const std::uint32_t summary = summary_.load(std::memory_order_acquire);
      // The destinations there are now; read without the lock (see lastDestination_).
      internal::DestinationSink* const lastDestination =
          lastDestination_.load(std::memory_order_acquire);
      if ((summary & (levelBit | kCallerBit)) != 0) {
        base::MutexLock lock(mu_);
        if (levelBit != 0 && !hooks_[index].empty()) {
          s.hooks.assign(hooks_[index].begin(), hooks_[index].end());
        }
        if (reportCaller_) entry.caller = where;
      }
      for (const auto& hook : s.hooks) {
        if (const std::error_code hec = hook->fire(entry)) {
          reportError("Failed to fire hook: ", hec);
          break;
        }
      }
      if (!s.hooks.empty()) s.hooks.clear();

      if (own) {
        s.line.clear();
        const Target target{.fd = outputFd_.load(std::memory_order_relaxed)};
        if (const std::error_code ec = formatter_->format(entry, target, s.line)) [[unlikely]] {
          reportError("Failed to format log entry, ", ec);
        } else if (const std::error_code wec = writeOwn(s.line, level)) [[unlikely]] {
          if (wec != Errc::StillFailing) reportError("Failed to write to log, ", wec);
        }
      }
      if (lastDestination != nullptr) [[unlikely]] {
        writeDestinations(entry, lastDestination, s.line);
      }
    } catch (const std::bad_alloc&) {
      noMemory = true;
      reportError("Failed to format log entry, ",
                  std::make_error_code(std::errc::not_enough_memory));
    } catch (...) {
      // A value's fmt::formatter, or a format argument, that threw (anything, not only a
      // std::exception: the caller's exception must not leave the logger).
      reportError("Failed to format log entry, ",
                  std::make_error_code(std::errc::invalid_argument));
    }
    if (level == Level::Panic) {
      (void)flush();  // what fails has reported itself; the panic is thrown either way
      // The message may live in this thread's buffers: copy it before they are let go. Without
      // the memory for the message or its copy, the panic still ends the call chain, with a
      // fixed text.
      if (!messageBuilt && noMemory) throw Panic(Panic::NoMemory{});
      std::optional<Panic> panic;
      try {
        panic.emplace(std::string(message));
      } catch (const std::bad_alloc&) {
        throw Panic(Panic::NoMemory{});
      }
      throw std::move(*panic);
    }
  }
  if (level == Level::Fatal) endFatal();
}

std::error_code Logger::flush() noexcept {
  // Without allocating (this also runs on the way out of a fatal or panic entry, perhaps out of
  // memory): the hooks are copied a few at a time, and flushed outside the lock (a flush waits
  // for a writer thread, which may log through this logger). A hook of several levels is flushed
  // more than once; a flush of nothing returns at once.
  constexpr std::size_t kRound = 16;
  std::size_t level = 0;
  std::size_t index = 0;
  std::shared_ptr<Output> output;
  std::error_code first;
  const auto keep = [&first](std::error_code ec) noexcept {
    if (ec && !first) first = ec;
  };
  for (;;) {
    std::array<std::shared_ptr<Hook>, kRound> round;
    std::size_t n = 0;
    {
      base::MutexLock lock(mu_);
      output = output_;
      for (; level < kLevelCount && n < kRound; ++level, index = 0) {
        const auto& hooks = hooks_[level];
        for (; index < hooks.size() && n < kRound; ++index) {
          if (std::find(round.begin(), round.begin() + static_cast<std::ptrdiff_t>(n),
                        hooks[index]) == round.begin() + static_cast<std::ptrdiff_t>(n)) {
            round[n++] = hooks[index];
          }
        }
        if (index < hooks.size()) break;  // the round is full: go on from here
      }
    }
    for (std::size_t i = 0; i < n; ++i) keep(round[i]->flush());
    if (level >= kLevelCount) break;
  }
  keep(output->flush());
  // The destinations' outputs too (an asynchronous file output behind one), outside every lock.
  // They live as long as the logger, so a walk without the lock is safe.
  if (internal::DestinationSink* const last = lastDestination_.load(std::memory_order_acquire)) {
    for (internal::DestinationSink* d = firstDestination_.load(std::memory_order_acquire);;
         d = d->next.load(std::memory_order_acquire)) {
      keep(d->output->flush());
      if (d == last) break;
    }
  }
  return first;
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
      summary_.fetch_or(std::uint32_t{1} << index, std::memory_order_release);
    }
  }
}

void Logger::setOutput(std::shared_ptr<Output> output) {
  if (!output) output = stderrOutput();
  // The output's own code (fd()) runs before the lock is taken.
  const int fd = output->fd();
  std::shared_ptr<Output> old;
  io::Stream* oldStream;
  {
    base::MutexLock lock(mu_);
    oldStream = direct_.set(*output);
    old = std::exchange(output_, std::move(output));
    outputFd_.store(fd, std::memory_order_relaxed);
  }
  // A write to the old stream that started before the exchange ends before this returns; one that
  // takes the stream's lock after this finds the stream replaced and writes nothing there.
  internal::DirectStream::waitForWrites(oldStream);
  // `old` is released here, outside the lock: no write can be in flight through it any more.
}

void Logger::setLevel(Level level) {
  base::MutexLock lock(mu_);
  outputLevel_.store(level, std::memory_order_relaxed);
  level_.store(std::max(level, widestDestination_), std::memory_order_relaxed);
}

Level Logger::level() const {
  return outputLevel_.load(std::memory_order_relaxed);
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

Time baseTime() {
  // One word, set once by whichever call comes first: no guard for a fork to catch half taken.
  static constinit std::atomic<Time::rep> base{0};
  Time::rep seen = base.load(std::memory_order_acquire);
  if (seen == 0) {
    const Time::rep taken = std::max<Time::rep>(now().time_since_epoch().count(), 1);
    if (base.compare_exchange_strong(seen, taken, std::memory_order_acq_rel)) seen = taken;
  }
  return Time(Time::duration(seen));
}

Logger& defaultLogger() {
  // Never destroyed, so that writing from a static destructor stays safe.
  static constinit base::LazyStatic<Logger> logger;
  return logger.get([] { return Logger(Settings{}); });
}

std::error_code start() noexcept {
  // Read the time zone once, before any line needs it (localtime_r does not re-read TZ). A
  // function-local static whose initialiser throws is not made, so the next call tries again.
  try {
    static constinit base::Once once;
    once.call([] {
      base::readTimeZoneOnce();
      (void)baseTime();
      (void)defaultLogger();
    });
    return {};
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
}

}  // namespace platform::structlog
