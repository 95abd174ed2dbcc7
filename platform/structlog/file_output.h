// An output that appends lines to a file, rotates it by size, and opens it again on request or
// on SIGHUP (for logrotate).
//
//   namespace sl = platform::structlog;
//   auto file = sl::fileOutput("/var/log/app/app.log",
//                              {.maxBytes = 10 << 20, .keep = 5, .reopenOnHangup = true});
//   sl::Logger log(sl::Settings{.output = file, .formatter = sl::jsonFormatter()});
//   // logrotate's "create" mode: postrotate sends SIGHUP, or the program calls
//   if (std::error_code ec = file->reopen()) { ... }
//
// Writing: the file is opened with O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY |
// O_NOFOLLOW (links: below), created with mode 0640 (less what the process's umask takes away),
// and each line goes to the end of the file whole, in one write(2) on the usual path, through the
// io layer (platform::io::writeAll: no SIGPIPE or SIGXFSZ, EINTR and short writes retried).
// O_APPEND puts every write at the end of the file as it is then, so a file truncated under the
// output (logrotate's "copytruncate", or ": > file") goes on from its new end, without a hole of
// zero bytes. A write that fails after part of the line reached the file (the disk filled up
// inside the line, a file-size limit) cuts that part off again, so the file never holds a line in
// part, the file truncated before the line or not: the part is the bytes the write left just
// before the descriptor's offset, cut off while they are still the file's last bytes and still
// the line's (bytes someone else wrote after them, or a truncation that took them away already,
// leave the file as it is).
//
// Links: a symbolic link as the path's last component is followed only where it belongs to the
// process's effective user or to root; anyone else who may write into the directory could have
// put it there, to turn the lines (of a program run as root, say) into a file of their choosing.
// A link of another user's is refused as an open failure: "log file <path> (a symbolic link of
// another user, not followed): Permission denied", equal to std::errc::permission_denied, as the
// kernel refuses one in a sticky directory (fs.protected_symlinks); `chown -h` gives a link its
// owner. The check and the following are of one link, held open (O_PATH) while its owner and its
// target are read, so a link renamed into its place meanwhile is not followed unchecked; a link to
// a link is checked the same way, its target taken from the directory it is in, eight links at
// most (then ELOOP). The directories on the way are followed as open(2) follows them. Rotation
// moves names, not what they point to: a link at <path> becomes <path>.1, and the next <path> is a
// file of its own in the link's directory.
//
// Rotation, with maxBytes above 0: when a line would take the file past maxBytes (the file's
// size read again from the file before it is rotated, so a truncation by someone else counts),
// <path>.<keep> is removed, <path>.<n> becomes <path>.<n+1> for n from keep - 1 down to 1, <path>
// becomes <path>.1 and a new <path> is opened; with keep 0 the file is removed and started anew.
// (Only the rotated files there are in a row from <path>.1 are moved: a file past a gap in the
// numbers is left, and replaced once the row reaches it.) keep is at most FileOptions::kMaxKeep:
// a rotation renames every rotated file there is, one rename(2) each, while every writer waits,
// so it is bounded as spdlog's rotating sink bounds its files. A keep past it counts as kMaxKeep;
// the lines are written as with kMaxKeep, and state() says so for as long as nothing else fails:
// "log file <path>: keep past 1000: Invalid argument", equal to std::errc::invalid_argument.
// A line longer than maxBytes goes alone into a file of its own. All of this happens under the
// output's lock, the same lock every write takes, so writers on other threads never lose a line
// or split one across the rotation: each line is in exactly one of the files.
//
// Opening again: reopen() opens <path> anew and writes there from then on (for logrotate's
// "create" mode, which renames the file and expects the program to open a new one). With
// reopenOnHangup, SIGHUP asks every such output of the process to do the same: the signal
// handler only counts the signal (one atomic add: async-signal-safe), and each output's next
// write opens the file again. A handler of SIGHUP already in place is kept and called after ours,
// with what it would have been given. The handler is installed when the first such output is
// made and stays for the life of the process; SIGHUP then no longer ends the process.
//
// Errors (a disk that is full, a directory that was removed, permission refused, a file-size
// limit) are values, and they are reported once per change of state, not once per line: the
// first line that fails with an error returns it ("log file /var/log/app/app.log: No space left
// on device", an error that compares equal to its std::errc value), and the lines after it that
// fail the same way return Errc::StillFailing, which the logger does not report again. Logging
// goes on meanwhile, and recovers by itself: every write tries again (opens the file again where
// it is not open), and the first line that reaches the file ends the failing state, so a later
// failure is reported again. Where the file cannot be opened again (after a rotation or SIGHUP)
// while the output still holds the old one, lines go on into the old file, the next write tries
// again, and the error is reported once, by the line that was written into the old file (the
// logger's "Failed to write to log, ..." then means the line went to the old file, not lost).
// reopen() returns its own failure, and the writes after it do not report it again. A rotation
// that cannot rename the file is reported once the same way ("rotating log file ...: ...") and
// the lines go on into the file as it is; it is tried again once the file has grown by another
// maxBytes (or after the file was opened again). lostLines() counts the lines that reached no
// file.
//
// One output per file: two outputs (or two processes) rotating the same path would rotate it
// twice. Share the one output between loggers instead.
//
// Thread-safe: every method may be called from any thread at the same time. write() and reopen()
// take the output's lock, and hold it for the write (and a rotation when one is due). Not
// async-signal-safe, but for the SIGHUP handler it installs itself.
//
// Fork: the output's lock is a package lock (rank FileOutput in base/fork.h: inside a logger's,
// a destination's and an asynchronous queue's, and nothing is taken under it), and so are the
// process-wide table of error categories (rank PlaceCategories); the SIGHUP handler is installed
// once (base/once.h). A fork waits for the line being written (or the
// rotation), and the child writes to the same file at once, through the descriptor it inherited.
#pragma once

