// A descriptor shared by several writers, whose writes are serialised whole.
//
//   std::error_code ec = platform::io::standardError().write("one whole line\n");
//   ec = platform::io::stream(fd).write("to any descriptor\n");   // one Stream per descriptor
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
//   // A line too long to build in place goes out in pieces, as one writev(2) under the lock,
//   // without being copied: the pieces must stay valid until writePieces returns.
//   auto pieces = [&](platform::io::Pieces& line)
//                     PANEL_REQUIRES(stream.lockCapability()) noexcept {
//     line.add(stamp);
//     line.add(text);
//     line.add("\n");
//   };
//   std::error_code ec = stream.writePieces(pieces);
//
// Every writer of standard error in the process (the standard logger, the structured loggers'
// outputs, their failure messages) goes through standardError(), and every writer of another
// descriptor through stream(fd), the one Stream of that descriptor in the process; so a line is
// never split by another writer's line, even when the write to a pipe is partial, the pipe is
// non-blocking and full, or a write is interrupted by a signal.
//
// The Stream owns the whole sequence of a write: keep the write signals away (write_signals.h;
// before the lock, so that the lock is held for the write alone where the guard must change the
// signal mask), take the lock, write every byte (writeAll). Callers hand it bytes, or a builder
// it runs under its lock.
//
// A write that fails after part of its line went out (a file-size limit or a full file system
// reached inside it, a pipe closed under it) leaves no torn line for the next one to glue onto:
//   - on a regular file whose end the torn bytes are (an O_APPEND descriptor, or one that writes
//     at the file's end), they are cut off again (ftruncate to where the line began, and the
//     descriptor's offset put back there), so the file holds whole lines only;
//   - where they cannot be taken back (a pipe, a terminal, a socket; a file someone wrote after
//     them), the stream's next line starts with a line feed, so that it starts a line of its own.
// The failed write still returns its error. A write that succeeds does none of this: it makes
// no system call beyond the write.
//
// Thread-safe. Not async-signal-safe: a signal handler that writes while its thread is inside a
// write of the same stream deadlocks. Fork: the stream's lock is a package lock (rank IoStream,
// base/fork.h), so a fork waits for a write in flight and the child finds the stream free.
#pragma once

#include <panel-platform/base/mutex.h>
#include <panel-platform/io/line_buffer.h>
#include <panel-platform/io/write_all.h>
#include <sys/uio.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace platform::io {

// The pieces of one line, in order, for Stream::writePieces: views of the caller's bytes, never
// copied. Holds up to kMaxPieces; add() past that marks the line as not writable (ok() false).
class Pieces {
 public:
  static constexpr std::size_t kMaxPieces = 8;

  void add(std::string_view bytes) noexcept {
    if (count_ == kMaxPieces) {
      ok_ = false;
      return;
    }
    iov_[count_++] = {const_cast<char*>(bytes.data()), bytes.size()};
  }
  [[nodiscard]] bool ok() const noexcept { return ok_; }
  const struct iovec* iov() const noexcept { return iov_; }
  std::size_t count() const noexcept { return count_; }

 private:
  struct iovec iov_[kMaxPieces];
  std::size_t count_ = 0;
  bool ok_ = true;
};

class Stream {
 public:
  explicit Stream(int fd) noexcept : fd_(fd) {}
  // For tests: a stream whose writes go through `sys` (which must outlive it) instead of the real
  // system calls.
  Stream(int fd, const SysCalls& sys) noexcept : fd_(fd), sys_(&sys) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int fd() const noexcept { return fd_; }

  // Writes all of `data` under the stream's lock (see writeAll for the error handling).
  [[nodiscard]] std::error_code write(std::string_view data) noexcept PANEL_EXCLUDES(mu_);

  // Writes all of `data` as write() does, if `wanted()` returns true; otherwise writes nothing and
  // returns std::nullopt. `wanted` runs under the stream's lock, before the write, and must not
  // throw. For a writer that reaches the stream through a pointer another thread may replace:
  // `wanted` checks that the stream is still the one to write to, and the replacing thread, once
  // it has changed the pointer, calls waitForWrites(). From then on no write that `wanted` lets
  // through is in flight, and none starts.
  template <typename Wanted>
  [[nodiscard]] [[gnu::always_inline]] std::optional<std::error_code> writeIf(
      std::string_view data, Wanted&& wanted) noexcept PANEL_EXCLUDES(mu_) {
    static_assert(std::is_nothrow_invocable_r_v<bool, Wanted&>,
                  "the check runs under the stream's lock and must not throw");
    WriteSignalGuard guard;
    base::AdaptiveMutexLock lock(mu_);
    if (!wanted()) return std::nullopt;
    return writeBytesLocked(data);
  }

  // Returns once the write in flight through the stream (if any) has ended: takes the stream's
  // lock and lets it go.
  void waitForWrites() noexcept PANEL_EXCLUDES(mu_);

