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
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace platform::testing {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

long long nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads `fd` until end of file, error, or the deadline.
std::string readAll(int fd, int timeoutMs) {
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

FdCapture::FdCapture(int fd) : state_(new State{fd, -1, -1, {}, {}, false}) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
  state_->saved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (state_->saved < 0) fail("dup");
  if (dup2(p[1], fd) < 0) fail("dup2");
  close(p[1]);
  state_->readEnd = p[0];
  State* s = state_;
  s->reader = std::thread([s] { s->text = readAll(s->readEnd, -1); });
}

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

std::string Pty::drain(int timeoutMs) {
  if (slave >= 0) {
    close(slave);
    slave = -1;
  }
  return readAll(master, timeoutMs);
}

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

bool sigpipePending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipeBlocked() {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGPIPE) == 1;
}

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

namespace {

// Standard error for a process about to start, prepared in the parent.
struct StderrPlan {
  int childFd = -1;            // becomes descriptor 2 in the child; closed in the parent after
  int readEnd = -1;            // the harness's end (Pipe)
  Pty* pty = nullptr;          // Pty: the child gets the slave, the harness reads the master
  bool closeIt = false;        // Closed
  const char* path = nullptr;  // DevFull
};

StderrPlan planStderr(StderrMode mode) {
  StderrPlan plan;
  switch (mode) {
    case StderrMode::Pipe:
    case StderrMode::BrokenPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
      plan.readEnd = p[0];
      plan.childFd = p[1];
      if (mode == StderrMode::BrokenPipe) {
        close(plan.readEnd);
        plan.readEnd = -1;
      }
      break;
    }
    case StderrMode::Pty:
      plan.pty = new Pty();
      plan.childFd = plan.pty->slave;
      break;
    case StderrMode::Closed:
      plan.closeIt = true;
      break;
    case StderrMode::DevFull:
      plan.path = "/dev/full";
      break;
    case StderrMode::Inherit:
      break;
  }
  return plan;
}

// After the child has started: the parent keeps only its reading end. Returns that end (the
// pipe's read end or the pty's master, which `owner` then owns), or -1.
int keepReadingEnd(StderrPlan& plan, Pty*& owner) {
  if (plan.pty != nullptr) {
    close(plan.pty->slave);
    plan.pty->slave = -1;
    owner = plan.pty;
    return plan.pty->master;
  }
  if (plan.childFd >= 0) close(plan.childFd);
  return plan.readEnd;
}

void abandon(StderrPlan& plan) {
  if (plan.pty != nullptr) {
    delete plan.pty;
  } else {
    if (plan.childFd >= 0) close(plan.childFd);
    if (plan.readEnd >= 0) close(plan.readEnd);
  }
}

