#include "io/standard_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::io {

bool ensureStandardDescriptors() noexcept {
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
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
