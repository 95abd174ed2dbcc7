// Outputs and hooks for the structured logger's own tests.
//
//   auto out = std::make_shared<MemoryOutput>();
//   Logger log(Settings{.output = out});
//   log.log(Level::Info, "x");
//   EXPECT_EQ(out->lines(), std::vector<std::string>{"time=\"...\" level=info msg=x\n"});
#pragma once

#include <panel-platform/structlog/structlog.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::structlog::testing {

// Keeps every line written to it; no descriptor, so never a terminal.
class MemoryOutput : public Output {
 public:
  std::error_code write(std::string_view line) noexcept override {
    try {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    } catch (...) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// An entry as a hook saw it, with its own copies of the message and of the fields' names and
// texts (an Entry's are views that last only as long as the hook's call).
struct RecordedEntry {
  Time time;
  Level level = Level::Info;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
  base::SourceLocation where;
  std::optional<base::SourceLocation> caller;

  static RecordedEntry of(const Entry& e) {
    RecordedEntry r{e.time, e.level, std::string(e.message), {}, e.where, e.caller};
    for (const Field& f : e.fields) r.fields.emplace_back(std::string(f.name), f.value.text());
    return r;
  }
};

// Reports a descriptor (for the formatter's terminal decision) and discards what it gets.
class DescriptorProbe : public Output {
 public:
  explicit DescriptorProbe(int fd) : fd_(fd) {}
  std::error_code write(std::string_view) noexcept override { return {}; }
  int fd() const noexcept override { return fd_; }

 private:
  int fd_;
};

}  // namespace platform::structlog::testing
