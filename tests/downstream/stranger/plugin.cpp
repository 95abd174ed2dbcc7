// The same stranger's shared library (a plugin, say): it links the facilities' static archives
// into a shared object, which works only where their objects are position-independent (their
// thread-local data included).
//
//   stranger_plugin_log(tag)   logs one info entry with the field tag=TAG on standard error
#include <panel-platform/structlog/structlog.h>

extern "C" __attribute__((visibility("default"))) void stranger_plugin_log(const char* tag) {
  namespace structlog = platform::structlog;
  if (structlog::start()) return;  // no memory for the facility: nothing can be logged
  structlog::Logger log;
  log.log(structlog::Level::Info, "hello from a stranger's plugin", {{"tag", tag}});
}
