// Prints "TOOLVERSION = <stamp>\n" (or, as `printer gitcommit`, "GITCOMMIT = <stamp>\n"), the
// stamp's bytes as they are stored.
#include <cstdio>
#include <cstring>

#include "stamps.h"

int main(int argc, char** argv) {
  const bool git = argc > 1 && std::strcmp(argv[1], "gitcommit") == 0;
  const char* stamp = git ? panel::GITCOMMIT : panel::TOOLVERSION;
  std::fputs(git ? "GITCOMMIT = " : "TOOLVERSION = ", stdout);
  std::fwrite(stamp, 1, std::strlen(stamp), stdout);
  std::fputs("\n", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
