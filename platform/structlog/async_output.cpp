// The asynchronous output and hook: one queue type (slots, indices, the writer thread, the fork
// and exit handling) and two kinds of slot, lines and copied entries.

#include <fmt/format.h>
#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/once.h>
#include <panel-platform/base/thread_cache.h>
#include <panel-platform/io/stream.h>
#include <panel-platform/structlog/async_output.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace platform::structlog {
namespace internal {
namespace {

// A pthread mutex the thread-safety analysis knows, for the condition variables below.
class PANEL_CAPABILITY("mutex") QueueMutex {
 public:
  QueueMutex() noexcept {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mu_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~QueueMutex() { pthread_mutex_destroy(&mu_); }
  QueueMutex(const QueueMutex&) = delete;
  QueueMutex& operator=(const QueueMutex&) = delete;

  void lock() PANEL_ACQUIRE() { pthread_mutex_lock(&mu_); }
  void unlock() PANEL_RELEASE() { pthread_mutex_unlock(&mu_); }
  pthread_mutex_t* native() noexcept { return &mu_; }

 private:
  pthread_mutex_t mu_;
};
using QueueLock = base::BasicMutexLock<QueueMutex>;

// A condition variable on the monotonic clock.
class Condition {
 public:
  Condition() noexcept { init(); }
  ~Condition() { pthread_cond_destroy(&cv_); }
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // In a child after fork: the threads that waited are gone, and a signal must not wait for them.
  void resetInChild() noexcept { init(); }
  void wait(QueueMutex& mu) PANEL_REQUIRES(mu) { pthread_cond_wait(&cv_, mu.native()); }
  void waitFor(QueueMutex& mu, long nanos) PANEL_REQUIRES(mu) {
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_nsec += nanos;
    until.tv_sec += until.tv_nsec / 1'000'000'000;
    until.tv_nsec %= 1'000'000'000;
    pthread_cond_timedwait(&cv_, mu.native(), &until);
  }
  void signal() noexcept { pthread_cond_signal(&cv_); }
  void broadcast() noexcept { pthread_cond_broadcast(&cv_); }

