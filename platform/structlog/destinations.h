// Further destinations of a logger: each with its own output, formatter and minimum level, beside
// the logger's own output.
//
//   namespace sl = platform::structlog;
//   sl::Logger log;                                       // coloured on a terminal, at info
//   log.addDestination({.output = sl::fileOutput("app.log", {.maxBytes = 10 << 20, .keep = 5}),
//                       .formatter = sl::jsonFormatter(),
//                       .level = sl::Level::Debug});      // JSON lines in a rotating file
//   log.debug("cache warmed in {}", elapsed);             // the file only
//   log.info("listening on {}", port);                    // both
//
// An entry goes to every destination whose minimum level lets it through, after the logger's own
// output (when the logger's own level lets it through too) and after its hooks (which fire only
// for what the logger's own level lets through), in the order the destinations were added. For
// each destination the entry is formatted by that destination's formatter, and the line is written
// in one write under the destination's own lock; where the destination's output is a descriptor's
// (fdOutput, stderrOutput), under that descriptor's stream lock instead, which serialises it with
// every other line to the descriptor (the logger's own among them), so that such a line takes one
// lock. The logger reads its destinations without its own lock. An entry no destination and not
// the logger wants is dropped by one comparison, before anything is built. Failures are reported
// as the logger's own are ("Failed to format log entry, ...", "Failed to write to log, ..." on
// standard error, or to Settings::onError), and one destination's failure does not keep the entry
// from the others.
//
// Whether a destination's output is a terminal is decided when it is added, as for the logger's
// own output; its text formatter then writes coloured lines there.
//
// Destinations are added for the life of the logger (there is no call that removes or replaces
// one); adding one while other threads log is safe (an entry goes to the destinations there were
// when it was written: a destination added during the entry's write gets none of it). Before a
// fatal entry ends the process and before a panic is thrown, every destination's output is flushed
// too, so that an asynchronous one holds nothing older than that entry.
//
// Fork: each destination's lock is a package lock (rank StructlogDestination in base/fork.h,
// after the loggers' locks and before the locks its output takes: an asynchronous queue's, a file
// output's, a Stream's; a line to a descriptor's output takes the Stream's alone), so a fork waits
// for the line being written and a child can log through the same logger and its destinations at
// once. A destination's output must not fork and must not write through a structured logger.
#pragma once

#include <panel-platform/base/mutex.h>
#include <panel-platform/structlog/logger.h>

#include <atomic>
#include <memory>
#include <utility>

namespace platform::structlog {

struct Destination {
  // Every member has an initializer, so that designated initializers may leave any out.
  std::shared_ptr<Output> output{};        // null: standard error
  std::shared_ptr<Formatter> formatter{};  // null: a new text formatter with default options
  Level level = Level::Info;               // minimum level
};

namespace internal {

// A destination as a logger holds it. Its members are fixed when it is added, but for `next`,
// set once when the next destination is added. The lock is held around each write to the output
// but one to a descriptor's, which goes through `direct` (see DirectStream).
struct DestinationSink {
  DestinationSink(std::shared_ptr<Output> out, std::shared_ptr<Formatter> form, Level min,
                  Target where) noexcept
      : output(std::move(out)),
        formatter(std::move(form)),
        level(min),
        target(where),
        direct(*output) {}

  const std::shared_ptr<Output> output;
  const std::shared_ptr<Formatter> formatter;
  const Level level;
  const Target target;
  DirectStream direct;
  base::AdaptiveMutex mu{base::ForkRank::StructlogDestination};  // held for one write
  // The destination added after this one (null: none yet), in the logger's order.
  std::atomic<DestinationSink*> next{nullptr};
};

}  // namespace internal
}  // namespace platform::structlog
