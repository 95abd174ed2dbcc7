// A logger's further destinations: adding them, and writing an entry to them.

#include <panel-platform/base/mutex.h>
#include <panel-platform/structlog/destinations.h>
#include <panel-platform/structlog/direct_stream.h>
#include <panel-platform/structlog/errors.h>
#include <panel-platform/structlog/structlog.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::structlog {
namespace {

// One line to a destination: a descriptor's stream under its own lock only, any other output
// under the destination's lock.
std::error_code writeLine(internal::DestinationSink& d, std::string_view line,
                          Level level) noexcept {
  if (const std::optional<std::error_code> ec =
          internal::DirectStreamWrite::write(d.direct, line)) {
    return *ec;
  }
  base::AdaptiveMutexLock lock(d.mu);
  return d.output->writeEntry(line, level);
}

}  // namespace

void Logger::addDestination(const Destination& destination) {
  std::shared_ptr<Output> output = destination.output ? destination.output : stderrOutput();
  // The output's own code (fd()) runs before the lock is taken. Whether it is a terminal is the
  // formatter's question, on its first line.
  const Target target{.fd = output->fd()};
  auto sink = std::make_shared<internal::DestinationSink>(
      std::move(output), destination.formatter ? destination.formatter : textFormatter(),
      destination.level, target);
  internal::DestinationSink* const added = sink.get();
  base::MutexLock lock(mu_);
  destinations_.push_back(std::move(sink));  // may throw, before anything else changed
  // Linked whole before lastDestination_ names it: an entry that reads lastDestination_ finds
  // every destination up to it complete (see lastDestination_).
  if (internal::DestinationSink* const last = lastDestination_.load(std::memory_order_relaxed)) {
    last->next.store(added, std::memory_order_release);
  } else {
    firstDestination_.store(added, std::memory_order_release);
  }
  lastDestination_.store(added, std::memory_order_release);
  widestDestination_ = std::max(widestDestination_, destination.level);
  level_.store(std::max(outputLevel_.load(std::memory_order_relaxed), widestDestination_),
               std::memory_order_relaxed);
}

void Logger::writeDestinations(const Entry& entry, internal::DestinationSink* last,
                               std::string& line) {
  for (internal::DestinationSink* d = firstDestination_.load(std::memory_order_acquire);;
       d = d->next.load(std::memory_order_acquire)) {
    if (static_cast<unsigned>(entry.level) <= static_cast<unsigned>(d->level)) {
      line.clear();
      if (const std::error_code ec = d->formatter->format(entry, d->target, line)) [[unlikely]] {
        reportError("Failed to format log entry, ", ec);
      } else if (const std::error_code wec = writeLine(*d, line, entry.level)) [[unlikely]] {
        if (wec != Errc::StillFailing) reportError("Failed to write to log, ", wec);
      }
    }
    if (d == last) break;  // a destination added after the entry began gets none of it
  }
}

}  // namespace platform::structlog
