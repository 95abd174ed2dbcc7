// A descriptor shared by several writers, whose writes are serialised whole.
//
//   platform::io::standardError().write("one whole line\n");
//
//   // A line built under the stream's lock, for a writer whose own state lives under that lock
//   // (the standard logger's stamp): the builder names the lock it runs under.
//   auto build = [&](platform::io::LineBuffer& line)
//                    PANEL_REQUIRES(stream.lockCapability()) noexcept {
//     line.append(text);
//     line.append('\n');
//   };
//   std::error_code ec = stream.writeBuilt(build);
//
// Every writer of standard error in the process (the standard logger, the structured loggers'
// outputs, their failure messages) goes through standardError(), so a line is never split by
// another writer's line, even when the write to a pipe is partial or interrupted by a signal.
//
// The Stream owns the whole sequence of a write: keep the write signals away (write_signals.h;
// before the lock, so that the lock is held for the write alone where the guard must change the
// signal mask), take the lock, write every byte (writeAll). Callers hand it bytes, or a builder
// it runs under its lock.
//
// Thread-safe. Not async-signal-safe: a signal handler that writes while its thread is inside a
// write of the same stream deadlocks.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/mutex.h"
#include "io/line_buffer.h"
#include "io/write_all.h"

namespace platform::io {

class Stream {
 public:
  explicit Stream(int fd) noexcept : fd_(fd) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const noexcept { return fd_; }

  // Writes all of `data` under the stream's lock (see writeAll for the error handling).
  std::error_code write(std::string_view data) noexcept PANEL_EXCLUDES(mu_);

  // Runs `build(LineBuffer&)` under the stream's lock and writes what it appended, in one write
  // on the usual path. For writers whose own state must be used under the same lock as the write;
  // they name that lock in their annotations as lockCapability(). `build` must not throw and
  // must not write to this stream. When a long line could not get its memory, nothing is written
  // and the result is std::errc::not_enough_memory.
  template <typename Build>
  [[gnu::always_inline]] std::error_code writeBuilt(Build&& build) noexcept PANEL_EXCLUDES(mu_) {
    static_assert(std::is_nothrow_invocable_v<Build&, LineBuffer&>,
                  "the builder runs under the stream's lock and must not throw");
    WriteSignalGuard guard;
    base::AdaptiveMutexLock lock(mu_);
    LineBuffer line(longLine_);
    runLocked(build, line);
    return writeLocked(line);
  }

  // The stream's lock, for thread-safety annotations only (PANEL_GUARDED_BY, PANEL_REQUIRES): it
  // cannot be taken through this, only the stream takes it.
  const base::AdaptiveMutex& lockCapability() const noexcept PANEL_RETURN_CAPABILITY(mu_) {
    return mu_;
  }

 private:
  // The analysis cannot see that the builder's required lock (named through lockCapability())
  // is the mu_ held here; the builder's own body is checked against its annotation.
  template <typename Build>
  static void runLocked(Build& build, LineBuffer& line) noexcept PANEL_NO_THREAD_SAFETY_ANALYSIS {
    build(line);
  }
  std::error_code writeLocked(const LineBuffer& line) noexcept PANEL_REQUIRES(mu_) {
    if (!line.spilled() && line.ok()) return writeAll(fd_, line.view());
    return writeLongLocked(line);
  }
  // A line that moved to longLine_, or could not get its memory.
  std::error_code writeLongLocked(const LineBuffer& line) noexcept PANEL_REQUIRES(mu_);

  const int fd_;
  base::AdaptiveMutex mu_;
  std::string longLine_ PANEL_GUARDED_BY(mu_);  // lines over LineBuffer::kInlineBytes
};

// Descriptor 2, process-wide and never destroyed.
Stream& standardError() noexcept;

}  // namespace platform::io
