/* The start-up floor: a C program that writes the lines control-panel writes at start, each with
 * one write(2), and exits. It formats both stamps from one clock reading, as any program writing
 * these lines would, and does nothing else.
 *
 *   startup_floor            the seven lines of a run with the journal available
 *   startup_floor nojournal  the eight lines of a run without it (the warning comes third)
 */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifndef FLOOR_TOOLVERSION
#define FLOOR_TOOLVERSION "unknown"
#endif

static void line(const char* text) {
  (void)!write(2, text, strlen(text));
}

int main(int argc, char** argv) {
  const time_t now = time(NULL);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[32];
  char rfc[40];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  strftime(rfc, sizeof rfc, "%Y-%m-%dT%H:%M:%S%z", &tm);
  /* "+0100" -> "+01:00", "+0000" -> "Z", as RFC 3339 has it. */
  size_t n = strlen(rfc);
  if (strcmp(rfc + n - 5, "+0000") == 0) {
    strcpy(rfc + n - 5, "Z");
  } else {
    rfc[n + 1] = '\0';
    rfc[n] = rfc[n - 1];
    rfc[n - 1] = rfc[n - 2];
    rfc[n - 2] = ':';
  }

  char buf[256];
  snprintf(buf, sizeof buf, "%s gui.init() has been run\n", stamp);
  line(buf);
  snprintf(buf, sizeof buf, "%s LINUX LOG() INIT()\n", stamp);
  line(buf);
  if (argc > 1 && strcmp(argv[1], "nojournal") == 0) {
    snprintf(buf, sizeof buf,
             "time=\"%s\" level=warning msg=\"Journal not available but user requests we log to "
             "it. Ignoring\"\n",
             rfc);
    line(buf);
  }
  snprintf(buf, sizeof buf, "time=\"%s\" level=info msg=\"LINUX LOG() INIT()\"\n", rfc);
  line(buf);
  line(buf);
  snprintf(buf, sizeof buf, "%s starting my Control Panel\n", stamp);
  line(buf);
  snprintf(buf, sizeof buf, "%s TOOLVERSION = %s\n", stamp, FLOOR_TOOLVERSION);
  line(buf);
  snprintf(buf, sizeof buf, "%s GITCOMMIT = 0123456789abcdef0123456789abcdef01234567\n", stamp);
  line(buf);
  return 0;
}
