// Helpers shared by the benchmark programs: standard error on /dev/null, a pipe drained by a
// thread of its own, an spdlog sink that writes each line with one write(2), the floor's line,
// and a check that the compared writers produce lines of the same shape.
//
//   int main(int argc, char** argv) {
//     bench::setUp();                       // fixed time zone, standard error on /dev/null
//     bench::requireSameShape({{"ours", [] { ... }}, {"spdlog", [] { ... }}});
//     bench::DrainedPipe pipe;              // for the rows on a pipe:
//     ... { bench::StderrOn on(pipe.writeFd()); for (auto _ : state) ...; }
//   }
#pragma once

#include <fcntl.h>
#include <panel-platform/io/write_signals.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// A 40-byte message with spaces and parentheses, like the program's own markers.
inline constexpr std::string_view kMessage40 = "LINUX LOG() INIT() starting the panel ok";
static_assert(kMessage40.size() == 40);

// The descriptor that standard error had before setUp(), for the benchmark's own messages.
inline int& savedStderr() {
  static int fd = -1;
  return fd;
}

// Fixes the time zone to one with a non-zero offset (so that RFC 3339 stamps end in "+01:00" for
// every writer, never "Z" for one and "+00:00" for another) without needing a zone file, and puts
// /dev/null on descriptor 2, where every writer measured here writes.
inline void setUp(bool adoptWriteSignalPolicy = true) {
  // The program makes keeping SIGPIPE and SIGXFSZ away its policy first thing in main; so do the
  // benchmarks, so that they measure the line path the program runs (all but the one that
  // measures a program that never made it).
  // A signal with a handler of someone else's would leave each write its guard to pay for.
  if (adoptWriteSignalPolicy && !platform::io::adoptWriteSignalPolicy()) {
    std::fputs("bench: the write-signal policy does not cover SIGPIPE and SIGXFSZ\n", stderr);
    std::exit(1);
  }
  setenv("TZ", "BEN-1", 1);
  tzset();
  savedStderr() = fcntl(2, F_DUPFD_CLOEXEC, 10);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, 2) < 0) {
    std::perror("bench: /dev/null on standard error");
    std::exit(1);
  }
  close(null);
}

// Prints to the standard error the benchmark started with.
inline void say(std::string_view text) {
  const int fd = savedStderr() >= 0 ? savedStderr() : 1;
  std::string line(text);
  line.push_back('\n');
  (void)!::write(fd, line.data(), line.size());
}

[[noreturn]] inline void fail(std::string_view text) {
  say(std::string("bench: ") + std::string(text));
  std::exit(1);
}

// Runs `fn` with descriptor 2 on a pipe and returns what it wrote there, however long: a thread
// reads the pipe while `fn` writes, so a line larger than the pipe's capacity does not block.
inline std::string captureStderr(const std::function<void()>& fn) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2 failed");
  std::string out;
  std::thread reader([&out, fd = p[0]] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
  });
  const int keep = fcntl(2, F_DUPFD_CLOEXEC, 10);
  dup2(p[1], 2);
  close(p[1]);
  fn();
  dup2(keep, 2);  // the pipe's last write end is gone: the reader sees its end
  close(keep);
  reader.join();
  close(p[0]);
  return out;
}

// The line with every digit turned into '0': lines written in different seconds compare equal.
inline std::string shape(std::string s) {
  for (char& c : s) {
    if (c >= '0' && c <= '9') c = '0';
  }
  return s;
}

// Stops the program unless every writer writes the same line, digits aside. The comparisons in
// the table are only fair if the bytes that reach the descriptor are the same.
inline void requireSameShape(
    const std::vector<std::pair<std::string, std::function<void()>>>& writers) {
  std::string first;
  std::string firstName;
  for (const auto& [name, fn] : writers) {
    const std::string line = shape(captureStderr(fn));
    if (line.empty() || line.back() != '\n') fail(name + " wrote no whole line");
    if (firstName.empty()) {
      first = line;
      firstName = name;
    } else if (line != first) {
      fail("lines differ: " + firstName + " wrote [" + first + "], " + name + " wrote [" + line +
           "]");
    }
  }
}

// Points descriptor 2 at `fd` for its lifetime, then back at what it was (/dev/null). Made
// around a benchmark's loop, so the switch is not measured.
class StderrOn {
 public:
  explicit StderrOn(int fd) : saved_(fcntl(2, F_DUPFD_CLOEXEC, 10)) {
    if (saved_ < 0 || dup2(fd, 2) < 0) fail("dup2 onto standard error failed");
  }
  ~StderrOn() {
    dup2(saved_, 2);
    close(saved_);
  }
  StderrOn(const StderrOn&) = delete;
  StderrOn& operator=(const StderrOn&) = delete;

 private:
  const int saved_;
};

// A pipe whose read end a thread of its own reads and discards as fast as it can, like a
// terminal emulator or a log collector reading a program's standard error. The pipe keeps the
// kernel's default capacity.
class DrainedPipe {
 public:
  DrainedPipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("pipe2 failed");
    read_ = p[0];
    write_ = p[1];
    drainer_ = std::thread([fd = read_] {
      static char buf[1 << 16];
      for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return;  // every write end closed
      }
    });
  }
  ~DrainedPipe() {
    close(write_);
    drainer_.join();
    close(read_);
  }
  DrainedPipe(const DrainedPipe&) = delete;
  DrainedPipe& operator=(const DrainedPipe&) = delete;
  int writeFd() const { return write_; }

 private:
  int read_ = -1;
  int write_ = -1;
  std::thread drainer_;
};

// An spdlog sink on a descriptor: each formatted line goes out at once in one write(2), as ours
// does, so there is nothing left to flush. Mutex is std::mutex for the thread-safe logger and
// spdlog::details::null_mutex for the single-threaded one.
template <class Mutex>
class FdSink final : public spdlog::sinks::base_sink<Mutex> {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    this->formatter_->format(msg, buf);
    const char* p = buf.data();
    std::size_t left = buf.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void flush_() override {}

 private:
  const int fd_;
};

// "YYYY/MM/DD HH:MM:SS <text>\n" for the current second: the floor's already formatted line.
inline std::string stampedLine(std::string_view text) {
  const std::time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[32];
  const int n =
      std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string line(stamp, static_cast<std::size_t>(n));
  line.append(text);
  line.push_back('\n');
  return line;
}

}  // namespace bench
