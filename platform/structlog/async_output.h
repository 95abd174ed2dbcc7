// Asynchronous outputs and hooks: a bounded queue and one writer thread between the threads that
// log and a destination that may be slow (a pipe read slowly, a disk, a journald that stalls).
//
//   namespace sl = platform::structlog;
//   auto out = sl::asyncOutput(sl::fdOutput(fd),
//                              {.capacity = 8192, .whenFull = sl::WhenFull::Block});
//   sl::Logger log(sl::Settings{.output = out});
//   log.info({{"port", 8080}}, "listening");   // formatted here, written by the writer thread
//   std::error_code ec = out->flush();         // everything queued before it is written
//
//   // Any hook (the journal's: see journal/async_journal_hook.h), its entries copied:
//   log.addHook(sl::asyncHook(std::make_shared<MyHook>(), {.whenFull = sl::WhenFull::DropNewest}));
//
// The calling thread formats the line (an entry's fields are views of the caller's data) and
// copies it into the queue; the writer thread, which owns the inner output, writes the queued
// lines in order. Lines of one thread stay in the order that thread wrote them; each line stays
// whole. An inner output that takes several lines in one write (Output::takesSeveralLines, as
// fdOutput's does) gets consecutive queued lines joined, up to 4096 bytes a write (PIPE_BUF, so a
// write to a pipe is never split by another process's writes); any other gets one line a write.
// The writer thread starts with the first line and blocks SIGPIPE and SIGXFSZ for its whole life;
// a failed write raises no signal that reaches anyone.
//
// When the queue holds `capacity` entries:
//   WhenFull::Block       the caller waits for room (the writer thread itself never waits: what it
//                         logs into its own full queue is dropped and counted).
//   WhenFull::DropNewest  the entry is dropped and counted. The count is readable (dropped()) and
//                         is written as one line, "N entries dropped" (or "1 entry dropped"),
//                         where the dropped entries would have been, ahead of the next entry that
//                         found room, or once the queue is empty.
// A fatal or panic entry (a line a logger writes through Output::writeEntry with that level, an
// entry of that level given to a hook) is never dropped, whatever `whenFull` says: the caller
// waits for room. The writer thread's own (an inner destination that logs into its own full
// queue) goes straight to the inner destination, inside the call it was made from.
//
// What is not lost where a synchronous logger would not lose it:
//   - flush() returns once every entry queued before it (and the notice of the entries dropped
//     before it) is written, and the inner output's own flush() has returned.
//   - A logger whose fatal entry ends the process, or that throws Panic, first flushes its output,
//     every destination's output and its hooks (Output::flush, Hook::flush): a queue then holds
//     nothing older than that entry.
//   - At normal exit (exit(), or a return from main) and at quick_exit(), every queue is drained
//     and its writer thread joined, in the handlers registered with the first asynchronous output
//     or hook. The drain takes what the queues held when it began (every queue stops taking
//     entries first) and nothing more, so exit returns once those are written, however fast other
//     threads go on logging. An entry written after the drain began (from a static destructor, a
//     thread still running) waits until the drain is done and then goes straight to the inner
//     output, on the thread that writes it, as a synchronous logger writes it: after what that
//     thread queued before, whole, and not lost. A destination that never takes a line (a full
//     pipe nobody reads) holds exit up, as it would hold up a synchronous logger.
//   - In a child made by fork(), the queue and the thread do not exist: the child starts with an
//     empty queue (what the parent queued is the parent's to write, and it writes it: no entry is
//     written twice) and writes its own entries synchronously, on the thread that logs, through
//     the same outputs, hooks and loggers the parent used. Nothing the child needs is left
//     locked: each queue's writer gate (held by the writer thread around each call into the inner
//     destination) and its queue lock are package locks (ranks AsyncGate and AsyncQueue in
//     base/fork.h), taken before fork after every logger's and destination's lock (a logger
//     writes into a queue under its own lock, and may wait there for room) and before the locks
//     the writer takes inside its gate (a file output's, the io streams', the journal client's).
//     So the inner destination must not write through a structured logger (that would take a
//     logger's lock inside the gate); it may write into an asynchronous output or hook directly.
//
// Errors: a write the inner output fails is reported by the writer thread on standard error as a
// logger reports it ("Failed to write to log, <error>\n"; for a hook, "Failed to fire hook:
// <error>\n"); the caller's write() has already returned. Without memory for the copy in the
// queue, write() returns std::errc::not_enough_memory (the logger reports it) and nothing is
// queued. asyncOutput() and asyncHook() allocate the queue (capacity slots) and may throw
// std::bad_alloc.
//
// Thread safety: every method may be called from any thread at once, and from static and
// thread_local destructors. The inner output or hook is called only by the writer thread (or, with
// the queue synchronous, by one logging thread at a time, under the writer gate), so it need not
// be thread-safe itself. Not async-signal-safe. Destroying the asynchronous output or hook drains
// its queue and joins its thread.
#pragma once

