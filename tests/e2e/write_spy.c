/* An LD_PRELOAD library for the end-to-end tests: records, for every write(2), writev(2),
 * send(2), sendto(2) and sendmsg(2) the program makes, the call and what kind of file the
 * descriptor is, so a test can prove that log lines went only where they belong; and every
 * change of the signal mask through sigprocmask(2) or pthread_sigmask(3), so a test can prove
 * that writing a line changes none.
 *
 *   WRITE_SPY_LOG=/tmp/spy.log LD_PRELOAD=libwrite_spy.so ./control-panel
 *   # one line per call: "<call> fd=<n> kind=<chr|fifo|sock|reg|dir|other|closed> rdev=<maj:min>"
 *   # or, for a mask change: "<sigprocmask|pthread_sigmask> how=<block|unblock|setmask>"
 *   # (a call that only reads the mask is not recorded)
 *
 * With WRITE_SPY_TERMINAL_LOG set, every tcgetattr(3) (the question whether a descriptor is a
 * terminal) is recorded there too, in the first form: "tcgetattr fd=<n> kind=... rdev=..."
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

static void appendTo(const char* variable, const char* line, int n) {
  const char* path = getenv(variable);
  if (path == NULL) return;
  /* Raw system calls, so that recording never recurses into the wrappers below. */
  const int log = (int)syscall(SYS_open, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0) return;
  if (n > 0) syscall(SYS_write, log, line, (size_t)n);
  syscall(SYS_close, log);
}

static void append(const char* line, int n) {
  appendTo("WRITE_SPY_LOG", line, n);
}

static void recordIn(const char* variable, const char* call, int fd) {
  if (getenv(variable) == NULL) return;
  struct stat st;
  const char* kind = "closed";
  unsigned maj = 0, min = 0;
  if (fstat(fd, &st) == 0) {
    switch (st.st_mode & S_IFMT) {
      case S_IFCHR:
        kind = "chr";
        break;
      case S_IFIFO:
        kind = "fifo";
        break;
      case S_IFSOCK:
        kind = "sock";
        break;
      case S_IFREG:
        kind = "reg";
        break;
      case S_IFDIR:
        kind = "dir";
        break;
      default:
        kind = "other";
        break;
    }
    maj = major(st.st_rdev);
    min = minor(st.st_rdev);
  }
  char line[128];
  const int n =
      snprintf(line, sizeof line, "%s fd=%d kind=%s rdev=%u:%u\n", call, fd, kind, maj, min);
  appendTo(variable, line, n);
}

static void record(const char* call, int fd) {
  recordIn("WRITE_SPY_LOG", call, fd);
}

static void recordMask(const char* call, int how, const sigset_t* set) {
  if (set == NULL) return; /* a query changes nothing */
  const char* name = how == SIG_BLOCK ? "block" : how == SIG_UNBLOCK ? "unblock" : "setmask";
  char line[64];
  const int n = snprintf(line, sizeof line, "%s how=%s\n", call, name);
  append(line, n);
}

/* Each wrapper records the call, then makes the system call itself. */
ssize_t write(int fd, const void* buf, size_t count) {
  record("write", fd);
  return syscall(SYS_write, fd, buf, count);
}

ssize_t writev(int fd, const struct iovec* iov, int iovcnt) {
  record("writev", fd);
  return syscall(SYS_writev, fd, iov, iovcnt);
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  record("send", fd);
  return syscall(SYS_sendto, fd, buf, len, flags, NULL, 0);
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* addr,
               socklen_t alen) {
  record("sendto", fd);
  return syscall(SYS_sendto, fd, buf, len, flags, addr, alen);
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  record("sendmsg", fd);
  return syscall(SYS_sendmsg, fd, msg, flags);
}

/* The mask changes go on to the C library's own functions, which keep its internal signals. */
int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  static int (*real)(int, const sigset_t*, sigset_t*) = NULL;
  if (real == NULL)
    real = (int (*)(int, const sigset_t*, sigset_t*))dlsym(RTLD_NEXT, "sigprocmask");
  recordMask("sigprocmask", how, set);
  return real(how, set, old);
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
  static int (*real)(int, const sigset_t*, sigset_t*) = NULL;
  if (real == NULL) {
    real = (int (*)(int, const sigset_t*, sigset_t*))dlsym(RTLD_NEXT, "pthread_sigmask");
  }
  recordMask("pthread_sigmask", how, set);
  return real(how, set, old);
}

int tcgetattr(int fd, struct termios* t) {
  static int (*real)(int, struct termios*) = NULL;
  if (real == NULL) real = (int (*)(int, struct termios*))dlsym(RTLD_NEXT, "tcgetattr");
  recordIn("WRITE_SPY_TERMINAL_LOG", "tcgetattr", fd);
  return real(fd, t);
}
