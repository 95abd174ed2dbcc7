// For the journal client's tests and benchmark: a bound datagram socket standing in for journald.
// It reads only when asked to, and hands over what each datagram carried.
//
//   platform::journal::testing::FakeJournald journald;          // <fresh temp dir>/socket
//   platform::journal::Client client(journald.path(), journald.dir());
//   ASSERT_FALSE(client.start());
//   ASSERT_FALSE(client.send(6, "hello"));
//   std::optional<Datagram> d = journald.receive();             // nullopt: nothing in 5 s
//   // d->payload, d->fds (the descriptor form; the caller owns them), d->sender
//
// Nothing here depends on a test framework: failures are values (error(), nullopt, -1 and
// errno), so that the benchmark can use it too.
#pragma once

#include <linux/sockios.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace platform::journal::testing {

struct Datagram {
  std::string payload;
  std::vector<int> fds;  // received descriptors (close-on-exec), owned by the caller
  std::string sender;    // the sender's address (sun_path bytes; abstract ones start with '\0')
  bool truncated = false;
};

// The whole content of the file behind `fd`, read from its start.
inline std::string readWholeFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  std::string data(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

class FakeJournald {
 public:
  // A socket at "socket" in a fresh directory under /tmp, removed again by the destructor.
  FakeJournald() {
    char tmpl[] = "/tmp/fake-journald-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      error_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    dir_ = tmpl;
    ownDir_ = true;
    bindAt(dir_ + "/socket");
  }
  // A socket at `path`, whose directory must exist.
  explicit FakeJournald(std::string path) {
    const std::size_t slash = path.rfind('/');
    dir_ = slash == std::string::npos ? "." : path.substr(0, slash);
    bindAt(std::move(path));
  }
  ~FakeJournald() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (ownDir_) ::rmdir(dir_.c_str());
  }
  FakeJournald(const FakeJournald&) = delete;
  FakeJournald& operator=(const FakeJournald&) = delete;

  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }
  int fd() const { return fd_; }
  // Why the socket could not be set up; empty when it was.
  const std::string& error() const { return error_; }

  bool pending(int timeoutMs = 0) const {
    struct pollfd pfd {
      fd_, POLLIN, 0
    };
    return ::poll(&pfd, 1, timeoutMs) == 1;
  }

  // The next datagram into `buf` (at most `capacity` bytes), its descriptors appended to `fds`:
  // the payload's length, or -1 with errno set (EAGAIN: nothing within `timeoutMs`; -1 waits as
  // long as it takes, in recvmsg itself). `sender` and `truncated` are filled when given.
  ssize_t receiveInto(char* buf, std::size_t capacity, std::vector<int>& fds, int timeoutMs = -1,
                      std::string* sender = nullptr, bool* truncated = nullptr) const {
    if (timeoutMs >= 0 && !pending(timeoutMs)) {
      errno = EAGAIN;
      return -1;
    }
    struct iovec iov {
      buf, capacity
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    struct sockaddr_un from {};
    struct msghdr msg {};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
      n = ::recvmsg(fd_, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
    if (truncated != nullptr) *truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    if (sender != nullptr && msg.msg_namelen > offsetof(struct sockaddr_un, sun_path)) {
      sender->assign(from.sun_path, msg.msg_namelen - offsetof(struct sockaddr_un, sun_path));
    }
    return n;
  }

  // The next datagram whole, or nullopt when none arrives within `timeoutMs`.
  std::optional<Datagram> receive(int timeoutMs = 5000) const {
    if (!pending(timeoutMs)) return std::nullopt;
    int size = 0;
    ::ioctl(fd_, SIOCINQ, &size);  // the size of the next datagram
    Datagram d;
    d.payload.resize(static_cast<std::size_t>(size) + 1);
    const ssize_t n =
        receiveInto(d.payload.data(), d.payload.size(), d.fds, 0, &d.sender, &d.truncated);
    if (n < 0) return std::nullopt;
    d.payload.resize(static_cast<std::size_t>(n));
    return d;
  }

  // Reads and drops everything queued, closing any descriptor; returns how many datagrams.
  int drain() const {
    int count = 0;
    char buf[256];
    std::vector<int> fds;
    while (pending(0) && receiveInto(buf, sizeof buf, fds, 0) >= 0) ++count;
    for (int fd : fds) ::close(fd);
    return count;
  }

 private:
  void bindAt(std::string path) {
    path_ = std::move(path);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0) {
      error_ = std::string("socket: ") + std::strerror(errno);
    } else if (path_.size() >= sizeof addr.sun_path) {
      error_ = "socket path too long: " + path_;
    } else {
      std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
      if (::bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
        error_ = "bind " + path_ + ": " + std::strerror(errno);
      }
    }
  }

  std::string dir_;
  std::string path_;
  bool ownDir_ = false;
  int fd_ = -1;
  std::string error_;
};

}  // namespace platform::journal::testing
