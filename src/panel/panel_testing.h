// What the task back ends' tests share: a temporary directory, files in it, the entries the
// default logger writes, running the default main context until something holds, and running a
// peer program for its output.
//
//   TempDir dir;
//   writeFile(dir.file("a.pub"), "ssh-ed25519 AAAA... c\n");
//   LogRecorder& log = LogRecorder::installed();   // every entry of the default logger from now
//   ASSERT_TRUE(runLoopUntil([&] { return done; }));
//   EXPECT_EQ(log.count("name resolved"), 1u);
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <panel-platform/structlog/structlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace panel::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "panel-task-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An entry of the default logger, with its own copies.
struct LoggedEntry {
  platform::structlog::Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;

  std::string field(const std::string& name) const {
    for (const auto& [n, v] : fields) {
      if (n == name) return v;
    }
    return {};
  }
};

// A hook on the default logger that keeps every entry it fires for (all levels). Installed once
// per process (hooks cannot be taken off a logger); clear() starts afresh.
class LogRecorder : public platform::structlog::Hook {
 public:
  static LogRecorder& installed() {
    // Never destroyed: the logger keeps its own reference for the life of the process.
    static std::shared_ptr<LogRecorder>* recorder = [] {
      auto* hook = new std::shared_ptr<LogRecorder>(std::make_shared<LogRecorder>());
      platform::structlog::defaultLogger().addHook(*hook);
      return hook;
    }();
    return **recorder;
  }

  std::vector<platform::structlog::Level> levels() const override {
    using L = platform::structlog::Level;
    return {L::Panic, L::Fatal, L::Error, L::Warning, L::Info, L::Debug, L::Trace};
  }
  std::error_code fire(const platform::structlog::Entry& e) noexcept override {
    try {
      LoggedEntry copy{e.level, std::string(e.message), {}};
      for (const platform::structlog::Field& f : e.fields) {
        copy.fields.emplace_back(std::string(f.name), f.value.text());
      }
      std::lock_guard<std::mutex> lock(mu_);
      entries_.push_back(std::move(copy));
    } catch (...) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
  }

  std::vector<LoggedEntry> entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_;
  }
  std::vector<LoggedEntry> withMessage(const std::string& message) const {
    std::vector<LoggedEntry> found;
    for (LoggedEntry& e : entries()) {
      if (e.message == message) found.push_back(std::move(e));
    }
    return found;
  }
  std::size_t count(const std::string& message) const { return withMessage(message).size(); }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<LoggedEntry> entries_;
};

// Runs the default main context until `done()` holds or `timeoutMs` has passed; returns whether
// it held (done() is asked once after each iteration).
// The bound only keeps a broken test from hanging: a passing test never comes near it.
inline bool runLoopUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Wakes the loop now and then, so that a condition set outside any source is seen.
  const guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

// Runs the default main context for `ms` milliseconds.
inline void runLoopFor(int ms) {
  bool over = false;
  const guint t = g_timeout_add(
      static_cast<guint>(ms),
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
  (void)t;
}

// A home directory of the test process's own, set as HOME before GLib first reads it (GLib keeps
// the home directory it found first for the life of the process): call it first in each test
// that needs one.
inline const std::string& testHome() {
  static const std::string* home = [] {
    static TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    return new std::string(dir.path());
  }();
  return *home;
}

// Writes an executable shell script at `path` that records how it was started into `record`:
// its working directory on the first line, then each argument on a line of its own; then exits
// with `status`.
inline void writeRecorder(const std::string& path, const std::string& record, int status = 0) {
  writeFile(path,
            "#!/bin/sh\n"
            "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                record + "'\nexit " + std::to_string(status) + "\n",
            0755);
}

// A peer program's standard output (its exit status must be 0, else the result is empty and
// `ok` false).
struct Peer {
  bool ok = false;
  std::string out;
  std::string err;
};
inline Peer runPeer(const std::vector<std::string>& argv, std::vector<std::string> env = {}) {
  platform::testing::RunOptions options;
  options.captureStdout = true;
  options.env = std::move(env);
  platform::testing::RunResult r = platform::testing::runProcess(argv, options);
  return {r.exitCode == 0, r.exitCode == 0 ? r.stdoutText : std::string(), r.stderrText};
}

}  // namespace panel::testing
