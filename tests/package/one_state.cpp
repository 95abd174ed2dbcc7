// Built against the shared libraries: the state that the headers' inline functions share with the
// libraries (inline variables of the internal namespaces) must be one object in the process, or
// the program's inline code never sees what the library set. Exits 0 when it is one; otherwise
// says which is split.
#include <panel-platform/io/write_signals.h>
#include <panel-platform/stdlog/stdlog.h>

#include <cstdio>

int main() {
  int status = 0;
  // Set by the library (adoptWriteSignalPolicy), read by the inline writeAll of this program.
  if (platform::io::adoptWriteSignalPolicy() &&
      platform::io::internal::unguardedWriteSignals.load() != 0) {
    std::fputs("split: io::internal::unguardedWriteSignals\n", stderr);
    status = 1;
  }
  // Set by the library's makeStandard(), read by the inline standard() of this program.
  platform::stdlog::Logger& logger = platform::stdlog::standard();
  if (platform::stdlog::internal::standardLogger.load() != &logger) {
    std::fputs("split: stdlog::internal::standardLogger\n", stderr);
    status = 1;
  }
  return status;
}
