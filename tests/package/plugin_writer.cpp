// A plugin: a shared object that a host loads with dlopen. It writes through the facilities it
// is linked with, and says which standard-error stream and standard logger it sees, so that the
// host can tell whether the two share them.
//
//   plugin_objects(&stream, &logger)   the addresses of io::stream(2) and stdlog::standard()
//   plugin_write(lines, length)        that many lines of `length` 'P's through the standard logger
#include <panel-platform/io/stream.h>
#include <panel-platform/stdlog/stdlog.h>

#include <string>

extern "C" __attribute__((visibility("default"))) void plugin_objects(const void** stream,
                                                                      const void** logger) {
  *stream = &platform::io::stream(2);
  *logger = &platform::stdlog::standard();
}

extern "C" __attribute__((visibility("default"))) void plugin_write(int lines, int length) {
  const std::string line(static_cast<std::size_t>(length), 'P');
  for (int i = 0; i < lines; ++i) platform::stdlog::standard().writeLine(line);
}
