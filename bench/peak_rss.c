/* Peak resident memory of a whole process: runs a command RUNS times with standard input, output
 * and error on /dev/null, and prints the median of the children's peak resident set sizes (KiB,
 * from wait4's rusage) and the median wall time (microseconds, fork to reaped exit).
 *
 *   peak_rss RUNS COMMAND [ARG...]      ->  "maxrss_kib=1234 wall_us=567"
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int cmp(const void* a, const void* b) {
  const long x = *(const long*)a;
  const long y = *(const long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RUNS COMMAND [ARG...]\n", argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  if (runs <= 0) return 2;
  long* rss = calloc((size_t)runs, sizeof *rss);
  long* wall = calloc((size_t)runs, sizeof *wall);
  if (rss == NULL || wall == NULL) return 1;
  for (int i = 0; i < runs; ++i) {
    struct timespec t0;
    struct timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid < 0) {
      perror("fork");
      return 1;
    }
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
      execv(argv[2], argv + 2);
      _exit(127);
    }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) {
      perror("wait4");
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "%s: %s did not exit with 0\n", argv[0], argv[2]);
      return 1;
    }
    rss[i] = ru.ru_maxrss;
    wall[i] = (t1.tv_sec - t0.tv_sec) * 1000000L + (t1.tv_nsec - t0.tv_nsec) / 1000L;
  }
  qsort(rss, (size_t)runs, sizeof *rss, cmp);
  qsort(wall, (size_t)runs, sizeof *wall, cmp);
  printf("maxrss_kib=%ld wall_us=%ld\n", rss[runs / 2], wall[runs / 2]);
  return 0;
}