#include <panel-platform/base/mutex.h>
#include <panel-platform/structlog/errors.h>
#include <panel-platform/structlog/logger.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::structlog {

struct FileOptions {
  // Rotate before a line would take the file past this many bytes; 0: never rotate.
  std::uint64_t maxBytes = 0;
  // How many rotated files to keep (<path>.1 the newest, up to <path>.<keep>), at most
  // kMaxKeep (see the file comment for a keep past it).
  unsigned keep = 5;
  static constexpr unsigned kMaxKeep = 1000;
  // Open the file again at the next write after SIGHUP.
  bool reopenOnHangup = false;
};

class FileOutput final : public Output {
 public:
  // Opens `path` at once; where that fails, the first write reports it and every write tries
  // again. A relative path names the file in the working directory of the moment the output is
  // made, for its whole life (opening again and rotation included). Use fileOutput() to make one.
  FileOutput(std::string path, FileOptions options);
  ~FileOutput() override;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  // Appends `line` (one whole line) as the file comment says.
  [[nodiscard]] std::error_code write(std::string_view line) noexcept override PANEL_EXCLUDES(mu_);
  // Opens the path anew; later lines go there. On failure the output keeps the file it had (if
  // any) and the next write tries again.
  [[nodiscard]] std::error_code reopen() noexcept PANEL_EXCLUDES(mu_);

  // The path as it was given.
  [[nodiscard]] const std::string& path() const noexcept { return path_; }
  // The lines that reached no file since the output was made.
  [[nodiscard]] std::uint64_t lostLines() const noexcept {
    return lost_.load(std::memory_order_relaxed);
  }
  // The failure the output is in (the last one reported, of writing, opening or rotating), or
  // no error when the last line went where it should (but for a keep past kMaxKeep, given while
  // nothing else fails).
  [[nodiscard]] std::error_code state() const noexcept PANEL_EXCLUDES(mu_);

 private:
  // Failures by what failed; each reported when it changes, and cleared when that succeeds.
  struct Trouble {
    std::error_code open;
    std::error_code rotate;
    std::error_code write;
    std::error_code options;  // a keep past kMaxKeep: for the output's life
  };

  [[nodiscard]] std::error_code openLocked() noexcept PANEL_REQUIRES(mu_);
  [[nodiscard]] std::error_code rotateLocked() noexcept PANEL_REQUIRES(mu_);
  // "<path>.<i>" in `out` (from_ or to_), as a C string.
  const char* rotatedName(std::string& out, unsigned i) noexcept PANEL_REQUIRES(mu_);
  // After a write of `line` that failed with `written` of its bytes in the file.
  void cutTornLineLocked(std::string_view line, std::size_t written) noexcept PANEL_REQUIRES(mu_);
  // `ec` as it is when it differs from what `slot` holds (which then holds it), else
  // Errc::StillFailing.
  [[nodiscard]] static std::error_code changed(std::error_code& slot, std::error_code ec) noexcept;

  const std::string path_;
  // path_ as the system calls see it: a relative path made absolute from the working directory
  // the output was made in, so that a later chdir(2) moves no line or rotation elsewhere.
  const std::string fsPath_;
  const FileOptions options_;  // keep at most kMaxKeep
  const std::error_category& fileErrors_;
  const std::error_category& rotateErrors_;
  const std::error_category& linkErrors_;  // a link of another user's at the path

  // Held for one write (and a rotation when one is due): spinning briefly beats sleeping.
  mutable base::AdaptiveMutex mu_{base::ForkRank::FileOutput};
  int fd_ PANEL_GUARDED_BY(mu_) = -1;
  std::string from_ PANEL_GUARDED_BY(mu_);  // the names of a rotation
  std::string to_ PANEL_GUARDED_BY(mu_);
  std::uint64_t size_ PANEL_GUARDED_BY(mu_) = 0;   // the file's size as this output knows it
  bool openWanted_ PANEL_GUARDED_BY(mu_) = false;  // the path must be opened (again)
  std::uint64_t retryRotationAt_ PANEL_GUARDED_BY(mu_) = 0;  // after a failed rotation
  std::uint32_t hangupsSeen_ PANEL_GUARDED_BY(mu_) = 0;
  Trouble trouble_ PANEL_GUARDED_BY(mu_);
  std::atomic<std::uint64_t> lost_{0};
};

// A file output for `path` (see FileOutput). Throws std::bad_alloc without memory, as the other
// outputs do.
std::shared_ptr<FileOutput> fileOutput(std::string path, FileOptions options = {});

}  // namespace platform::structlog
