/*
 * Finds the windows module from the executable's own path, loads it with dlopen and hands control
 * to its entry point, which gets a Host to read and an Outcome to fill. Each step needs the one
 * before it, and a failed step logs one error and ends the run with status 1. Otherwise the status
 * is the one the module left in the Outcome.
 */
#include "panel/loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <panel-platform/structlog/logger.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

#include "panel/module.h"

#ifndef PANEL_WINDOWS_MODULE
#error "PANEL_WINDOWS_MODULE: the module's path relative to the executable's directory"
#endif

namespace panel::windows {
namespace {

namespace sl = platform::structlog;

bool named(const char* variable) noexcept {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

void fail(const char* what, const std::string& module, const char* reason) {
  // dlerror() can return null, for instance when dlsym finds a symbol whose value is null, so a
  // null reason is logged as empty text.
  sl::defaultLogger().log(sl::Level::Error, what,
                          {{"module", module}, {"reason", reason != nullptr ? reason : ""}});
}

}  // namespace

bool displayNamed() noexcept {
  return named("WAYLAND_DISPLAY") || named("DISPLAY");
}

int runWindows() noexcept {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) {
    // errno is turned into text before anything is logged, since later calls may overwrite it.
    const std::string why = std::error_code(errno, std::generic_category()).message();
    fail("the panel's windows cannot be found: the program's own path is unknown", "/proc/self/exe",
         why.c_str());
    return 1;
  }
  // readlink writes no terminating null, so the length has to come from n.
  std::string dir(exe, static_cast<std::size_t>(n));
  // Keeps the slash, so the relative path can be appended directly: "/opt/x/bin/prog" becomes
  // "/opt/x/bin/".
  dir.erase(dir.rfind('/') + 1);
  const std::string module = dir + PANEL_WINDOWS_MODULE;

  // RTLD_NOW: a symbol the executable does not export is an error here, not a crash later.
  // Never closed: GTK and GLib cannot be unloaded.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    fail("the panel's windows cannot be loaded", module, dlerror());
    return 1;
  }
  auto* run = reinterpret_cast<Entry*>(dlsym(handle, kEntry));
  if (run == nullptr) {
    fail("the panel's windows cannot be loaded", module, dlerror());
    return 1;
  }

  // The module path is already built, so the trailing slash can go: programDir reads "/opt/x/bin".
  // It points into dir, which must stay alive and unchanged while run executes.
  dir.pop_back();
  Host host;
  host.newHandler = std::get_new_handler();
  host.programDir = dir.c_str();
  host.views = viewsHere();
  Outcome outcome;
  run(&host, &outcome);
  // Checked before status, which is returned only when the module refused nothing.
  if (outcome.refused != nullptr) {
    sl::defaultLogger().log(sl::Level::Error,
                            "the panel's windows module does not share the program's state",
                            {{"module", module}, {"object", outcome.refused}});
    return 1;
  }
  return outcome.status;
}

}  // namespace panel::windows
