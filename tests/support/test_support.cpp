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
    struct pollfd pfd{fd, POLLIN, 0};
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
  struct sigaction dfl{};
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

RunResult runProcess(const std::vector<std::string>& argv, StderrMode mode,
                     const std::vector<std::string>& env, int timeoutMs) {
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : env) {
      if (std::string_view(add).substr(0, add.find('=')) == name) replaced = true;
    }
    if (!replaced) envStore.emplace_back(entry);
  }
  for (const auto& add : env) envStore.push_back(add);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore(argv);
  std::vector<char*> args;
  for (auto& a : argStore) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);

  int readEnd = -1;
  int childEnd = -1;
  Pty* pty = nullptr;
  switch (mode) {
    case StderrMode::Pipe:
    case StderrMode::BrokenPipe: {
      int p[2];
      if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2");
      readEnd = p[0];
      childEnd = p[1];
      if (mode == StderrMode::BrokenPipe) {
        close(readEnd);
        readEnd = -1;
      }
      posix_spawn_file_actions_adddup2(&fa, childEnd, 2);
      break;
    }
    case StderrMode::Pty:
      pty = new Pty();
      posix_spawn_file_actions_adddup2(&fa, pty->slave, 2);
      break;
    case StderrMode::Closed:
      posix_spawn_file_actions_addclose(&fa, 2);
      break;
    case StderrMode::DevFull:
      posix_spawn_file_actions_addopen(&fa, 2, "/dev/full", O_WRONLY, 0);
      break;
  }

  // The child starts with default SIGPIPE handling whatever the test runner set.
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

  pid_t pid;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (childEnd >= 0) close(childEnd);
  if (rc != 0) {
    errno = rc;
    delete pty;
    if (readEnd >= 0) close(readEnd);
    fail("posix_spawn");
  }

  RunResult result;
  if (readEnd >= 0) {
    result.stderrText = readAll(readEnd, timeoutMs);
    close(readEnd);
  } else if (pty != nullptr) {
    result.stderrText = pty->drain(timeoutMs);
  }
  delete pty;

  const long long deadline = nowMs() + timeoutMs;
  int status = 0;
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) fail("waitpid");
    if (nowMs() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

bool isRoot() { return geteuid() == 0; }

JournalSetting journalSetting() {
  const char* v = std::getenv("PANEL_E2E_JOURNAL");
  const std::string_view s = v == nullptr ? "" : v;
  if (s == "present") return JournalSetting::Present;
  if (s == "absent") return JournalSetting::Absent;
  return JournalSetting::Unknown;
}

}  // namespace platform::testing
