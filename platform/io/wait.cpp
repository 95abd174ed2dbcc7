#include "io/wait.h"

#include <unistd.h>

#include <cerrno>

namespace platform::io {
namespace {

ssize_t realWrite(int fd, const void* buf, std::size_t count) {
  return ::write(fd, buf, count);
}
int realPoll(struct pollfd* fds, nfds_t nfds, int timeout) {
  return ::poll(fds, nfds, timeout);
}
ssize_t realWritev(int fd, const struct iovec* iov, int count) {
  return ::writev(fd, iov, count);
}

}  // namespace

constinit const SysCalls kRealSysCalls{&realWrite, &realPoll, &realWritev};

int Deadline::remainingMs() noexcept {
  if (!limited_) return -1;
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    end_ = now + budget_;
    started_ = true;
  }
  if (now >= end_) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end_ - now).count());
}

std::error_code waitWritable(int fd, Deadline& deadline, const SysCalls& sys) noexcept {
  for (;;) {
    const int left = deadline.remainingMs();
    if (left == 0) return std::make_error_code(std::errc::timed_out);
    struct pollfd pfd {
      fd, POLLOUT, 0
    };
    const int rc = sys.poll(&pfd, 1, left);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    if (rc == 0) continue;  // timed out: the deadline decides
    if (pfd.revents & POLLNVAL) return std::make_error_code(std::errc::bad_file_descriptor);
    return {};  // writable, or an error condition the next write reports
  }
}

}  // namespace platform::io
