// A host that loads a plugin (plugin_writer.cpp) with dlopen, both linked with the facilities,
// and writes long lines to standard error from its own thread while the plugin writes from
// another. Prints on standard output "streams: one" or "streams: two" (whether the plugin's
// io::stream(2) and stdlog::standard() are the host's own objects); the lines on standard error
// show whether they mixed.
//
//   plugin_host <plugin.so> <lines> <length>   exits 0 once both wrote, 2 where loading failed
#include <dlfcn.h>
#include <panel-platform/io/stream.h>
#include <panel-platform/stdlog/stdlog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int lines = std::atoi(argv[2]);
  const int length = std::atoi(argv[3]);
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stdout, "dlopen: %s\n", dlerror());
    return 2;
  }
  auto objects =
      reinterpret_cast<void (*)(const void**, const void**)>(dlsym(plugin, "plugin_objects"));
  auto write = reinterpret_cast<void (*)(int, int)>(dlsym(plugin, "plugin_write"));
  if (objects == nullptr || write == nullptr) {
    std::fprintf(stdout, "dlsym: %s\n", dlerror());
    return 2;
  }
  const void* stream = nullptr;
  const void* logger = nullptr;
  objects(&stream, &logger);
  const bool one = stream == &platform::io::stream(2) && logger == &platform::stdlog::standard();
  std::fprintf(stdout, "streams: %s\n", one ? "one" : "two");
  std::fflush(stdout);

  const std::string line(static_cast<std::size_t>(length), 'H');
  std::thread other([&] { write(lines, length); });
  for (int i = 0; i < lines; ++i) platform::stdlog::standard().writeLine(line);
  other.join();
  return 0;
}
