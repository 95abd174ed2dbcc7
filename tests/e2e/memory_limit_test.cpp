// The built executable under an address-space limit (RLIMIT_AS, set in the child before exec),
// from limits the kernel cannot even load it under up to ones it starts cleanly under. It never
// ends by a signal of its own doing, and its standard error is always one of:
//
//   - the whole start-up output, exit status 0;
//   - the lines of that output it wrote before memory ran out, whole and in order, then
//     "control-panel: memory exhausted", exit status 1;
//   - the dynamic loader's refusal to start it (status 127, one line of ld.so's), before any line
//     of its own;
//   - nothing, and a SIGSEGV or SIGKILL from the kernel, below every limit the loader runs under
//     (the kernel could not map the executable: none of its code ran).
//
// The journal's presence is set by how CTest starts this binary, as for the start-up tests; the
// whole output is what a run without a limit writes in the same setting. PANEL_E2E_CONTROL_PANEL,
// when set, names the executable (`make test` runs this against the release binary too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PANEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PANEL_SANITIZED 1
#endif
#endif

extern char** environ;

namespace {

std::string binaryUnderTest() {
  const char* path = std::getenv("PANEL_E2E_CONTROL_PANEL");
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(CONTROL_PANEL_PATH);
}
const std::string kBinary = binaryUnderTest();
const std::string kExhausted = "control-panel: memory exhausted";

struct LimitedRun {
  rlim_t limit = 0;
  bool exited = false;
  int status = -1;  // exit status, when exited
  int signal = 0;   // the signal that ended it, when not
  std::string stderrText;
};

std::string describe(const LimitedRun& r) {
  std::string out = std::to_string(r.limit / 1024) + " KiB: ";
  out += r.exited ? "status " + std::to_string(r.status) : "signal " + std::to_string(r.signal);
  return out + ", standard error:\n" + r.stderrText;
}

// Runs the executable with RLIMIT_AS at `limit` bytes (RLIM_INFINITY: none), standard input and
// output on /dev/null, standard error on a pipe read here. Killed after 30 s.
LimitedRun runUnder(rlim_t limit) {
  LimitedRun r;
  r.limit = limit;
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << errno;
    return r;
  }
  const char* path = kBinary.c_str();
  char* const argv[] = {const_cast<char*>(path), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(err[1], 2) < 0) _exit(120);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    const struct rlimit as = {limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(121);
    execve(path, argv, environ);
    _exit(122);  // could not even start it: the test fails on this status
  }
  close(err[1]);
  if (pid < 0) {
    close(err[0]);
    ADD_FAILURE() << "fork: " << errno;
    return r;
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  char buf[4096];
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsedMs =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsedMs > 30000) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "no end after 30 s at " << limit / 1024 << " KiB";
      break;
    }
    struct pollfd pfd = {err[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = read(err[0], buf, sizeof buf);
    if (n > 0) {
      r.stderrText.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exited = WIFEXITED(status);
  r.status = r.exited ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return r;
}

// The lines with their stamps made alike: a standard-logger line's date and time, a structured
// line's time="...". (Out of memory, the C library may not read the time zone: a line stamped in
// UTC is as good.)
std::vector<std::string> normalised(const std::string& text) {
  static const std::regex stdStamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  static const std::regex rfcStamp(R"re(^time="[^"]*" )re");
  std::vector<std::string> out;
  for (const std::string& line : platform::testing::splitLines(text)) {
    std::string n = std::regex_replace(line, stdStamp, "<stamp> ");
    out.push_back(std::regex_replace(n, rfcStamp, "time=<stamp> "));
  }
  return out;
}

enum class Outcome { Whole, Exhausted, LoaderRefused, KernelRefused, Other };

std::ostream& operator<<(std::ostream& out, Outcome o) {
  static const char* const names[] = {"the whole output", "memory exhausted", "refused by ld.so",
                                      "refused by the kernel", "none of the documented outputs"};
  return out << names[static_cast<int>(o)];
}

// Which of the documented outcomes `r` is, given the whole output.
Outcome classify(const LimitedRun& r, const std::vector<std::string>& whole) {
  const std::vector<std::string> lines = normalised(r.stderrText);
  const bool endsInNewline = !r.stderrText.empty() && r.stderrText.back() == '\n';
  if (r.exited && r.status == 0 && lines == whole && endsInNewline) return Outcome::Whole;
  if (r.exited && r.status == 1 && endsInNewline && !lines.empty() && lines.back() == kExhausted) {
    const std::vector<std::string> before(lines.begin(), lines.end() - 1);
    if (before.size() < whole.size() && std::equal(before.begin(), before.end(), whole.begin()))
      return Outcome::Exhausted;
  }
  // ld.so's fatal errors: a library it could not map, the initial thread's TLS, "out of memory"
  // from its own allocator while relocating, and the table _dl_find_object reads (glibc 2.35 on).
  if (r.exited && r.status == 127 && lines.size() == 1 &&
      (lines[0].find("error while loading shared libraries") != std::string::npos ||
       lines[0].find("cannot allocate TLS") != std::string::npos ||
       lines[0].find("out of memory") != std::string::npos ||
       lines[0].find("cannot allocate memory for find-object data") != std::string::npos))
    return Outcome::LoaderRefused;
  if (!r.exited && (r.signal == SIGSEGV || r.signal == SIGKILL) && r.stderrText.empty())
    return Outcome::KernelRefused;
  return Outcome::Other;
}

TEST(StartupUnderAnAddressSpaceLimit, NeverASignalAndAlwaysADocumentedOutput) {
#ifdef PANEL_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory needs far more address space than any limit here";
#endif
  const LimitedRun unlimited = runUnder(RLIM_INFINITY);
  ASSERT_TRUE(unlimited.exited && unlimited.status == 0) << describe(unlimited);
  const std::vector<std::string> whole = normalised(unlimited.stderrText);
  ASSERT_GE(whole.size(), 7u) << describe(unlimited);

  // The lowest limit it starts cleanly under, to 4 KiB: the run of limits below is where memory
  // runs out at one step of the start-up or another.
  constexpr rlim_t kStep = 4096;
  rlim_t fails = 0;
  rlim_t starts = rlim_t{1} << 30;
  {
    const LimitedRun r = runUnder(starts);
    ASSERT_EQ(classify(r, whole), Outcome::Whole) << describe(r);
  }
  while (starts - fails > kStep) {
    const rlim_t mid = (fails + (starts - fails) / 2) / kStep * kStep;
    if (mid == fails) break;
    (classify(runUnder(mid), whole) == Outcome::Whole ? starts : fails) = mid;
  }

  // Every 4 KiB from 1 MiB below that to 256 KiB above it, and every 64 KiB below that from 0.
  std::vector<rlim_t> limits;
  const rlim_t fine = starts > (rlim_t{1} << 20) ? starts - (rlim_t{1} << 20) : 0;
  for (rlim_t l = 0; l < fine; l += 16 * kStep) limits.push_back(l);
  for (rlim_t l = fine; l <= starts + (rlim_t{256} << 10); l += kStep) limits.push_back(l);

  bool loaded = false;  // a lower limit already got past the kernel
  bool sawExhausted = false;
  for (const rlim_t limit : limits) {
    const LimitedRun r = runUnder(limit);
    const Outcome o = classify(r, whole);
    EXPECT_NE(o, Outcome::Other) << describe(r);
    if (o == Outcome::KernelRefused) {
      EXPECT_FALSE(loaded) << "a signal above a limit the program ran under: " << describe(r);
    } else if (o != Outcome::Other) {
      loaded = true;
    }
    if (limit >= starts) {
      EXPECT_EQ(o, Outcome::Whole) << describe(r);
    }
    sawExhausted = sawExhausted || o == Outcome::Exhausted;
    if (HasFailure()) break;  // one case is enough to look at
  }
  EXPECT_TRUE(sawExhausted) << "no limit made the start-up run out of memory in its own code, "
                               "below "
                            << starts / 1024 << " KiB";
}

}  // namespace
