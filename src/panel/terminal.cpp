/*
 * Turns an optional command into a running terminal emulator and reports when that child ends.
 * openTerminal drives it: findTerminal picks the program, terminalArgv builds the argument vector,
 * GLib spawns it, and a child watch hands the wait status to onChildExit. A failure at the first
 * three stages returns early with its text, before any watch exists. The exit callback sits in a
 * slot shared by the watch and the handle returned to the caller.
 */
#include "panel/terminal.h"

#include <panel-platform/structlog/logger.h>
#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <utility>

namespace panel::terminal {
namespace {

using ExitSlot = internal::CallSlot<const Exit&>;

// Takes what follows the last slash: "/usr/bin/xterm" gives "xterm", and a path without a slash
// comes back whole.
std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The program's path in PATH (or `program` itself when it holds a slash and can be run).
std::string findProgram(const std::string& program) {
  gchar* found = g_find_program_in_path(program.c_str());
  if (found == nullptr) return {};
  std::string path = found;
  g_free(found);
  return path;
}

// Meant for the log entry only: {"ssh", "a b"} becomes "ssh a b", so the argument boundaries are
// lost and the text must not be split back into arguments.
std::string joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& a : argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

// Decodes a raw wait status, not an exit code. On Linux 768 is a normal exit with code 3, while 9
// is death by signal 9, which leaves code at -1.
Exit exitOf(gint status) {
  Exit e;
  if (WIFEXITED(status)) {
    e.code = WEXITSTATUS(status);
    e.text = "exited with status " + std::to_string(e.code);
  } else if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
    const char* name = strsignal(e.signal);
    e.text = "killed by signal " + std::to_string(e.signal) + " (" +
             (name != nullptr ? name : "unknown") + ")";
  } else {
    e.text = "ended with wait status " + std::to_string(status);
  }
  return e;
}

// Context for one child watch, allocated in openTerminal and owned by onChildExit once the child
// ends.
struct Watch {
  std::string terminal;
  std::shared_ptr<ExitSlot> slot;
};

void onChildExit(GPid pid, gint status, gpointer data) {
  // Takes ownership first, so the Watch is freed however this function is left.
  std::unique_ptr<Watch> watch(static_cast<Watch*>(data));
  g_spawn_close_pid(pid);
  const Exit e = exitOf(status);
  platform::structlog::defaultLogger().info(
      {{"terminal", watch->terminal}, {"pid", static_cast<long>(pid)}, {"status", e.text}},
      "terminal exited");
  watch->slot->fire(e);
}

}  // namespace

Convention conventionOf(std::string_view name) {
  if (name == "xterm" || name == "x-terminal-emulator" || name == "konsole" ||
      name == "alacritty" || name == "kitty") {
    return Convention::DashE;
  }
  if (name == "gnome-terminal") return Convention::DoubleDash;
  if (name == "xfce4-terminal" || name == "mate-terminal") return Convention::DashX;
  return Convention::None;
}

Outcome<Terminal> findTerminal() {
  const char* fromEnv = g_getenv("TERMINAL");
  if (fromEnv != nullptr && *fromEnv != '\0') {
    const std::string wanted = fromEnv;
    const std::string path = findProgram(wanted);
    if (!path.empty()) {
      // The convention follows the base name of the path found, so a TERMINAL of "/opt/bin/kitty"
      // still gets -e.
      const std::string name = baseName(path);
      return Terminal{name, path, conventionOf(name), true};
    }
    platform::structlog::defaultLogger().warning(
        {{"terminal", wanted}}, "TERMINAL names no program that can be run; looking further");
  }
  // Grows in step with the search, so the failure text lists the names in the order they were
  // tried.
  std::string tried = "x-terminal-emulator";
  if (std::string path = findProgram("x-terminal-emulator"); !path.empty()) {
    return Terminal{"x-terminal-emulator", path, Convention::DashE, false};
  }
  for (std::string_view name : kKnownTerminals) {
    tried += ", ";
    tried += name;
    if (std::string path = findProgram(std::string(name)); !path.empty()) {
      return Terminal{std::string(name), path, conventionOf(name), false};
    }
  }
  return Outcome<Terminal>::failure(
      "No terminal emulator found: set TERMINAL to one, or install one of " + tried);
}

Outcome<std::vector<std::string>> terminalArgv(const Terminal& terminal,
                                               const std::vector<std::string>& command) {
  using R = Outcome<std::vector<std::string>>;
  std::vector<std::string> argv{terminal.path};
  // Comes before the switch so that a terminal with convention None can still be opened without a
  // command.
  if (command.empty()) return argv;
  // Only the program name is checked; later empty words are passed on as empty arguments.
  if (command.front().empty()) return R::failure("The command to run has no program name");
  switch (terminal.convention) {
    case Convention::DashE:
      argv.emplace_back("-e");
      break;
    case Convention::DoubleDash:
      argv.emplace_back("--");
      break;
    case Convention::DashX:
      argv.emplace_back("-x");
      break;
    case Convention::None:
      return R::failure("Not known how " + terminal.name +
                        " runs a command as separate arguments; it is not asked to run one");
  }
  // Words go in unquoted, one element each: xterm with {"ssh", "a b"} yields four elements, the
  // path, -e, ssh and "a b".
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

Outcome<Started> openTerminal(const std::vector<std::string>& command, ExitCallback onExit) {
  auto& log = platform::structlog::defaultLogger();
  Outcome<Terminal> terminal = findTerminal();
  if (!terminal) {
    log.error({{"error", terminal.error()}}, "cannot open a terminal");
    return Outcome<Started>::failure(terminal.error());
  }
  Outcome<std::vector<std::string>> argv = terminalArgv(terminal.value(), command);
  if (!argv) {
    log.error({{"terminal", terminal->path}, {"error", argv.error()}}, "cannot open a terminal");
    return Outcome<Started>::failure(argv.error());
  }
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, which must stay unchanged until the spawn call
  // has returned.
  for (std::string& a : argv.value()) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const char* home = g_get_home_dir();
  GPid pid = 0;
  GError* error = nullptr;
  // The path was found already; the search flag only matters should it be a bare name.
  const gboolean ok =
      g_spawn_async(home, cargv.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                    nullptr, nullptr, &pid, &error);
  if (!ok) {
    // The message belongs to the GError, so it is copied into text before the error is freed.
    const std::string text = std::string("Cannot start ") + terminal->path + ": " + error->message;
    g_error_free(error);
    log.error({{"terminal", terminal->path}, {"error", text}}, "cannot open a terminal");
    return Outcome<Started>::failure(text);
  }
  auto slot = std::make_shared<ExitSlot>(std::move(onExit), false);
  // Relies on G_SPAWN_DO_NOT_REAP_CHILD above, without which GLib would not leave the exit status
  // for the watch. The callback is dispatched by the main loop, so on the main thread even a child
  // that ends at once is reported after this function returns.
  g_child_watch_add(pid, onChildExit, new Watch{terminal->name, slot});
  log.info({{"terminal", terminal->path},
            {"pid", static_cast<long>(pid)},
            {"directory", home},
            {"command", joined(command)}},
           "opened a terminal");
  // The moves come last because the log entry above still reads terminal.
  return Started{pid, std::move(terminal).value(), std::move(argv).value(), CallHandle(slot)};
}

}  // namespace panel::terminal
