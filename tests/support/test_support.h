// Helpers shared by the tests: capturing a descriptor through a real pipe (and the lines a call
// writes on standard error), pseudo-terminals, running the built executable as a user would (or a
// function in a forked child), and switching the time zone for a scope.
//
//   platform::testing::FdCapture cap(2);   // descriptor 2 now writes into a pipe
//   std::fputs("x\n", stderr);
//   std::string out = cap.finish();        // restores descriptor 2, returns what was written
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

// Whether a child forked while other threads allocate may allocate itself. Not under
// AddressSanitizer runtimes before LLVM 15 (clang 14's, GCC 12's): their allocator takes none of
// its locks around fork(), so a child can wait for ever on a lock another thread held at the fork
// (4 threads allocating, 300 forks, each child allocating: 1 or 2 children hang). The C library's
// allocator, and ThreadSanitizer's, are fork-safe. Tests that fork from threads that allocate
// skip themselves where this is false; the debug and ThreadSanitizer builds run them.
#if defined(__SANITIZE_ADDRESS__)
#define PANEL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PANEL_TEST_ASAN 1
#endif
#endif
#if defined(PANEL_TEST_ASAN) && ((defined(__clang__) && __clang_major__ < 15) || \
                                 (!defined(__clang__) && defined(__GNUC__) && __GNUC__ < 13))
inline constexpr bool kAllocatorForkSafe = false;
#else
inline constexpr bool kAllocatorForkSafe = true;
#endif
#undef PANEL_TEST_ASAN

// Skips the running test where kAllocatorForkSafe is false.
#define PANEL_SKIP_UNLESS_ALLOCATOR_FORK_SAFE()                                              \
  do {                                                                                       \
    if (!::platform::testing::kAllocatorForkSafe) {                                          \
      GTEST_SKIP() << "this AddressSanitizer runtime's allocator is not fork-safe: a child " \
                      "forked while other threads allocate can hang in malloc";              \
    }                                                                                        \
  } while (false)

// Points `fd` at the write end of a pipe whose read end a thread drains, until finish().
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  // Restores the descriptor and returns everything written to it since construction.
  std::string finish();

 private:
  struct State;
  State* state_;
};

// A pseudo-terminal pair from openpty(3); both ends are closed on destruction.
struct Pty {
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int master = -1;
  int slave = -1;
  // Reads from the master until `slave` has been closed by every holder (EIO) or `timeoutMs`.
  std::string drain(int timeoutMs = 10000);
};

// A pipe whose read end is closed, with SIGPIPE at its default disposition for the fixture's
// lifetime: a SIGPIPE that reached the process would kill it. Restores the disposition after.
class BrokenPipe {
 public:
  BrokenPipe();
  ~BrokenPipe();
  BrokenPipe(const BrokenPipe&) = delete;
  BrokenPipe& operator=(const BrokenPipe&) = delete;
  int writeEnd() const { return writeEnd_; }

 private:
  int writeEnd_ = -1;
  struct sigaction old_ {};
};

// Whether SIGPIPE is pending for, or blocked in, the calling thread.
bool sigpipePending();
bool sigpipeBlocked();

// Splits `text` at line feeds; a final line feed ends the last line (adds no empty line).
std::vector<std::string> splitLines(std::string_view text);

// The lines f() writes on standard error (descriptor 2, through FdCapture), each without the
// standard logger's stamp ("2024/01/31 12:00:00 "); a line without one is kept whole, so that it
// shows in a failure.
std::vector<std::string> stderrLinesOf(const std::function<void()>& f);

// What to give a started process as its standard error.
enum class StderrMode {
  Pipe,        // a pipe read by the harness
  Pty,         // the slave end of a pseudo-terminal read by the harness
  Closed,      // descriptor 2 closed
  BrokenPipe,  // a pipe whose read end is closed before the process starts
  DevFull,     // /dev/full: every write fails with ENOSPC
  Inherit,     // the test's own standard error
};

struct RunResult {
  int exitCode = -1;       // exit status, or -1 when the process did not exit normally
  int termSignal = 0;      // the signal that ended it, or 0
  bool timedOut = false;   // the harness killed it (SIGKILL) at the deadline
  std::string stderrText;  // what it wrote to standard error (Pipe and Pty modes)
  std::string stdoutText;  // what it wrote to standard output (with captureStdout)
};

struct RunOptions {
  StderrMode stderrMode = StderrMode::Pipe;
  // "NAME=value" entries added to, or replacing, the test's own environment.
  std::vector<std::string> env;
  // Standard output on a pipe read by the harness (RunResult::stdoutText); else /dev/null.
  bool captureStdout = false;
  // Past this, the process is killed with SIGKILL and reaped.
  int timeoutMs = 30000;
  // Start the program with this process's signal dispositions and mask as they are (what a
  // program started from here inherits), instead of default SIGPIPE and nothing blocked.
  bool inheritSignals = false;
};

// Runs `argv` (argv[0] a path, or a bare name looked up in PATH) with standard input on
// /dev/null, standard output on /dev/null or a pipe, standard error as `options` says, SIGPIPE at
// its default disposition and no signal blocked (unless options.inheritSignals).
RunResult runProcess(const std::vector<std::string>& argv, const RunOptions& options);
RunResult runProcess(const std::vector<std::string>& argv, StderrMode mode,
                     const std::vector<std::string>& env = {}, int timeoutMs = 30000);

class StderrPlan;  // a started process's standard error, as the harness holds it

// A forked copy of the test process running `body`, whose return value is its exit status (an
// exception from `body` exits with 70). Standard input is /dev/null, standard output is left as
// it is, standard error is as `mode` says, SIGPIPE is at its default disposition and no signal
// is blocked. `body` reports through its exit status (a gtest assertion in the child reaches
// nobody); after fork() in a threaded test it must not wait for a lock another thread held.
//
//   ForkedChild reader([&] { close(p[1]); return copy(p[0], out); });
//   close(p[0]);
//   ...                                   // the child runs meanwhile
//   RunResult r = reader.wait();          // standard error to its end, then the exit status
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int()>& body, StderrMode mode = StderrMode::Pipe);
  // Kills (SIGKILL) and reaps a child that wait() has not reaped.
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;
  pid_t pid() const { return pid_; }
  // Reads standard error to its end, then reaps; kills the child once `timeoutMs` has passed.
  RunResult wait(int timeoutMs = 30000);

 private:
  std::unique_ptr<StderrPlan> stderr_;  // the harness's end of the child's standard error
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// ForkedChild(body, mode).wait(timeoutMs).
RunResult runInChild(const std::function<int()>& body, StderrMode mode = StderrMode::Pipe,
                     int timeoutMs = 30000);

// Everything in the file open at `fd`, from its start (pread: the descriptor's offset is left
// where it is).
std::string fileText(int fd);

// Sets TZ and calls tzset() for its lifetime; then puts back the old TZ (or its absence) and
// calls tzset() again. The environment is process-wide: not for tests whose other threads read
// it meanwhile.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// True when the tests run as root (the private-journald tests need it).
bool isRoot();

// How CTest started this test binary: under scripts/with-journald (PANEL_E2E_JOURNAL=present),
// under scripts/without-journal (absent), or plainly (unknown).
enum class JournalSetting { Unknown, Present, Absent };
JournalSetting journalSetting();

}  // namespace platform::testing
