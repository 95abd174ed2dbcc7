// Calls of the per-level methods, one per CASE: 0 compiles; every other case must not compile,
// because its format string does not match its arguments (or could not be checked).
#include <panel-platform/structlog/structlog.h>

void calls(platform::structlog::Logger& log) {
#if CASE == 0
  log.info("{} of {}", 1, 2);
  log.warning({{"k", 1}}, "{:>4}|{:.2f}", "x", 3.5);
  log.error("no replacement fields");
  log.debug("escaped {{braces}}");
#elif CASE == 1
  log.info("{} of {}", 1);  // too few arguments
#elif CASE == 2
  log.info("{", 1);  // an unclosed replacement field
#elif CASE == 3
  log.error("{:d}", "text");  // an integer presentation for a text
#elif CASE == 4
  log.warning({{"k", 1}}, "{} {}", 2);  // with fields, too few arguments
#elif CASE == 5
  log.debug("{2}", 1);  // an argument index out of range
#elif CASE == 6
  log.panic("}");  // an unmatched closing brace
#elif CASE == 7
  log.info("{y} {} {}", fmt::arg("x", 1));  // named arguments, which fmt does not check
#endif
}
