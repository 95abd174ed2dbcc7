// Helpers shared by the tests: capturing a descriptor through a real pipe, pseudo-terminals,
// and running the built executable as a user would.
//
//   platform::testing::FdCapture cap(2);   // descriptor 2 now writes into a pipe
//   std::fputs("x\n", stderr);
//   std::string out = cap.finish();        // restores descriptor 2, returns what was written
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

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
  struct sigaction old_{};
};

// Whether SIGPIPE is pending for, or blocked in, the calling thread.
bool sigpipePending();
bool sigpipeBlocked();

// Splits `text` at line feeds; a final line feed ends the last line (adds no empty line).
std::vector<std::string> splitLines(std::string_view text);

// What to give a started process as its standard error.
enum class StderrMode {
  Pipe,        // a pipe read by the harness
  Pty,         // the slave end of a pseudo-terminal read by the harness
  Closed,      // descriptor 2 closed
  BrokenPipe,  // a pipe whose read end is closed before the process starts
  DevFull,     // /dev/full: every write fails with ENOSPC
};

struct RunResult {
  int exitCode = -1;      // exit status, or -1 when the process did not exit normally
  int termSignal = 0;     // the signal that ended it, or 0
  std::string stderrText;  // what it wrote to standard error (Pipe and Pty modes)
};

// Runs `argv` with standard input and output on /dev/null and standard error as `mode` says.
// `env` entries ("NAME=value") are added to, or replace, the test's own environment.
RunResult runProcess(const std::vector<std::string>& argv, StderrMode mode,
                     const std::vector<std::string>& env = {}, int timeoutMs = 30000);

// True when the tests run as root (the private-journald tests need it).
bool isRoot();

// How CTest started this test binary: under scripts/with-journald (PANEL_E2E_JOURNAL=present),
// under scripts/without-journal (absent), or plainly (unknown).
enum class JournalSetting { Unknown, Present, Absent };
JournalSetting journalSetting();

}  // namespace platform::testing