  // Runs `build(LineBuffer&)` under the stream's lock and writes what it appended, in one write
  // on the usual path. For writers whose own state must be used under the same lock as the write;
  // they name that lock in their annotations as lockCapability(). `build` must not throw and
  // must not write to this stream. When a long line could not get its memory, nothing is written
  // and the result is std::errc::not_enough_memory.
  template <typename Build>
  [[nodiscard]] [[gnu::always_inline]] std::error_code writeBuilt(Build&& build) noexcept
      PANEL_EXCLUDES(mu_) {
    static_assert(std::is_nothrow_invocable_v<Build&, LineBuffer&>,
                  "the builder runs under the stream's lock and must not throw");
    WriteSignalGuard guard;
    base::AdaptiveMutexLock lock(mu_);
    LineBuffer line(longLine_);
    runLocked(build, line);
    return writeLocked(line);
  }

  // Runs `build(Pieces&)` under the stream's lock and writes the pieces it added, in order and
  // whole, with one writev(2) on the usual path (writevAll: a short write is finished piece by
  // piece, still under the lock). For a line too long to build in place. The same rules as
  // writeBuilt; a builder that adds more than Pieces::kMaxPieces writes nothing and gets
  // std::errc::argument_list_too_long.
  template <typename Build>
  [[nodiscard]] std::error_code writePieces(Build&& build) noexcept PANEL_EXCLUDES(mu_) {
    static_assert(std::is_nothrow_invocable_v<Build&, Pieces&>,
                  "the builder runs under the stream's lock and must not throw");
    WriteSignalGuard guard;
    base::AdaptiveMutexLock lock(mu_);
    Pieces pieces;
    runLocked(build, pieces);
    return writePiecesLocked(pieces);
  }

  // The stream's lock, for thread-safety annotations only (PANEL_GUARDED_BY, PANEL_REQUIRES): it
  // cannot be taken through this, only the stream takes it.
  const base::AdaptiveMutex& lockCapability() const noexcept PANEL_RETURN_CAPABILITY(mu_) {
    return mu_;
  }

 private:
  // The analysis cannot see that the builder's required lock (named through lockCapability())
  // is the mu_ held here; the builder's own body is checked against its annotation.
  template <typename Build, typename Line>
  static void runLocked(Build& build, Line& line) noexcept PANEL_NO_THREAD_SAFETY_ANALYSIS {
    build(line);
  }
  [[nodiscard]] std::error_code writeLocked(const LineBuffer& line) noexcept PANEL_REQUIRES(mu_) {
    if (!line.spilled() && line.ok() && sys_ == nullptr && !torn_) [[likely]] {
      std::size_t written;
      const std::error_code ec = internal::writeAllCounted(fd_, line.view(), written);
      if (!ec) [[likely]]
        return ec;
      return afterFailureLocked(ec, written, false);
    }
    return writeLongLocked(line);
  }
  [[nodiscard]] std::error_code writeBytesLocked(std::string_view data) noexcept
      PANEL_REQUIRES(mu_);
  [[nodiscard]] std::error_code writePiecesLocked(const Pieces& pieces) noexcept
      PANEL_REQUIRES(mu_);
  // A line that moved to longLine_, or could not get its memory.
  [[nodiscard]] std::error_code writeLongLocked(const LineBuffer& line) noexcept
      PANEL_REQUIRES(mu_);
  // The `count` pieces at `iov` (at most Pieces::kMaxPieces), after a line feed where the last
  // line was left torn.
  [[nodiscard]] std::error_code writeIovLocked(const struct iovec* iov, std::size_t count) noexcept
      PANEL_REQUIRES(mu_);
  // After a write that failed with `ec` once `written` of its bytes went out (the first of them
  // the line feed that ends a torn line, where `ended`): takes the torn part back or marks it.
  [[nodiscard]] std::error_code afterFailureLocked(std::error_code ec, std::size_t written,
                                                   bool ended) noexcept PANEL_REQUIRES(mu_);
  // Cuts the last `n` bytes written off a regular file whose end they are; false where it cannot.
  [[nodiscard]] bool cutTornLocked(std::size_t n) noexcept PANEL_REQUIRES(mu_);

  const int fd_;
  const SysCalls* const sys_ = nullptr;  // null: the real system calls, on the inline path
  base::AdaptiveMutex mu_{base::ForkRank::IoStream};
  std::string longLine_ PANEL_GUARDED_BY(mu_);  // lines over LineBuffer::kInlineBytes
  // The last write left part of a line that could not be taken back: the next starts with "\n".
  bool torn_ PANEL_GUARDED_BY(mu_) = false;
};

// Descriptor 2, process-wide and never destroyed: the same Stream as stream(2).
Stream& standardError() noexcept;

// The one Stream of descriptor `fd` in the process, made on first use and never destroyed, so
// every writer of `fd` that writes through it is serialised with every other. The stream does not
// own the descriptor and knows it by number only: a descriptor closed and opened again under the
// same number keeps its stream. Thread-safe: the first call for a descriptor takes the registry's
// lock and allocates (and throws std::bad_alloc when it cannot); later calls take the lock only.
// Keep the reference rather than asking again per line.
Stream& stream(int fd);

}  // namespace platform::io
