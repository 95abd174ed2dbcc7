// A scripted seam of the system calls the write helpers make (SysCalls), for tests: every write
// takes the next step of the script, so short writes, EINTR, EAGAIN and failures can be put at
// any byte.
//
//   Script script{{{0, 3}, {EINTR, 0}}};   // take 3 bytes, then be interrupted, then take all
//   gScript = &script;
//   EXPECT_FALSE(writeAll(99, line, Deadline::unlimited(), kFake));
//   // script.written == line, script.calls == "www"
//
// One script at a time in the process (gScript); not for use from several threads at once.
#pragma once

#include <panel-platform/io/wait.h>
#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace platform::io::testing {

// A scripted write(2): each call takes the next step; a step either accepts up to `accept` bytes
// or fails with `err`. poll(2) counts its calls and takes the next of `pollSteps`: fails with `err`
// or reports `revents`; with none left it reports POLLOUT.
struct Script {
  struct Step {
    int err;
    std::size_t accept;
  };
  struct PollStep {
    int err;
    short revents;
  };
  std::deque<Step> steps;
  std::string written;
  int polls = 0;
  std::deque<PollStep> pollSteps = {};
  std::string calls = {};               // one letter a write: 'w' for write(2), 'v' for writev(2)
  std::size_t mostPieces = 0;           // the longest list one writev was given
  std::vector<const void*> bases = {};  // the base of every piece every writev was given
};
inline Script* gScript = nullptr;

inline ssize_t fakeWrite(int, const void* buf, std::size_t count) {
  gScript->calls.push_back('w');
  if (gScript->steps.empty()) {
    gScript->written.append(static_cast<const char*>(buf), count);
    return static_cast<ssize_t>(count);
  }
  const Script::Step step = gScript->steps.front();
  gScript->steps.pop_front();
  if (step.err != 0) {
    errno = step.err;
    return -1;
  }
  const std::size_t n = std::min(count, step.accept);
  gScript->written.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}

inline int fakePoll(struct pollfd* fds, nfds_t, int) {
  ++gScript->polls;
  if (gScript->pollSteps.empty()) {
    fds[0].revents = POLLOUT;
    return 1;
  }
  const Script::PollStep step = gScript->pollSteps.front();
  gScript->pollSteps.pop_front();
  if (step.err != 0) {
    errno = step.err;
    return -1;
  }
  fds[0].revents = step.revents;
  return 1;
}

// As fakeWrite, over the pieces in order: a step's `accept` bytes may end inside any piece.
inline ssize_t fakeWritev(int, const struct iovec* iov, int count) {
  gScript->calls.push_back('v');
  gScript->mostPieces = std::max(gScript->mostPieces, static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) gScript->bases.push_back(iov[i].iov_base);
  std::size_t limit = SIZE_MAX;
  if (!gScript->steps.empty()) {
    const Script::Step step = gScript->steps.front();
    gScript->steps.pop_front();
    if (step.err != 0) {
      errno = step.err;
      return -1;
    }
    limit = step.accept;
  }
  std::size_t n = 0;
  for (int i = 0; i < count && n < limit; ++i) {
    const std::size_t take = std::min(iov[i].iov_len, limit - n);
    gScript->written.append(static_cast<const char*>(iov[i].iov_base), take);
    n += take;
  }
  return static_cast<ssize_t>(n);
}

inline const SysCalls kFake{&fakeWrite, &fakePoll, &fakeWritev};

}  // namespace platform::io::testing
