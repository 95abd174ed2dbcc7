/* Preloaded into a GTK 3 program (LD_PRELOAD) by first_frame_bench: notes when the program's
 * first frame has been drawn and has reached the X server, and writes that moment
 * (CLOCK_MONOTONIC, "SECONDS NANOSECONDS\n") to the descriptor BENCH_FIRST_FRAME_FD names. The
 * program itself is not changed, and every program is measured the same way.
 *
 * GTK 3 ends each frame of a window with gdk_window_end_draw_frame (gtk_widget_render); this
 * stands in for it, calls GDK's own, and after the first one makes a round trip to the server,
 * which has then taken every request of the frame. A program that uses no GDK never calls it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <gdk/gdk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int noted;

static void note(void) {
  const char* fd_text = getenv("BENCH_FIRST_FRAME_FD");
  if (fd_text == NULL) return;
  const int fd = atoi(fd_text);
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char line[64];
  const int n = snprintf(line, sizeof line, "%lld %ld\n", (long long)now.tv_sec, now.tv_nsec);
  ssize_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd, line + done, (size_t)(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += w;
  }
  close(fd);
}

void gdk_window_end_draw_frame(GdkWindow* window, GdkDrawingContext* context) {
  static void (*real)(GdkWindow*, GdkDrawingContext*);
  if (real == NULL) {
    /* POSIX's way from dlsym's object pointer to a function pointer. */
    void* found = dlsym(RTLD_NEXT, "gdk_window_end_draw_frame");
    memcpy(&real, &found, sizeof real);
  }
  GdkDisplay* display = gdk_window_get_display(window);
  real(window, context);
  if (!noted) {
    noted = 1;
    gdk_display_sync(display);
    note();
  }
}
