// The file output: appending, rotation by size, opening again on request and on SIGHUP.

#include <fcntl.h>
#include <limits.h>
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/base/once.h>
#include <panel-platform/base/place_category.h>
#include <panel-platform/io/write_all.h>
#include <panel-platform/structlog/file_output.h>
#include <panel-platform/structlog/file_output_internal.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace platform::structlog {

namespace internal {
constinit const io::SysCalls* fileOutputSysCalls = nullptr;
}  // namespace internal

namespace {

// ---- SIGHUP ------------------------------------------------------------------------------------

// SIGHUPs seen by the process since the handler went in; each output compares it with the count
// at its last opening.
constinit std::atomic<std::uint32_t> hangups{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
// The disposition SIGHUP had before ours, called after ours. Written once, before ours goes in.
struct sigaction previousHangup {};

void onHangup(int signal, siginfo_t* info, void* context) {
  hangups.fetch_add(1, std::memory_order_relaxed);
  const struct sigaction& previous = previousHangup;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != nullptr) previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  }
}

void installHangupHandler() noexcept {
  // Once for the process: sigaction(2) of SIGHUP with a handler of ours cannot fail.
  static constinit base::Once once;
  once.call([] {
    struct sigaction old {};
    if (sigaction(SIGHUP, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction == &onHangup) return;
    previousHangup = old;
    struct sigaction ours {};
    ours.sa_sigaction = &onHangup;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    (void)sigaction(SIGHUP, &ours, nullptr);
  });
}

// `path` made absolute from the working directory, where it is relative and the working directory
// can be read (a directory removed under the process has none); otherwise `path` as it is.
std::string absolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string dir(256, '\0');
  while (::getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return path;
    dir.resize(dir.size() * 2);
  }
  dir.resize(std::strlen(dir.c_str()));
  // getcwd(3) gives an absolute path, or "(unreachable)..." for one outside the process's root.
  if (dir.empty() || dir.front() != '/') return path;
  if (dir.back() != '/') dir.push_back('/');
  return dir + path;
}

// Read-write only so that a line a full disk cut can be checked before it is cut off again
// (cutTornLineLocked); nothing else reads.
constexpr int kOpenFlags = O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
// Links followed one after another from the path before it counts as a loop.
constexpr int kMostLinks = 8;

// A link of the process's (effective) user or of root: anyone else who may write the directory
// could have planted it.
bool trustedLink(uid_t owner) noexcept {
  return owner == ::geteuid() || owner == 0;
}

// A descriptor of the log file at `path`, or -1 with errno set: EACCES with `refused` for a link
// of another user's. See the header on links.
int openLogFile(const char* path, bool& refused) noexcept {
  refused = false;
  int fd = ::open(path, kOpenFlags, 0640);
  if (fd >= 0 || errno != ELOOP) return fd;
  // ELOOP under O_NOFOLLOW: the last component is a link (or the directories loop). Each link is
  // held by a descriptor of its own (O_PATH) while its owner and its target are read, so both are
  // that link's, whatever is renamed into its name meanwhile; its target is then opened the same
  // way, from the directory the link is in (held as well).
  char name[PATH_MAX];
  const std::size_t length = std::strlen(path);
  if (length >= sizeof name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(name, path, length + 1);
  int dir = AT_FDCWD;
  int err = ELOOP;
  for (int links = 0; links < kMostLinks; ++links) {
    const char* leaf = name;
    if (char* slash = std::strrchr(name, '/'); slash != nullptr) {
      *slash = '\0';
      leaf = slash + 1;
      const int up = ::openat(dir, slash == name ? "/" : name, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (up < 0) {
        err = errno;
        break;
      }
      if (dir != AT_FDCWD) ::close(dir);
      dir = up;
    }
    const int link = ::openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) {
      err = errno;
      break;
    }
    struct stat st;
    ssize_t n = -1;
    if (::fstat(link, &st) != 0) {
      err = errno;
    } else if (!S_ISLNK(st.st_mode)) {
      // The directories loop (or a file took the link's place: the next write tries again).
      err = ELOOP;
    } else if (!trustedLink(st.st_uid)) {
      err = EACCES;
      refused = true;
    } else if (n = ::readlinkat(link, "", name, sizeof name); n < 0) {
      err = errno;
    } else if (static_cast<std::size_t>(n) == sizeof name) {
      err = ENAMETOOLONG;
      n = -1;
    }
    ::close(link);
    if (n < 0) break;
    name[n] = '\0';
    fd = ::openat(dir, name, kOpenFlags, 0640);
    err = errno;
    if (fd >= 0 || err != ELOOP) break;
  }
  if (dir != AT_FDCWD) ::close(dir);
  if (fd < 0) errno = err;
  return fd;
}

// `options` as the output keeps them: keep at most kMaxKeep.
FileOptions bounded(FileOptions options) noexcept {
  options.keep = std::min(options.keep, FileOptions::kMaxKeep);
  return options;
}

}  // namespace

