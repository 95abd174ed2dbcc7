#include <panel-platform/io/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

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
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  if (!started_) {
    started_ = true;
    // Converted to the clock's unit, the most negative budgets would overflow: a budget of zero
    // or less ends now.
    if (budget_ <= std::chrono::milliseconds::zero()) {
      end_ = now;
      return 0;
    }
    // A budget that would carry the end past what the clock can hold has no end: waiting that
    // long is waiting without limit.
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    if (budget_ >= room) {
      limited_ = false;
      return -1;
    }
    end_ = now + budget_;
  }
  if (now >= end_) return 0;
  return internal::roundUpMs(end_ - now);
}

namespace internal {

int roundUpMs(std::chrono::steady_clock::duration left) noexcept {
  // poll(2) takes an int of milliseconds; a longer wait is made of several.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, std::numeric_limits<int>::max()));
}

}  // namespace internal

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
