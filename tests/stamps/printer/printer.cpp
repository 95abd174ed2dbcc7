// Prints "TOOLVERSION = <stamp>\n", the stamp's bytes as they are stored.
#include <cstdio>
#include <cstring>

#include "stamps.h"

int main() {
  std::fputs("TOOLVERSION = ", stdout);
  std::fwrite(panel::TOOLVERSION, 1, std::strlen(panel::TOOLVERSION), stdout);
  std::fputs("\n", stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