FileOutput::FileOutput(std::string path, FileOptions options)
    : path_(std::move(path)),
      fsPath_(absolutePath(path_)),
      options_(bounded(options)),
      fileErrors_(base::placeCategory("log file " + path_, "log file")),
      rotateErrors_(base::placeCategory("rotating log file " + path_, "rotating log file")),
      linkErrors_(base::placeCategory(
          "log file " + path_ + " (a symbolic link of another user, not followed)",
          "log file (a symbolic link of another user, not followed)")) {
  if (options_.reopenOnHangup) installHangupHandler();
  // Made before the lock: nothing is taken under it.
  std::error_code keepError;
  if (options.keep > FileOptions::kMaxKeep) {
    keepError = {EINVAL, base::placeCategory("log file " + path_ + ": keep past " +
                                                 std::to_string(FileOptions::kMaxKeep),
                                             "log file: keep past the most")};
  }
  base::AdaptiveMutexLock lock(mu_);
  trouble_.options = keepError;
  from_.reserve(fsPath_.size() + 16);
  to_.reserve(fsPath_.size() + 16);
  hangupsSeen_ = hangups.load(std::memory_order_relaxed);
  // A failure here is the first write's to report.
  (void)openLocked();
}

FileOutput::~FileOutput() {
  base::AdaptiveMutexLock lock(mu_);
  if (fd_ >= 0) ::close(fd_);
}

std::error_code FileOutput::changed(std::error_code& slot, std::error_code ec) noexcept {
  if (ec == slot) return make_error_code(Errc::StillFailing);
  slot = ec;
  return ec;
}

std::error_code FileOutput::openLocked() noexcept {
  bool refused = false;
  const int fd = openLogFile(fsPath_.c_str(), refused);
  if (fd < 0) {
    openWanted_ = true;
    return {errno, refused ? linkErrors_ : fileErrors_};
  }
  struct stat st;
  size_ = fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  openWanted_ = false;
  retryRotationAt_ = 0;
  return {};
}

const char* FileOutput::rotatedName(std::string& out, unsigned i) noexcept {
  // Within the capacity reserved when the output was made: nothing is allocated.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, i).ptr;
  out.assign(fsPath_);
  out.push_back('.');
  out.append(digits, end);
  return out.c_str();
}

std::error_code FileOutput::rotateLocked() noexcept {
  if (options_.keep == 0) {
    if (::unlink(fsPath_.c_str()) != 0 && errno != ENOENT) return {errno, rotateErrors_};
  } else {
    // The rotated files there are, <path>.1 to <path>.<n> without a gap (a system call for each,
    // not one for each of `keep`), moved up one, oldest first; rename(2) replaces the file at
    // the new name, so with n == keep <path>.<keep> goes as <path>.<keep - 1> takes its place.
    unsigned n = 0;
    while (n < options_.keep && ::access(rotatedName(from_, n + 1), F_OK) == 0) ++n;
    for (unsigned i = std::min(n, options_.keep - 1); i > 0; --i) {
      if (::rename(rotatedName(from_, i), rotatedName(to_, i + 1)) != 0 && errno != ENOENT) {
        return {errno, rotateErrors_};
      }
    }
    // ENOENT: the file was moved away already (by hand, or logrotate); a new one is opened.
    if (::rename(fsPath_.c_str(), rotatedName(to_, 1)) != 0 && errno != ENOENT) {
      return {errno, rotateErrors_};
    }
  }
  // The renamed file stays open (and takes the lines) until the new one is.
  openWanted_ = true;
  return {};
}

