#include <fcntl.h>
#include <panel-platform/io/standard_fds.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::io {
namespace {

bool isClosed(int fd) noexcept {
  return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

bool ensureStandardDescriptors() noexcept {
  // One poll(2) looks at all three: a closed descriptor comes back as POLLNVAL, and a timeout of
  // zero never waits. POLLNVAL is only a hint: poll says it for an open O_PATH descriptor too,
  // which fcntl(2) then tells apart, so no descriptor that is open is ever replaced.
  struct pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool polled = poll(fds, 3, 0) >= 0;
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (polled && (fds[fd].revents & POLLNVAL) == 0) continue;
    if (!isClosed(fd)) continue;
    // The lowest free descriptor is `fd` itself, since all below it are open by now.
    const int got = open("/dev/null", O_RDWR);
    if (got < 0) {
      ok = false;
      continue;
    }
    if (got != fd) {
      if (dup2(got, fd) < 0) ok = false;
      close(got);
    }
  }
  return ok;
}

}  // namespace platform::io