 private:
  void init() noexcept {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cv_, &attr);
    pthread_condattr_destroy(&attr);
  }
  pthread_cond_t cv_;
};

// The longest write of joined lines: PIPE_BUF, so that a write of several lines to a pipe is never
// split by another process's writes to it.
constexpr std::size_t kBatchBytes = 4096;
// How long the writer waits, once its queue is empty, for more lines before it sleeps until it is
// woken: lines that come meanwhile cost their callers no wake-up (they wake it only once the queue
// is half full).
constexpr long kNapNanos = 1'000'000;

// "<prefix><error text>\n" in one write to standard error, as the logger reports its failures.
void report(std::string_view prefix, const std::error_code& ec) noexcept {
  try {
    std::string msg(prefix);
    msg.append(ec.message()).push_back('\n');
    // A report that cannot be written has nowhere else to go.
    (void)io::standardError().write(msg);
  } catch (const std::bad_alloc&) {
    char buf[160];
    const std::size_t n = std::min(prefix.size(), std::size_t{100});
    std::memcpy(buf, prefix.data(), n);
    constexpr std::string_view kNoMemory = "Cannot allocate memory\n";
    std::memcpy(buf + n, kNoMemory.data(), kNoMemory.size());
    (void)io::standardError().write(std::string_view(buf, n + kNoMemory.size()));
  }
}

// The writer thread keeps SIGPIPE and SIGXFSZ blocked, so a failed write leaves its signal
// pending on the thread: take it off, so that nothing stays pending for a thread that never looks.
void consumeWriteSignals() noexcept {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  for (const int signal : {SIGPIPE, SIGXFSZ}) {
    if (sigismember(&pending, signal) != 1) continue;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    const struct timespec zero {};
    while (sigtimedwait(&one, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
}

// The entries a full queue never drops: the one line that says why the process ended.
constexpr bool neverDropped(Level level) noexcept {
  return level == Level::Fatal || level == Level::Panic;
}

// "N entries dropped" without allocating.
std::string_view noticeText(std::uint64_t dropped, char (&buf)[48]) noexcept {
  const auto end = fmt::format_to_n(buf, sizeof buf - 1, "{} {} dropped\n", dropped,
                                    dropped == 1 ? "entry" : "entries");
  return std::string_view(buf, end.size);
}

}  // namespace

// The queue of an asynchronous output or hook. Slots are the derived class's; this keeps which of
// them are full (head_ to tail_), the drops, the writer thread and the queue's state.
class AsyncQueue {
 public:
  AsyncQueue(std::size_t capacity, WhenFull whenFull);
  virtual ~AsyncQueue();
  AsyncQueue(const AsyncQueue&) = delete;
  AsyncQueue& operator=(const AsyncQueue&) = delete;

  std::error_code flush() noexcept PANEL_EXCLUDES(mu_, gate_);
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

  // At exit and at quick_exit: every queue stops taking entries, then each is drained and its
  // writer thread joined.
  static void drainAllAtExit() noexcept;

 protected:
  // Queues one item: store(slot) copies it into that slot (under the queue lock; may throw, and
  // nothing is queued then). Where the queue is synchronous (a child after fork, after exit's
  // drain, or without a thread), direct() writes it at once under the gate instead; while the
  // queue drains to stop, the caller waits for that. An `urgent` item (a fatal or panic entry)
  // waits for room even under DropNewest, and from the writer thread goes to direct() at once.
  template <class Store, class Direct>
  std::error_code push(bool urgent, Store&& store, Direct&& direct) noexcept
      PANEL_EXCLUDES(mu_, gate_);
  // Drains the queue and joins the writer thread; the queue is synchronous afterwards. Called by
  // the derived class's destructor, before its slots go.
  void stop() noexcept PANEL_EXCLUDES(mu_) {
    beginStop();
    finishStop();
  }

  std::size_t capacity() const noexcept { return capacity_; }
  // The drops whose notice goes before the slot's item; the writer's to read while it owns the
  // slot.
  std::uint64_t dropsBefore(std::size_t slot) const noexcept { return dropsBefore_[slot]; }

  // The writer's side, run under the gate (and so never at the same time as one another or as a
  // direct write): the `count` slots from `first` (modulo capacity), each after its notice; a
  // notice of `dropped` entries; the inner destination's flush. The first two return true when a
  // write failed (it may have raised a write signal).
  virtual bool writeSlots(std::uint64_t first, std::size_t count) noexcept = 0;
  virtual bool writeNotice(std::uint64_t dropped) noexcept = 0;
  virtual std::error_code flushInner() noexcept = 0;

 private:
  enum class State : std::uint8_t { Idle, Running, Stopping, Synchronous };
  enum class Writer : std::uint8_t { Active, Napping, Sleeping };

  static void* run(void* self) noexcept;
  // The fork links' functions (base/fork.h): the gate and the queue lock taken before fork and
  // released after it; in the child the queue is made synchronous first.
  static void lockGate(void* self) noexcept;
  static void unlockGate(void* self) noexcept;
  static void lockQueue(void* self) noexcept;
  static void unlockQueue(void* self) noexcept;
  static void queueInChild(void* self) noexcept;
  void loop() noexcept PANEL_EXCLUDES(mu_, gate_);
  void start() noexcept PANEL_REQUIRES(mu_);
  // stop() in two steps, so that at exit no queue takes entries while another drains: from
  // beginStop() on, the queue takes nothing new (but from its own writer thread), and the writer
  // finishes what it holds; finishStop() waits for that and joins the thread (whichever caller
  // comes first joins; the others wait until it has). Neither waits on the writer thread itself.
  void beginStop() noexcept PANEL_EXCLUDES(mu_);
  void finishStop() noexcept PANEL_EXCLUDES(mu_);
  bool onWriterThread() const noexcept;
  void wakeWriter() noexcept PANEL_REQUIRES(mu_) {
    if (writer_ != Writer::Active) {
      writer_ = Writer::Active;
      notEmpty_.signal();
    }
  }

  const std::size_t capacity_;
  const WhenFull whenFull_;
  const std::size_t wakeAt_;  // the fill at which a caller wakes a napping writer
  const std::unique_ptr<std::uint64_t[]> dropsBefore_;

  // The lock and what a caller's push reads and writes under it, side by side (one or two cache
  // lines for the push to take from the thread that pushed last).
  QueueMutex mu_;
  std::uint64_t head_ PANEL_GUARDED_BY(mu_) = 0;          // next slot to write
  std::uint64_t tail_ PANEL_GUARDED_BY(mu_) = 0;          // next slot to fill
  std::uint64_t pendingDrops_ PANEL_GUARDED_BY(mu_) = 0;  // dropped, not yet given to a slot
  State state_ PANEL_GUARDED_BY(mu_) = State::Idle;
  Writer writer_ PANEL_GUARDED_BY(mu_) = Writer::Active;
  bool threadLive_ PANEL_GUARDED_BY(mu_) = false;   // made and not yet joined
  bool joinPending_ PANEL_GUARDED_BY(mu_) = false;  // stopping, and nobody has begun the join
  std::uint64_t droppedTotal_ PANEL_GUARDED_BY(mu_) = 0;
  std::uint64_t noticed_ PANEL_GUARDED_BY(mu_) = 0;  // drops whose notice is written
  unsigned roomWaiters_ PANEL_GUARDED_BY(mu_) = 0;
  unsigned progressWaiters_ PANEL_GUARDED_BY(mu_) = 0;
  pthread_t thread_ PANEL_GUARDED_BY(mu_){};
  std::atomic<std::uint64_t> dropped_{0};
  // Held by the writer around each call into the inner destination, and by direct writes; before
  // mu_ in the lock order (fork takes both).
  QueueMutex gate_;
  Condition notEmpty_;  // the writer waits for items (or for stop, or a flush)
  Condition notFull_;   // callers wait for room, or for the drain to stop to end
  Condition progress_;  // flush() and stop() wait for the writer

  // The gate's and the queue lock's places in the package's fork order (ranks AsyncGate and
  // asyncQueue), joined once the queue is whole and left before it is taken apart.
  base::internal::ForkLink gateLink_;
  base::internal::ForkLink queueLink_;

  // Every queue of the process, for exit (under the registry's lock).
  AsyncQueue* prev_ = nullptr;
  AsyncQueue* next_ = nullptr;
};

namespace {

// Every queue in the process. Constant-initialised and trivially destructible: usable at exit.
// Its lock is a package lock (rank AsyncRegistry), so that a child finds it free.
struct Registry {
  pthread_mutex_t mu;
  AsyncQueue* first;
};
constinit Registry registry{PTHREAD_MUTEX_INITIALIZER, nullptr};
constinit base::internal::ForkLink registryLink{};

// The queue whose writer thread this is, if any.
thread_local const AsyncQueue* tlsWriterOf = nullptr;

// Drains every queue at exit. atexit(3) records the library it was called from (the C library's
// atexit is linked into each one), so the drain is tied to this library: it runs where exit
// handlers and static destructors run, in the reverse order of their registration, and at dlclose
// of a shared build.
void drainAtExit() noexcept {
  AsyncQueue::drainAllAtExit();
}

// quick_exit runs no exit handlers or static destructors: a handler of its own, tied to this
// library in the same way.
void drainAtQuickExit() noexcept {
  AsyncQueue::drainAllAtExit();
}

// With the first queue: the registry joins the fork order, and the exit drains are registered.
// Without the memory for a handler this throws std::bad_alloc (the next queue tries again, and
// registers only what is still missing).
void registerOnce() {
  static constinit base::Once once;
  once.call([] {
    // Only ever read and changed inside the once.
    static constinit bool atExit = false;
    static constinit bool atQuickExit = false;
    if (!atExit) {
      if (std::atexit(&drainAtExit) != 0) throw std::bad_alloc();
      atExit = true;
    }
    if (!atQuickExit) {
      if (std::at_quick_exit(&drainAtQuickExit) != 0) throw std::bad_alloc();
      atQuickExit = true;
    }
    registryLink.owner = &registry;
    registryLink.lock = [](void* r) noexcept {
      pthread_mutex_lock(&static_cast<Registry*>(r)->mu);
    };
    registryLink.unlock = [](void* r) noexcept {
      pthread_mutex_unlock(&static_cast<Registry*>(r)->mu);
    };
    base::internal::joinFork(registryLink, base::ForkRank::AsyncRegistry);
  });
}

}  // namespace

AsyncQueue::AsyncQueue(std::size_t capacity, WhenFull whenFull)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      whenFull_(whenFull),
      wakeAt_(std::max<std::size_t>((capacity_ + 1) / 2, 1)),
      dropsBefore_(new std::uint64_t[capacity_]()) {
  registerOnce();
  gateLink_.owner = this;
  gateLink_.lock = &AsyncQueue::lockGate;
  gateLink_.unlock = &AsyncQueue::unlockGate;
  queueLink_.owner = this;
  queueLink_.lock = &AsyncQueue::lockQueue;
  queueLink_.unlock = &AsyncQueue::unlockQueue;
  queueLink_.child = &AsyncQueue::queueInChild;
  base::internal::joinFork(gateLink_, base::ForkRank::AsyncGate);
  base::internal::joinFork(queueLink_, base::ForkRank::AsyncQueue);
  pthread_mutex_lock(&registry.mu);
  next_ = registry.first;
  if (next_ != nullptr) next_->prev_ = this;
  registry.first = this;
  pthread_mutex_unlock(&registry.mu);
}

AsyncQueue::~AsyncQueue() {
  base::internal::leaveFork(queueLink_);
  base::internal::leaveFork(gateLink_);
  pthread_mutex_lock(&registry.mu);
  if (prev_ != nullptr) {
    prev_->next_ = next_;
  } else {
    registry.first = next_;
  }
  if (next_ != nullptr) next_->prev_ = prev_;
  pthread_mutex_unlock(&registry.mu);
}

bool AsyncQueue::onWriterThread() const noexcept {
  return tlsWriterOf == this;
}

void AsyncQueue::start() noexcept {
  state_ = State::Running;
  threadLive_ = true;
  if (pthread_create(&thread_, nullptr, &AsyncQueue::run, this) != 0) {
    // No thread to be had: the entries are written by the threads that log them.
    state_ = State::Synchronous;
    threadLive_ = false;
  }
}

void* AsyncQueue::run(void* self) noexcept {
  sigset_t writeSignals;
  sigemptyset(&writeSignals);
  sigaddset(&writeSignals, SIGPIPE);
  sigaddset(&writeSignals, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &writeSignals, nullptr);
  auto* queue = static_cast<AsyncQueue*>(self);
  tlsWriterOf = queue;
  queue->loop();
  tlsWriterOf = nullptr;
  return nullptr;
}

void AsyncQueue::loop() noexcept {
  bool napped = false;
  mu_.lock();
  for (;;) {
    if (head_ != tail_) {
      const std::uint64_t first = head_;
      const auto count = static_cast<std::size_t>(tail_ - head_);
      mu_.unlock();
      std::uint64_t notices = 0;
      for (std::size_t k = 0; k < count; ++k) notices += dropsBefore_[(first + k) % capacity_];
      gate_.lock();
      const bool failed = writeSlots(first, count);
      gate_.unlock();
      if (failed) consumeWriteSignals();
      mu_.lock();
      head_ += count;
      noticed_ += notices;
      if (roomWaiters_ != 0) notFull_.broadcast();
      if (progressWaiters_ != 0) progress_.broadcast();
      napped = false;
      continue;
    }
    if (pendingDrops_ != 0) {
      // Dropped with nothing queued after them: the notice goes now that there is room.
      const std::uint64_t n = std::exchange(pendingDrops_, 0);
      mu_.unlock();
      gate_.lock();
      const bool failed = writeNotice(n);
      gate_.unlock();
      if (failed) consumeWriteSignals();
      mu_.lock();
      noticed_ += n;
      if (progressWaiters_ != 0) progress_.broadcast();
      continue;
    }
    if (state_ == State::Stopping) {
      // Under the lock, with nothing queued: from here on, callers write directly.
      state_ = State::Synchronous;
      notFull_.broadcast();
      progress_.broadcast();
      break;
    }
    if (!napped) {
      writer_ = Writer::Napping;
      notEmpty_.waitFor(mu_, kNapNanos);
      napped = true;
    } else {
      writer_ = Writer::Sleeping;
      notEmpty_.wait(mu_);
      napped = false;
    }
    writer_ = Writer::Active;
  }
  mu_.unlock();
}

template <class Store, class Direct>
std::error_code AsyncQueue::push(bool urgent, Store&& store, Direct&& direct) noexcept {
  // The writer thread's own urgent item into its full queue: it holds the gate already.
  bool underGate = false;
  {
    QueueLock lock(mu_);
    if (state_ == State::Idle) start();
    const bool writerThread = onWriterThread();
    while (state_ != State::Synchronous) {
      if (state_ == State::Stopping && !writerThread) {
        // The drain ends with what the queue held when it began: wait for it to end, then write
        // directly, after everything this thread queued before.
        ++roomWaiters_;
        notFull_.wait(mu_);
        --roomWaiters_;
        continue;
      }
      if (tail_ - head_ < capacity_) {
        const auto slot = static_cast<std::size_t>(tail_ % capacity_);
        try {
          store(slot);
        } catch (const std::bad_alloc&) {
          return std::make_error_code(std::errc::not_enough_memory);
        } catch (...) {
          return std::make_error_code(std::errc::invalid_argument);
        }
        dropsBefore_[slot] = std::exchange(pendingDrops_, 0);
        ++tail_;
        if (writer_ == Writer::Sleeping ||
            (writer_ == Writer::Napping && tail_ - head_ >= wakeAt_)) {
          writer_ = Writer::Active;
          notEmpty_.signal();
        }
        return {};
      }
      // Full. The writer thread never waits for itself.
      if (!urgent && (whenFull_ == WhenFull::DropNewest || writerThread)) {
        ++pendingDrops_;
        ++droppedTotal_;
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return {};
      }
      if (writerThread) {
        underGate = true;
        break;
      }
      ++roomWaiters_;
      wakeWriter();
      notFull_.wait(mu_);
      --roomWaiters_;
    }
  }
  const auto writeDirectly = [&]() noexcept -> std::error_code {
    try {
      return direct();
    } catch (...) {
      return std::make_error_code(std::errc::invalid_argument);
    }
  };
  if (underGate) return writeDirectly();
  gate_.lock();
  const std::error_code ec = writeDirectly();
  gate_.unlock();
  return ec;
}

std::error_code AsyncQueue::flush() noexcept {
  {
    QueueLock lock(mu_);
    // The writer thread flushing from inside the inner destination holds the gate already.
    if (onWriterThread()) return {};
    const std::uint64_t target = tail_;
    const std::uint64_t droppedTarget = droppedTotal_;
    ++progressWaiters_;
    while ((head_ < target || noticed_ < droppedTarget) && state_ != State::Synchronous) {
      wakeWriter();
      progress_.wait(mu_);
    }
    --progressWaiters_;
  }
  gate_.lock();
  const std::error_code ec = flushInner();
  gate_.unlock();
  return ec;
}

void AsyncQueue::beginStop() noexcept {
  QueueLock lock(mu_);
  if (state_ == State::Idle) state_ = State::Synchronous;
  // From the writer thread (an exit from inside the inner destination) the queue keeps running:
  // the writer cannot drain it, and callers waiting for that would wait for ever.
  if (state_ != State::Running || onWriterThread()) return;
  state_ = State::Stopping;
  joinPending_ = true;
  wakeWriter();
}

void AsyncQueue::finishStop() noexcept {
  if (onWriterThread()) return;  // the writer cannot join itself
  pthread_t thread{};
  {
    QueueLock lock(mu_);
    if (!joinPending_) {
      // Another thread joins (or nobody has to): wait until the thread is gone.
      ++progressWaiters_;
      while (threadLive_) progress_.wait(mu_);
      --progressWaiters_;
      return;
    }
    joinPending_ = false;
    thread = thread_;
  }
  pthread_join(thread, nullptr);
  QueueLock lock(mu_);
  threadLive_ = false;
  progress_.broadcast();
}

void AsyncQueue::drainAllAtExit() noexcept {
  pthread_mutex_lock(&registry.mu);
  // All stop taking entries before any is waited for, so that each drain ends with what its
  // queue held at exit (one queue's writer may write into another queue meanwhile: it waits for
  // that drain to end, then writes directly).
  for (AsyncQueue* q = registry.first; q != nullptr; q = q->next_) q->beginStop();
  for (AsyncQueue* q = registry.first; q != nullptr; q = q->next_) q->finishStop();
  pthread_mutex_unlock(&registry.mu);
}

// Before fork, in the package's fork order (base/fork.h): every queue's gate (its writer is then
// between two writes, and no direct write is under way), later every queue's lock (no caller is
// half way through a slot).
void AsyncQueue::lockGate(void* self) noexcept PANEL_NO_THREAD_SAFETY_ANALYSIS {
  static_cast<AsyncQueue*>(self)->gate_.lock();
}
void AsyncQueue::unlockGate(void* self) noexcept PANEL_NO_THREAD_SAFETY_ANALYSIS {
  static_cast<AsyncQueue*>(self)->gate_.unlock();
}
void AsyncQueue::lockQueue(void* self) noexcept PANEL_NO_THREAD_SAFETY_ANALYSIS {
  static_cast<AsyncQueue*>(self)->mu_.lock();
}
void AsyncQueue::unlockQueue(void* self) noexcept PANEL_NO_THREAD_SAFETY_ANALYSIS {
  static_cast<AsyncQueue*>(self)->mu_.unlock();
}

// In the child only the forking thread exists: no writer thread, nobody waiting. What the parent
// queued is the parent's to write; the child's own entries are written as they come. Runs with
// the queue lock (and the gate) still held, and lets go of the queue lock.
void AsyncQueue::queueInChild(void* self) noexcept PANEL_NO_THREAD_SAFETY_ANALYSIS {
  auto* q = static_cast<AsyncQueue*>(self);
  q->notEmpty_.resetInChild();
  q->notFull_.resetInChild();
  q->progress_.resetInChild();
  q->head_ = q->tail_;
  q->pendingDrops_ = 0;
  q->noticed_ = q->droppedTotal_;
  q->roomWaiters_ = 0;
  q->progressWaiters_ = 0;
  q->writer_ = Writer::Active;
  q->threadLive_ = false;
  q->joinPending_ = false;
  q->state_ = State::Synchronous;
  q->mu_.unlock();
}

// ---- Lines ---------------------------------------------------------------------------------

class AsyncLines final : public AsyncQueue {
 public:
  AsyncLines(std::shared_ptr<Output> inner, AsyncOptions options)
      : AsyncQueue(options.capacity, options.whenFull),
        inner_(std::move(inner)),
        join_(inner_->takesSeveralLines()),
        fd_(inner_->fd()),
        slots_(new std::string[capacity()]),
        levels_(new Level[capacity()]) {
    if (join_) batch_.reserve(kBatchBytes);
  }
  ~AsyncLines() override { stop(); }

  std::error_code write(std::string_view line, Level level) noexcept {
    return push(
        neverDropped(level),
        [&](std::size_t slot) {
          slots_[slot].assign(line.data(), line.size());
          levels_[slot] = level;
        },
        [&] { return inner_->writeEntry(line, level); });
  }
  int fd() const noexcept { return fd_; }

 private:
  bool writeSlots(std::uint64_t first, std::size_t count) noexcept override {
    failed_ = false;
    for (std::size_t k = 0; k < count; ++k) {
      const auto slot = static_cast<std::size_t>((first + k) % capacity());
      if (const std::uint64_t n = dropsBefore(slot)) appendNotice(n);
      std::string& line = slots_[slot];
      const Level level = levels_[slot];
      if (join_ && !line.empty() && line.back() == '\n' && line.size() <= kBatchBytes) {
        if (batch_.size() + line.size() > kBatchBytes) writeBatch();
        batch_.append(line);
        batchLevel_ = std::min(batchLevel_, level);
      } else {
        writeBatch();
        writeOne(line, level);
      }
      base::releaseIfLarge(line);
    }
    writeBatch();
    return failed_;
  }

  bool writeNotice(std::uint64_t dropped) noexcept override {
    failed_ = false;
    appendNotice(dropped);
    writeBatch();
    return failed_;
  }

  void appendNotice(std::uint64_t dropped) noexcept {
    char buf[48];
    const std::string_view text = noticeText(dropped, buf);
    if (join_) {
      if (batch_.size() + text.size() > kBatchBytes) writeBatch();
      batch_.append(text);  // within the capacity reserved: no allocation
      batchLevel_ = std::min(batchLevel_, kNoticeLevel);
    } else {
      writeOne(text, kNoticeLevel);
    }
  }

  std::error_code flushInner() noexcept override { return inner_->flush(); }

  void writeBatch() noexcept {
    if (batch_.empty()) return;
    writeOne(batch_, batchLevel_);
    batch_.clear();
    batchLevel_ = kLeastSevere;
  }
  // `level`: the most severe of the lines in `text`.
  void writeOne(std::string_view text, Level level) noexcept {
    if (const std::error_code ec = inner_->writeEntry(text, level)) {
      report("Failed to write to log, ", ec);
      failed_ = true;
    }
  }

  const std::shared_ptr<Output> inner_;
  const bool join_;
  const int fd_;
  static constexpr Level kLeastSevere = Level::Trace;
  static constexpr Level kNoticeLevel = Level::Warning;  // as the hook's notice entry

  const std::unique_ptr<std::string[]> slots_;
  const std::unique_ptr<Level[]> levels_;  // each slot's line's
  std::string batch_;                      // the writer's, under the gate
  Level batchLevel_ = kLeastSevere;        // the most severe in batch_
  bool failed_ = false;                    // a write of this round failed
};

// ---- Entries -------------------------------------------------------------------------------

// A copy of an entry that owns its texts. Slots and the callers' scratch copies swap, so the
// buffers go round and a warm queue allocates nothing.
struct OwnedField {
  std::string name;
  std::string text;  // the value's text, for texts and values fmt formats
  Value value;       // numbers, bools and error codes
  bool isText = true;
};
struct OwnedEntry {
  Time time;
  Level level = Level::Info;
  std::string message;
  std::vector<OwnedField> fields;  // the first fieldCount are the entry's
  std::size_t fieldCount = 0;
  base::SourceLocation where;
  std::optional<base::SourceLocation> caller;

  void copy(const Entry& e) {
    time = e.time;
    level = e.level;
    message.assign(e.message.data(), e.message.size());
    where = e.where;
    caller = e.caller;
    fieldCount = 0;
    if (fields.size() < e.fields.size()) fields.resize(e.fields.size());
    for (const Field& f : e.fields) {
      OwnedField& o = fields[fieldCount];
      o.name.assign(f.name.data(), f.name.size());
      switch (f.value.kind()) {
        case Value::Kind::Text:
          o.text.assign(f.value.asText().data(), f.value.asText().size());
          o.isText = true;
          break;
        case Value::Kind::Formatted:
          // It may refer to the caller's object: keep its text.
          o.text.clear();
          f.value.appendText(o.text);
          o.isText = true;
          break;
        default:
          o.value = f.value;
          o.isText = false;
          break;
      }
      ++fieldCount;
    }
  }
  void trim() noexcept {
    base::releaseIfLarge(message);
    base::releaseIfLarge(fields);
    for (OwnedField& f : fields) {
      base::releaseIfLarge(f.name);
      base::releaseIfLarge(f.text);
    }
  }
};

// A caller's copy, per thread, made outside the queue's lock (a value's formatter is the user's
// code, and may log).
struct EntryScratch {
  OwnedEntry entry;
};

class AsyncEntries final : public AsyncQueue {
 public:
  AsyncEntries(std::shared_ptr<Hook> inner, AsyncOptions options)
      : AsyncQueue(options.capacity, options.whenFull),
        inner_(std::move(inner)),
        slots_(new OwnedEntry[capacity()]) {}
  ~AsyncEntries() override { stop(); }

  std::error_code fire(const Entry& entry) noexcept {
    try {
      base::ThreadCache<EntryScratch>::Lease scratch;
      try {
        scratch->entry.copy(entry);
      } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
      } catch (...) {
        return std::make_error_code(std::errc::invalid_argument);  // a value's formatter threw
      }
      return push(
          neverDropped(entry.level),
          [&](std::size_t slot) noexcept { std::swap(slots_[slot], scratch->entry); },
          [&] { return inner_->fire(entry); });
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
  }

 private:
  bool writeSlots(std::uint64_t first, std::size_t count) noexcept override {
    bool failed = false;
    for (std::size_t k = 0; k < count; ++k) {
      const auto slot = static_cast<std::size_t>((first + k) % capacity());
      if (const std::uint64_t n = dropsBefore(slot)) failed |= writeNotice(n);
      OwnedEntry& o = slots_[slot];
      try {
        fields_.clear();
        for (std::size_t i = 0; i < o.fieldCount; ++i) {
          const OwnedField& f = o.fields[i];
          fields_.push_back(Field{f.name, f.isText ? Value(f.text) : f.value});
        }
      } catch (const std::bad_alloc&) {
        report("Failed to fire hook: ", std::make_error_code(std::errc::not_enough_memory));
        continue;
      }
      Entry e;
      e.time = o.time;
      e.level = o.level;
      e.message = o.message;
      e.fields = Fields(fields_);
      e.where = o.where;
      e.caller = o.caller;
      failed |= fireOne(e);
      o.trim();
    }
    base::releaseIfLarge(fields_);
    return failed;
  }

  bool writeNotice(std::uint64_t dropped) noexcept override {
    char buf[48];
    std::string_view text = noticeText(dropped, buf);
    text.remove_suffix(1);  // an entry's message has no line feed of its own
    Entry e;
    e.time = std::chrono::floor<std::chrono::microseconds>(Clock::now());
    e.level = Level::Warning;
    e.message = text;
    // A place of its own, named without the build's path (a library carries no source path).
    e.where = base::SourceLocation::current("platform/structlog/async_output.cpp", __LINE__,
                                            "platform::structlog::AsyncHook");
    return fireOne(e);
  }

  std::error_code flushInner() noexcept override { return inner_->flush(); }

  bool fireOne(const Entry& e) noexcept {
    const std::error_code ec = inner_->fire(e);
    if (ec) report("Failed to fire hook: ", ec);
    return static_cast<bool>(ec);
  }

  const std::shared_ptr<Hook> inner_;
  const std::unique_ptr<OwnedEntry[]> slots_;
  std::vector<Field> fields_;  // the writer's, under the gate
};

}  // namespace internal

AsyncOutput::AsyncOutput(std::shared_ptr<Output> inner, AsyncOptions options)
    : queue_(std::make_unique<internal::AsyncLines>(inner ? std::move(inner) : stderrOutput(),
                                                    options)) {}
AsyncOutput::~AsyncOutput() = default;

std::error_code AsyncOutput::write(std::string_view line) noexcept {
  return queue_->write(line, Level::Info);
}
std::error_code AsyncOutput::writeEntry(std::string_view line, Level level) noexcept {
  return queue_->write(line, level);
}
int AsyncOutput::fd() const noexcept {
  return queue_->fd();
}
std::error_code AsyncOutput::flush() noexcept {
  return queue_->flush();
}
std::uint64_t AsyncOutput::dropped() const noexcept {
  return queue_->dropped();
}

std::shared_ptr<AsyncOutput> asyncOutput(std::shared_ptr<Output> inner, AsyncOptions options) {
  return std::make_shared<AsyncOutput>(std::move(inner), options);
}

AsyncHook::AsyncHook(std::shared_ptr<Hook> inner, AsyncOptions options)
    : levels_(inner->levels()),
      queue_(std::make_unique<internal::AsyncEntries>(std::move(inner), options)) {}
AsyncHook::~AsyncHook() = default;

std::vector<Level> AsyncHook::levels() const {
  return levels_;
}
std::error_code AsyncHook::fire(const Entry& entry) noexcept {
  return queue_->fire(entry);
}
std::error_code AsyncHook::flush() noexcept {
  return queue_->flush();
}
std::uint64_t AsyncHook::dropped() const noexcept {
  return queue_->dropped();
}

std::shared_ptr<AsyncHook> asyncHook(std::shared_ptr<Hook> inner, AsyncOptions options) {
  return std::make_shared<AsyncHook>(std::move(inner), options);
}

}  // namespace platform::structlog