#include <panel-platform/structlog/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::structlog {

enum class WhenFull : std::uint8_t { Block, DropNewest };

struct AsyncOptions {
  // Entries the queue holds (0 counts as 1). Each slot keeps the memory of the longest line it
  // held, up to 64 KiB (base::kKeptBufferBytes).
  std::size_t capacity = 8192;
  WhenFull whenFull = WhenFull::Block;
};

namespace internal {
class AsyncLines;
class AsyncEntries;
}  // namespace internal

class AsyncOutput final : public Output {
 public:
  // Made by asyncOutput().
  AsyncOutput(std::shared_ptr<Output> inner, AsyncOptions options);
  ~AsyncOutput() override;
  AsyncOutput(const AsyncOutput&) = delete;
  AsyncOutput& operator=(const AsyncOutput&) = delete;

  // Queues a copy of `line` (see the file comment for a full queue), as a line of level info.
  [[nodiscard]] std::error_code write(std::string_view line) noexcept override;
  // Queues a copy of `line`, of an entry of `level`: a fatal or panic line is never dropped. The
  // inner output gets it through its own writeEntry(), with the most severe level of the lines
  // joined into that write.
  [[nodiscard]] std::error_code writeEntry(std::string_view line, Level level) noexcept override;
  // The inner output's descriptor, so that a logger's terminal decision sees through the queue.
  [[nodiscard]] int fd() const noexcept override;
  // Returns once everything queued before it is written; then the inner output's flush() result.
  // Called on the writer thread (from inside the inner output), it returns at once.
  [[nodiscard]] std::error_code flush() noexcept override;
  // Entries dropped since the output was made (DropNewest, or the writer thread's own entries
  // into its full queue).
  [[nodiscard]] std::uint64_t dropped() const noexcept;

 private:
  std::unique_ptr<internal::AsyncLines> queue_;
};

// `inner` null: standard error.
std::shared_ptr<AsyncOutput> asyncOutput(std::shared_ptr<Output> inner, AsyncOptions options = {});

class AsyncHook final : public Hook {
 public:
  // Made by asyncHook(). Reads inner->levels() once, here.
  AsyncHook(std::shared_ptr<Hook> inner, AsyncOptions options);
  ~AsyncHook() override;
  AsyncHook(const AsyncHook&) = delete;
  AsyncHook& operator=(const AsyncHook&) = delete;

  // The inner hook's levels.
  [[nodiscard]] std::vector<Level> levels() const override;
  // Queues a copy of the entry: its message, the names and values of its fields (texts copied;
  // a value fmt formats, a duration say, as its text, which is what every formatter and the
  // journal hook write of it; numbers, bools and error codes by value, so that the inner hook
  // sees their kinds), its time, level, call site and caller. The inner hook's
  // errors are reported by the writer thread; this returns no error but for a copy that got no
  // memory (std::errc::not_enough_memory) or a value whose formatter threw (invalid_argument).
  // The notice of dropped entries reaches the inner hook as an entry of level warning.
  [[nodiscard]] std::error_code fire(const Entry& entry) noexcept override;
  [[nodiscard]] std::error_code flush() noexcept override;
  [[nodiscard]] std::uint64_t dropped() const noexcept;

 private:
  std::vector<Level> levels_;
  std::unique_ptr<internal::AsyncEntries> queue_;
};

// `inner` must not be null.
std::shared_ptr<AsyncHook> asyncHook(std::shared_ptr<Hook> inner, AsyncOptions options = {});

}  // namespace platform::structlog
