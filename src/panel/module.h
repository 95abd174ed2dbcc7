// The one call between control-panel and its windows module (panel-windows.so): what the program
// hands the module once its report is written, and what the module answers.
//
//   // control-panel (src/panel/loader.cpp), after dlopen:
//   auto* run = reinterpret_cast<panel::windows::Entry*>(dlsym(module, panel::windows::kEntry));
//   panel::windows::Host host;
//   host.newHandler = std::get_new_handler();
//   host.views = panel::windows::viewsHere();
//   panel::windows::Outcome outcome;
//   run(&host, &outcome);                            // returns once the windows are closed
//
// The module shares the program's state: it links none of the facilities or of the GUI records,
// and resolves every use of them against the symbols the executable exports. `Views` is what the
// program sees of the objects that make up that state; the module compares them with its own
// view before it touches any of them, and answers with the name of the first one that differs
// (a copy of its own) instead of running.
//
// Both sides are built from the same tree and must agree on this header: `size` and `version`
// tell a Host of another build, which the module refuses the same way. Main thread only.
#pragma once

#include <panel-platform/io/stream.h>
#include <panel-platform/io/write_signals.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/logger.h>

#include <cstdint>
#include <new>

#include "gui/gui.h"
#include "log/log.h"
#include "pprof.h"

namespace panel::windows {

// Raised whenever Host or Outcome changes shape or meaning.
inline constexpr std::uint32_t kInterfaceVersion = 1;

// The module's entry point, an extern "C" function of that name.
inline constexpr const char kEntry[] = "panel_windows_run";

// The addresses of the process-wide objects, as one side of the call sees them.
struct Views {
  const void* guiConfig = nullptr;       // &panel::gui::Config
  const void* guiData = nullptr;         // &panel::gui::Data
  const void* defaultLogger = nullptr;   // &platform::structlog::defaultLogger()
  const void* standardLogger = nullptr;  // &platform::stdlog::standard() (inline, in a header)
  const void* standardError = nullptr;   // &platform::io::standardError()
  const void* writeSignals = nullptr;    // &platform::io::internal::unguardedWriteSignals
  const void* journalClient = nullptr;   // &platform::journal::client()
  const void* newlog = nullptr;          // panel::log::newlog
  const void* profile = nullptr;         // panel::libProfile
};

struct Host {
  std::uint32_t size = sizeof(Host);
  std::uint32_t version = kInterfaceVersion;
  // The program's C++ new-handler. The module installs it in the C++ runtime it runs on, so that
  // memory running out inside the module ends the program as it does during the start-up.
  std::new_handler newHandler = nullptr;
  // The directory of the running executable (from /proc/self/exe), for the files installed
  // beside it (the icon's theme directory).
  const char* programDir = nullptr;
  Views views;
};

struct Outcome {
  int status = 1;  // the program's exit status
  // Null, or why the module ran nothing: the name of an object it sees elsewhere than the
  // program (as firstDifference gives it), or "interface" for a Host of another build.
  const char* refused = nullptr;
};

// Fills *outcome (never null) once the panel has ended, or at once where it refuses to run.
using Entry = void(const Host* host, Outcome* outcome) noexcept;

// What the code of the including file sees. Internal linkage on purpose: an inline function of
// namespace panel would be exported by the executable, and the module would call the program's
// copy and compare the program's view with itself.
[[maybe_unused]] static Views viewsHere() noexcept {
  Views v;
  v.guiConfig = &gui::Config;
  v.guiData = &gui::Data;
  v.defaultLogger = &platform::structlog::defaultLogger();
  v.standardLogger = &platform::stdlog::standard();
  v.standardError = &platform::io::standardError();
  v.writeSignals = &platform::io::internal::unguardedWriteSignals;
  v.journalClient = &platform::journal::client();
  v.newlog = log::newlog;
  v.profile = libProfile;
  return v;
}

// The name of the first member in which `a` and `b` differ, or null where they agree.
[[maybe_unused]] static const char* firstDifference(const Views& a, const Views& b) noexcept {
  const struct {
    const char* name;
    const void* Views::*member;
  } members[] = {
      {"panel::gui::Config", &Views::guiConfig},
      {"panel::gui::Data", &Views::guiData},
      {"platform::structlog::defaultLogger()", &Views::defaultLogger},
      {"platform::stdlog::standard()", &Views::standardLogger},
      {"platform::io::standardError()", &Views::standardError},
      {"platform::io::internal::unguardedWriteSignals", &Views::writeSignals},
      {"platform::journal::client()", &Views::journalClient},
      {"panel::log::newlog", &Views::newlog},
      {"panel::libProfile", &Views::profile},
  };
  for (const auto& m : members) {
    if (a.*(m.member) != b.*(m.member)) return m.name;
  }
  return nullptr;
}

}  // namespace panel::windows