void FileOutput::cutTornLineLocked(std::string_view line, std::size_t written) noexcept {
  // O_APPEND put each part of the line at the end of the file as it was then, and left the
  // descriptor's offset just after it: the torn part is the `written` bytes before the offset,
  // wherever the file ended before the line (someone else's truncation, copytruncate, counts).
  // They are cut off only where the offset is still the file's end and they still are the line's:
  // bytes someone else wrote after them, or a truncation after the write (that took them away
  // already, and a cut to where the line began would fill the file up to there with zero bytes),
  // leave the file alone. (Between this check and ftruncate(2) nothing keeps others out: a
  // truncation in exactly that moment would still be undone so. logrotate's copytruncate loses
  // what is written in such a moment anyway.)
  if (written == 0 || written >= line.size()) return;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < 0 || end != st.st_size || static_cast<std::uint64_t>(end) < written) return;
  const off_t start = end - static_cast<off_t>(written);
  char buf[4096];
  for (std::size_t done = 0; done < written;) {
    const std::size_t want = std::min(sizeof buf, written - done);
    const ssize_t n = ::pread(fd_, buf, want, start + static_cast<off_t>(done));
    if (n <= 0 || std::memcmp(buf, line.data() + done, static_cast<std::size_t>(n)) != 0) return;
    done += static_cast<std::size_t>(n);
  }
  int rc;
  do {
    rc = ::ftruncate(fd_, start);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) size_ = static_cast<std::uint64_t>(start);
}

std::error_code FileOutput::write(std::string_view line) noexcept {
  base::AdaptiveMutexLock lock(mu_);
  // A change of state to report, also where the line is written (the file could not be opened
  // again or rotated, and the lines go on into the old one).
  std::error_code report;
  const auto note = [&report](std::error_code& slot, std::error_code ec) {
    if (!ec) {
      slot.clear();
    } else if (const std::error_code r = changed(slot, ec); r != Errc::StillFailing && !report) {
      report = r;
    }
  };
  const auto lose = [&]() PANEL_REQUIRES(mu_) {
    lost_.fetch_add(1, std::memory_order_relaxed);
    return report ? report : make_error_code(Errc::StillFailing);
  };

  if (options_.reopenOnHangup) {
    const std::uint32_t seen = hangups.load(std::memory_order_relaxed);
    if (seen != hangupsSeen_) {
      hangupsSeen_ = seen;
      openWanted_ = true;
    }
  }
  if (openWanted_ || fd_ < 0) {
    note(trouble_.open, openLocked());
    if (fd_ < 0) return lose();
  }
  // Not while a new file is still to be opened: the one held is then a rotated one already.
  if (options_.maxBytes > 0 && !openWanted_ && size_ > 0 &&
      line.size() > options_.maxBytes - std::min(size_, options_.maxBytes)) {
    struct stat st;
    if (fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
    if (size_ > 0 && line.size() > options_.maxBytes - std::min(size_, options_.maxBytes) &&
        size_ >= retryRotationAt_) {
      const std::error_code ec = rotateLocked();
      note(trouble_.rotate, ec);
      // A rotation that failed part way may have moved older files already: tried again only
      // once the file has grown by another maxBytes, so that a failure on every line cannot
      // move them on line by line.
      retryRotationAt_ = ec ? size_ + options_.maxBytes : 0;
      if (openWanted_) note(trouble_.open, openLocked());
    }
  }
  std::size_t written = 0;
  const io::SysCalls* const sys = internal::fileOutputSysCalls;
  const std::error_code ec =
      sys == nullptr
          ? io::internal::writeAllCounted(fd_, line, written)
          : io::internal::writeAllCounted(fd_, line, io::Deadline::unlimited(), *sys, written);
  if (ec) {
    cutTornLineLocked(line, written);
    const bool system =
        ec.category() == std::generic_category() || ec.category() == std::system_category();
    note(trouble_.write, system ? std::error_code(ec.value(), fileErrors_) : ec);
    return lose();
  }
  size_ += line.size();
  trouble_.write.clear();
  return report;
}

std::error_code FileOutput::reopen() noexcept {
  base::AdaptiveMutexLock lock(mu_);
  const std::error_code ec = openLocked();
  trouble_.open = ec;  // reported here, not again by the next write
  return ec;
}

std::error_code FileOutput::state() const noexcept {
  base::AdaptiveMutexLock lock(mu_);
  if (trouble_.write) return trouble_.write;
  if (trouble_.open) return trouble_.open;
  if (trouble_.rotate) return trouble_.rotate;
  return trouble_.options;
}

std::shared_ptr<FileOutput> fileOutput(std::string path, FileOptions options) {
  return std::make_shared<FileOutput>(std::move(path), options);
}

}  // namespace platform::structlog
