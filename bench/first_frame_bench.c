/* From exec to the first drawn frame, and peak memory, of GTK programs under an X server:
 *
 *   first_frame_bench RUNS SETTLE_MS SHIM NAME=PROGRAM [NAME=PROGRAM...]
 *
 * Each round starts every PROGRAM once (in turn, the order rotating from round to round, so that
 * a burst of the machine's other work falls on all alike), with SHIM (first_frame.so) preloaded:
 * it writes the moment the program's first frame reached the X server to a pipe of ours. The time
 * is from just before the fork to that moment. The program then runs SETTLE_MS more (whatever it
 * does after its first frame counts for its memory), gets SIGTERM, and its peak resident set
 * (wait4's rusage) is taken. Standard input, output and error are /dev/null. A first start of
 * each, before the rounds, is not counted.
 *
 * Prints, per program, the median and quartiles of the time (ms) and the median peak memory
 * (KiB), and for every program after the first its ratios to the first: the median of the
 * rounds' ratios, and the ratio of the medians:
 *
 *   gtk_floor first_frame_ms=41.2 [39.8 43.0] maxrss_kib=31000
 *   control-panel first_frame_ms=52.0 [50.1 55.2] maxrss_kib=36000 time_ratio=1.26 ...
 *
 * Needs DISPLAY (scripts/with-display). Exit status 1 when a program failed to show a frame
 * within 30 s.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxPrograms = 8 };

static int cmp_double(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

static double quantile(const double* values, int n, double q) {
  double* sorted = malloc((size_t)n * sizeof *sorted);
  if (sorted == NULL) exit(1);
  memcpy(sorted, values, (size_t)n * sizeof *sorted);
  qsort(sorted, (size_t)n, sizeof *sorted, cmp_double);
  const double v = sorted[(int)(q * (n - 1) + 0.5)];
  free(sorted);
  return v;
}

static double seconds(const struct timespec* t) {
  return (double)t->tv_sec + (double)t->tv_nsec / 1e9;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0) {
  }
}

/* One start of `program`: the time to its first frame (ms) and its peak memory (KiB). */
static int measure(const char* program, const char* shim, long settle_ms, double* ms, long* kib) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  struct timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    /* The write end, kept open across exec. */
    fcntl(p[1], F_SETFD, 0);
    char fd_text[16];
    snprintf(fd_text, sizeof fd_text, "%d", p[1]);
    setenv("BENCH_FIRST_FRAME_FD", fd_text, 1);
    setenv("LD_PRELOAD", shim, 1);
    execl(program, program, (char*)NULL);
    _exit(127);
  }
  close(p[1]);
  char line[64] = {0};
  size_t got = 0;
  struct pollfd pfd = {p[0], POLLIN, 0};
  while (got < sizeof line - 1 && strchr(line, '\n') == NULL) {
    if (poll(&pfd, 1, 30000) <= 0) break;
    const ssize_t n = read(p[0], line + got, sizeof line - 1 - got);
    if (n <= 0) break;
    got += (size_t)n;
  }
  close(p[0]);
  long long sec = 0;
  long nsec = 0;
  const int frame = sscanf(line, "%lld %ld", &sec, &nsec) == 2;
  if (frame) sleep_ms(settle_ms);
  kill(pid, SIGTERM);
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid || !frame) return -1;
  const struct timespec t1 = {(time_t)sec, nsec};
  *ms = (seconds(&t1) - seconds(&t0)) * 1000.0;
  *kib = ru.ru_maxrss;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5 || argc - 4 > kMaxPrograms) {
    fprintf(stderr, "usage: %s RUNS SETTLE_MS SHIM NAME=PROGRAM [NAME=PROGRAM...]\n", argv[0]);
    return 2;
  }
  const int runs = atoi(argv[1]);
  const long settle_ms = atol(argv[2]);
  const char* shim = argv[3];
  const int count = argc - 4;
  if (runs <= 0 || settle_ms < 0) return 2;
  const char* names[kMaxPrograms];
  const char* programs[kMaxPrograms];
  double* ms[kMaxPrograms];
  double* kib[kMaxPrograms];
  for (int i = 0; i < count; ++i) {
    char* eq = strchr(argv[4 + i], '=');
    if (eq == NULL) return 2;
    *eq = '\0';
    names[i] = argv[4 + i];
    programs[i] = eq + 1;
    ms[i] = calloc((size_t)runs, sizeof(double));
    kib[i] = calloc((size_t)runs, sizeof(double));
    if (ms[i] == NULL || kib[i] == NULL) return 1;
  }
  /* One start of each first, not counted: the X server's first client, and the page cache,
   * cost more than any later one. */
  for (int i = 0; i < count; ++i) {
    double ms_unused;
    long kib_unused;
    if (measure(programs[i], shim, settle_ms, &ms_unused, &kib_unused) != 0) {
      fprintf(stderr, "%s: %s showed no frame\n", argv[0], programs[i]);
      return 1;
    }
  }
  for (int r = 0; r < runs; ++r) {
    for (int k = 0; k < count; ++k) {
      const int i = (r + k) % count;
      long rss = 0;
      if (measure(programs[i], shim, settle_ms, &ms[i][r], &rss) != 0) {
        fprintf(stderr, "%s: %s showed no frame\n", argv[0], programs[i]);
        return 1;
      }
      kib[i][r] = (double)rss;
    }
  }
  for (int i = 0; i < count; ++i) {
    printf("%s first_frame_ms=%.1f [%.1f %.1f] maxrss_kib=%.0f", names[i],
           quantile(ms[i], runs, 0.5), quantile(ms[i], runs, 0.25), quantile(ms[i], runs, 0.75),
           quantile(kib[i], runs, 0.5));
    if (i > 0) {
      double* time_ratio = calloc((size_t)runs, sizeof(double));
      double* rss_ratio = calloc((size_t)runs, sizeof(double));
      if (time_ratio == NULL || rss_ratio == NULL) return 1;
      for (int r = 0; r < runs; ++r) {
        time_ratio[r] = ms[i][r] / ms[0][r];
        rss_ratio[r] = kib[i][r] / kib[0][r];
      }
      printf(" time_ratio=%.3f [%.3f %.3f] rss_ratio=%.3f", quantile(time_ratio, runs, 0.5),
             quantile(time_ratio, runs, 0.25), quantile(time_ratio, runs, 0.75),
             quantile(rss_ratio, runs, 0.5));
      free(time_ratio);
      free(rss_ratio);
    }
    printf("\n");
  }
  return 0;
}