// Reads every descriptor in `fds` into its string until each has ended (end of file, or EIO on
// a pty master once the slave is gone) or `deadline` (monotonic ms) has passed. False on the
// deadline.
bool readUntilEnd(std::vector<std::pair<int, std::string*>> fds, long long deadline) {
  char buf[65536];
  while (!fds.empty()) {
    const long long left = deadline - nowMs();
    if (left <= 0) return false;
    std::vector<struct pollfd> pfds;
    for (const auto& f : fds) pfds.push_back({f.first, POLLIN, 0});
    const int rc = poll(pfds.data(), pfds.size(), static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) fail("poll");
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
  return true;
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

// Reads the child's output to its end (or the deadline), then reaps it.
RunResult collect(pid_t pid, int stderrFd, int stdoutFd, long long deadline) {
  RunResult result;
  std::vector<std::pair<int, std::string*>> fds;
  if (stderrFd >= 0) fds.emplace_back(stderrFd, &result.stderrText);
  if (stdoutFd >= 0) fds.emplace_back(stdoutFd, &result.stdoutText);
  // On the deadline the child is killed below, which ends the output too.
  readUntilEnd(fds, deadline);
  reap(pid, deadline, result);
  return result;
}

}  // namespace

RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("runProcess: no program");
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
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore(argv);
  std::vector<char*> args;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);

  int outRead = -1;
  int outWrite = -1;
  if (options.captureStdout) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
    outRead = p[0];
    outWrite = p[1];
  }
  StderrPlan plan = planStderr(options.stderrMode);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outWrite >= 0) {
    posix_spawn_file_actions_adddup2(&fa, outWrite, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (plan.childFd >= 0) posix_spawn_file_actions_adddup2(&fa, plan.childFd, 2);
  if (plan.closeIt) posix_spawn_file_actions_addclose(&fa, 2);
  if (plan.path != nullptr) posix_spawn_file_actions_addopen(&fa, 2, plan.path, O_WRONLY, 0);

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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const long long deadline = nowMs() + options.timeoutMs;
  pid_t pid;
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data())
                        : posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (outWrite >= 0) close(outWrite);
  if (rc != 0) {
    abandon(plan);
    if (outRead >= 0) close(outRead);
    errno = rc;
    fail(("posix_spawn " + argv[0]).c_str());
  }
  Pty* pty = nullptr;
  const int errRead = keepReadingEnd(plan, pty);
  RunResult result = collect(pid, errRead, outRead, deadline);
  if (pty != nullptr) {
    delete pty;
  } else if (errRead >= 0) {
    close(errRead);
  }
  if (outRead >= 0) close(outRead);
  return result;
}

RunResult runProcess(const std::vector<std::string>& argv, StderrMode mode,
                     const std::vector<std::string>& env, int timeoutMs) {
  RunOptions options;
  options.stderrMode = mode;
  options.env = env;
  options.timeoutMs = timeoutMs;
  return runProcess(argv, options);
}

ForkedChild::ForkedChild(const std::function<int()>& body, StderrMode mode) {
  StderrPlan plan = planStderr(mode);
  pid_ = fork();
  if (pid_ < 0) {
    const int e = errno;
    abandon(plan);
    errno = e;
    fail("fork");
  }
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
      dup2(null, 0);
      close(null);
    }
    if (plan.childFd >= 0) dup2(plan.childFd, 2);
    if (plan.closeIt) close(2);
    if (plan.path != nullptr) {
      const int fd = open(plan.path, O_WRONLY);
      if (fd >= 0 && fd != 2) {
        dup2(fd, 2);
        close(fd);
      }
    }
    if (plan.childFd > 2) close(plan.childFd);
    if (plan.readEnd >= 0) close(plan.readEnd);
    if (plan.pty != nullptr) close(plan.pty->master);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    int status = 70;
    try {
      status = body();
    } catch (...) {
    }
    _exit(status);
  }
  stderrFd_ = keepReadingEnd(plan, pty_);
}

RunResult ForkedChild::wait(int timeoutMs) {
  if (reaped_) throw std::logic_error("ForkedChild::wait: already reaped");
  reaped_ = true;
  RunResult result = collect(pid_, stderrFd_, -1, nowMs() + timeoutMs);
  if (pty_ != nullptr) {
    delete pty_;
    pty_ = nullptr;
  } else if (stderrFd_ >= 0) {
    close(stderrFd_);
  }
  stderrFd_ = -1;
  return result;
}

ForkedChild::~ForkedChild() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (pty_ != nullptr) {
    delete pty_;
  } else if (stderrFd_ >= 0) {
    close(stderrFd_);
  }
}

RunResult runInChild(const std::function<int()>& body, StderrMode mode, int timeoutMs) {
  return ForkedChild(body, mode).wait(timeoutMs);
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) {
    had_ = true;
    old_ = old;
  }
  setenv("TZ", tz, 1);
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

JournalSetting journalSetting() {
  const char* v = std::getenv("PANEL_E2E_JOURNAL");
  const std::string_view s = v == nullptr ? "" : v;
  if (s == "present") return JournalSetting::Present;
  if (s == "absent") return JournalSetting::Absent;
  return JournalSetting::Unknown;
}

}  // namespace platform::testing
