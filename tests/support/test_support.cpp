/*
 * Runs code under a chosen standard error and hands back what it wrote and how it ended. A program
 * goes through posix_spawn in runProcess and a function through fork in ForkedChild; both let
 * StderrPlan build descriptor 2 beforehand, then meet in collect, which reads the output before
 * reaping, under one monotonic deadline. The parent must drop its copy of the child's write end
 * right after the start, or the end of the output never shows. The other helpers capture a
 * descriptor, stand in a pty or a broken pipe, or switch the time zone inside this process, and
 * put the old state back in their destructors.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace platform::testing {
namespace {

// Reads errno as the failed call left it, so a caller whose error arrives as a return value has to
// store it in errno first, as runProcess does.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Monotonic, so a change of the wall clock cannot move a deadline. Fractions of a millisecond are
// dropped: 2 s and 345678901 ns give 2345.
long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads `fd` until end of file, error, or the deadline.
std::string readAll(int fd, int timeoutMs) {
  // A negative timeout waits without limit. A timeout of 0 returns at once with nothing read,
  // since no time is left at the first check. When time runs out, the text read so far is returned
  // and nothing tells the caller it was cut short.
  std::string out;
  const long long deadline = timeoutMs < 0 ? -1 : nowMs() + timeoutMs;
  char buf[65536];
  for (;;) {
    int wait = -1;
    if (deadline >= 0) {
      const long long left = deadline - nowMs();
      if (left <= 0) break;
      wait = static_cast<int>(left);
    }
    struct pollfd pfd {
      fd, POLLIN, 0
    };
    const int rc = poll(&pfd, 1, wait);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EOF, or EIO on a pty master once the slave is gone
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

struct FdCapture::State {
  int fd;
  int saved;
  int readEnd;
  std::thread reader;
  std::string text;
  bool finished = false;
};

// Points `fd` at a pipe and drains it on a thread, so that a writer in this same process does not
// block once the pipe is full.
FdCapture::FdCapture(int fd) : state_(new State{fd, -1, -1, {}, {}, false}) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
  // The copy goes to descriptor 10 or above, clear of the standard ones, and closes on exec so
  // that started programs do not inherit it.
  state_->saved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (state_->saved < 0) fail("dup");
  if (dup2(p[1], fd) < 0) fail("dup2");
  // `fd` itself is now the write end. With this second one left open, finish() would wait forever
  // for the reader to end.
  close(p[1]);
  state_->readEnd = p[0];
  State* s = state_;
  s->reader = std::thread([s] { s->text = readAll(s->readEnd, -1); });
}

// Restores the descriptor and gives the captured text; later calls, the destructor's included,
// only return the same text. The join must come before `text` is read, because the reader thread
// fills it. A child process still holding the captured descriptor delays the end of file, and so
// this call.
std::string FdCapture::finish() {
  if (!state_->finished) {
    state_->finished = true;
    dup2(state_->saved, state_->fd);  // closes the last write end: the reader sees EOF
    close(state_->saved);
    state_->reader.join();
    close(state_->readEnd);
  }
  return state_->text;
}

FdCapture::~FdCapture() {
  finish();
  delete state_;
}

Pty::Pty() {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) fail("openpty");
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Raw mode: the bytes come back as written (no "\n" to "\r\n" translation).
  struct termios t;
  if (tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
}

Pty::~Pty() {
  if (master >= 0) close(master);
  if (slave >= 0) close(slave);
}

// Closes this side's slave first, since the master reports the end only when no slave is open. The
// -1 keeps the destructor from closing that number again.
std::string Pty::drain(int timeoutMs) {
  if (slave >= 0) {
    close(slave);
    slave = -1;
  }
  return readAll(master, timeoutMs);
}

// Makes a pipe whose read end is already closed, so a write to it raises SIGPIPE. The default
// action is put in place for the object's lifetime: a writer that neither blocks nor handles the
// signal ends the process.
BrokenPipe::BrokenPipe() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old_);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
  close(p[0]);
  writeEnd_ = p[1];
}

BrokenPipe::~BrokenPipe() {
  close(writeEnd_);
  sigaction(SIGPIPE, &old_, nullptr);
}

// A SIGPIPE raised while blocked stays pending, so this shows whether a write left one behind.
bool sigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked() {
  sigset_t mask;
  // With a null set the first argument is ignored and the calling thread's mask is only read.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

// A final newline adds no empty line, but empty lines inside are kept: "a\n\nb\n" gives "a", "",
// "b". A last line without a newline still counts.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Runs `f` with standard error captured and strips a leading "YYYY/MM/DD HH:MM:SS " stamp where a
// line has one; other lines come back as they are. If `f` throws, the capture's destructor still
// restores descriptor 2.
std::vector<std::string> stderrLinesOf(const std::function<void()>& f) {
  FdCapture cap(2);
  f();
  std::vector<std::string> lines;
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (std::string& line : splitLines(cap.finish())) {
    lines.push_back(std::regex_replace(line, stamp, "", std::regex_constants::format_first_only));
  }
  return lines;
}

// Standard error for a process about to start: made in the parent before the start. Once the
// child has started, the parent keeps only the harness's end (a pipe's read end or a pty's
// master), which the destructor closes.
class StderrPlan {
 public:
  explicit StderrPlan(StderrMode mode) {
    switch (mode) {
      case StderrMode::Pipe:
      case StderrMode::BrokenPipe: {
        int p[2];
        // Both ends close on exec. The copy made on descriptor 2 does not carry that flag, so it
        // alone reaches the new program.
        if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
        childFd_ = p[1];
        if (mode == StderrMode::BrokenPipe) {
          close(p[0]);
        } else {
          readFd_ = p[0];
        }
        break;
      }
      case StderrMode::Pty:
        pty_ = std::make_unique<Pty>();
        childFd_ = pty_->slave;
        // Only borrowed: the Pty owns the master.
        readFd_ = pty_->master;
        break;
      case StderrMode::Closed:
        closeIt_ = true;
        break;
      case StderrMode::DevFull:
        path_ = "/dev/full";
        break;
      case StderrMode::Inherit:
        break;
    }
  }
  ~StderrPlan() {
    // Still open here only if the start failed before started() was called.
    closeChildEnd();
    if (pty_ == nullptr && readFd_ >= 0) close(readFd_);  // the pty closes its own
  }
  StderrPlan(const StderrPlan&) = delete;
  StderrPlan& operator=(const StderrPlan&) = delete;

  // Records the steps for posix_spawn to carry out in the child. For Inherit none of the three
  // conditions holds, and descriptor 2 stays the parent's.
  void addTo(posix_spawn_file_actions_t* fa) const {
    if (childFd_ >= 0) posix_spawn_file_actions_adddup2(fa, childFd_, 2);
    if (closeIt_) posix_spawn_file_actions_addclose(fa, 2);
    if (path_ != nullptr) posix_spawn_file_actions_addopen(fa, 2, path_, O_WRONLY, 0);
  }

  // In a forked child: descriptor 2 as planned, the harness's end closed.
  void applyInChild() const {
    if (childFd_ >= 0) dup2(childFd_, 2);
    if (closeIt_) close(2);
    if (path_ != nullptr) {
      const int fd = open(path_, O_WRONLY);
      // If descriptor 2 was free, open may have returned 2 itself, which must then stay open.
      if (fd >= 0 && fd != 2) {
        dup2(fd, 2);
        close(fd);
      }
    }
    // No exec follows a plain fork, so close-on-exec does not help and these have to be closed by
    // hand.
    if (childFd_ > 2) close(childFd_);
    if (readFd_ >= 0) close(readFd_);
  }

  // In the parent once the child has started: closes the child's end, so that the harness's end
  // sees the end of the output when the child (and its children) have closed theirs.
  void started() { closeChildEnd(); }

  // The harness's end, or -1 when the output is not read.
  int readFd() const { return readFd_; }

 private:
  void closeChildEnd() {
    if (childFd_ < 0) return;
    close(childFd_);
    // The Pty's slave is the descriptor just closed; unmarked, its destructor would close the
    // number again, perhaps after reuse.
    if (pty_ != nullptr) pty_->slave = -1;
    childFd_ = -1;
  }

  int childFd_ = -1;  // becomes descriptor 2 in the child
  int readFd_ = -1;
  std::unique_ptr<Pty> pty_;
  bool closeIt_ = false;
  const char* path_ = nullptr;
};

namespace {

// Reads every descriptor in `fds` into its string until each has ended (end of file, or EIO on
// a pty master once the slave is gone) or `deadline` (monotonic ms) has passed.
void readUntilEnd(std::vector<std::pair<int, std::string*>> fds, long long deadline) {
  char buf[65536];
  while (!fds.empty()) {
    const long long left = deadline - nowMs();
    if (left <= 0) return;
    std::vector<struct pollfd> pfds;
    for (const auto& f : fds) pfds.push_back({f.first, POLLIN, 0});
    const int rc = poll(pfds.data(), pfds.size(), static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) fail("poll");
    // Goes backwards because pfds[i] and fds[i] must name the same descriptor: erasing entry i
    // shifts only later entries, which are already handled. A poll that timed out finds no events
    // here, and the outer loop then stops at the deadline.
    for (std::size_t i = pfds.size(); i-- > 0;) {
      if (pfds[i].revents == 0) continue;
      const ssize_t n = read(pfds[i].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      fds[i].second->append(buf, static_cast<std::size_t>(n));
    }
  }
}

// Waits for `pid` until `deadline`, then kills it; fills the exit fields of `result`.
void reap(pid_t pid, long long deadline, RunResult& result) {
  int status = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) fail("waitpid");
    if (nowMs() > deadline) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
}

// Reads the child's output to its end (or the deadline, when the child is killed, which ends
// the output too), then reaps it.
RunResult collect(pid_t pid, int stderrFd, int stdoutFd, long long deadline) {
  RunResult result;
  // Both outputs are read in one poll loop: reading them in turn could leave the child stuck on a
  // full pipe that nobody is emptying. A descriptor of -1 is not read.
  std::vector<std::pair<int, std::string*>> fds;
  if (stderrFd >= 0) fds.emplace_back(stderrFd, &result.stderrText);
  if (stdoutFd >= 0) fds.emplace_back(stdoutFd, &result.stdoutText);
  readUntilEnd(fds, deadline);
  reap(pid, deadline, result);
  return result;
}

// A pipe's two ends, closed on destruction.
struct Pipe {
  Pipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
    readFd = p[0];
    writeFd = p[1];
  }
  ~Pipe() {
    closeWriteEnd();
    if (readFd >= 0) close(readFd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void closeWriteEnd() {
    if (writeFd >= 0) close(writeFd);
    writeFd = -1;
  }
  int readFd = -1;
  int writeFd = -1;
};

}  // namespace

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("runProcess: no program");
  // Inherited variables come first, minus those `options.env` names, so a given "TZ=UTC" replaces
  // an inherited TZ instead of standing beside it.
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : options.env) {
      if (std::string_view(add).substr(0, add.find('=')) == name) replaced = true;
    }
    if (!replaced) envStore.emplace_back(entry);
  }
  for (const auto& add : options.env) envStore.push_back(add);
  // These pointers lead into the strings of envStore, and those of `args` into argStore, so
  // neither store may change until the spawn is done.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore(argv);
  std::vector<char*> args;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);

  std::unique_ptr<Pipe> out;
  if (options.captureStdout) out = std::make_unique<Pipe>();
  StderrPlan err(options.stderrMode);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&fa, out->writeFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  err.addTo(&fa);

  // The child starts with default SIGPIPE handling and no signal blocked, whatever the test
  // runner set.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // The attributes set above count only with these flags; without them the child takes over the
  // caller's mask and its ignored signals.
  if (!options.inheritSignals) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const long long deadline = nowMs() + options.timeoutMs;
  pid_t pid;
  // A name without a slash is looked up in PATH; anything else is taken as a path.
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data())
                        : posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns its error number, while fail() reads errno.
    errno = rc;
    fail(("posix_spawn " + argv[0]).c_str());
  }
  err.started();
  if (out != nullptr) out->closeWriteEnd();
  return collect(pid, err.readFd(), out != nullptr ? out->readFd : -1, deadline);
}

RunResult runProcess(const std::vector<std::string>& argv, StderrMode mode,
                     const std::vector<std::string>& env, int timeoutMs) {
  RunOptions options;
  options.stderrMode = mode;
  options.env = env;
  options.timeoutMs = timeoutMs;
  return runProcess(argv, options);
}

ForkedChild::ForkedChild(const std::function<int()>& body, StderrMode mode)
    : stderr_(std::make_unique<StderrPlan>(mode)) {
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDONLY);
    // Result 0 means descriptor 0 was closed and is now /dev/null already; closing it would undo
    // that.
    if (null > 0) {
      dup2(null, 0);
      close(null);
    }
    stderr_->applyInChild();
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Stays the exit status when `body` throws, as no exception may leave the child's branch.
    int status = 70;
    try {
      status = body();
    } catch (...) {
    }
    // Skips exit handlers and the flushing of stdio buffers, which are copies of the parent's and
    // would otherwise be written twice.
    _exit(status);
  }
  stderr_->started();
}

// Can be called once; a second call throws, since the process id may belong to another process
// after reaping.
RunResult ForkedChild::wait(int timeoutMs) {
  if (reaped_) throw std::logic_error("ForkedChild::wait: already reaped");
  reaped_ = true;
  RunResult result = collect(pid_, stderr_->readFd(), -1, nowMs() + timeoutMs);
  stderr_.reset();
  return result;
}

// A child nobody waited for is killed and collected, so it does not outlive the object.
ForkedChild::~ForkedChild() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

RunResult runInChild(const std::function<int()>& body, StderrMode mode, int timeoutMs) {
  return ForkedChild(body, mode).wait(timeoutMs);
}

std::string fileText(int fd) {
  std::string out;
  char buf[65536];
  off_t at = 0;
  ssize_t n;
  // Reads by position from the start, so the shared file offset neither matters nor moves. An
  // error ends the loop just as the end of the file does.
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

// Changes TZ for the whole process. The old value is copied because setenv may invalidate what
// getenv returned, and had_ keeps an unset TZ apart from one set to nothing.
ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) {
    had_ = true;
    old_ = old;
  }
  setenv("TZ", tz, 1);
  // localtime_r need not look at TZ again by itself, so the change is applied here and again on
  // restoring.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_) {
    setenv("TZ", old_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

bool isRoot() {
  return geteuid() == 0;
}

// The match is exact; an unset variable or any other word gives Unknown.
JournalSetting journalSetting() {
  const char* v = std::getenv("PANEL_E2E_JOURNAL");
  const std::string_view s = v == nullptr ? "" : v;
  if (s == "present") return JournalSetting::Present;
  if (s == "absent") return JournalSetting::Absent;
  return JournalSetting::Unknown;
}

}  // namespace platform::testing
