// A logger's further destinations: adding them, and writing an entry to them.

#include <panel-platform/base/mutex.h>
#include <panel-platform/structlog/destinations.h>
#include <panel-platform/structlog/errors.h>
#include <panel-platform/structlog/structlog.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace platform::structlog {

void Logger::addDestination(const Destination& destination) {
  std::shared_ptr<Output> output = destination.output ? destination.output : stderrOutput();
  // The output's own code (fd()) and the terminal query run before the lock is taken.
  const bool terminal = isTerminal(*output);
  auto sink = std::make_shared<internal::DestinationSink>(
      std::move(output), destination.formatter ? destination.formatter : textFormatter(),
      destination.level, Target{.terminal = terminal});
  std::shared_ptr<const internal::DestinationList> old;
  base::MutexLock lock(mu_);
  auto list = destinations_ ? std::make_shared<internal::DestinationList>(*destinations_)
                            : std::make_shared<internal::DestinationList>();
  list->push_back(std::move(sink));
  old = std::exchange(destinations_, std::move(list));
  widestDestination_ = std::max(widestDestination_, destination.level);
  level_.store(std::max(outputLevel_.load(std::memory_order_relaxed), widestDestination_),
               std::memory_order_relaxed);
  summary_.fetch_or(kDestinationsBit, std::memory_order_release);
}

void Logger::writeDestinations(const Entry& entry, const internal::DestinationList& destinations,
                               std::string& line) {
  for (const auto& d : destinations) {
    if (static_cast<unsigned>(entry.level) > static_cast<unsigned>(d->level)) continue;
    line.clear();
    if (const std::error_code ec = d->formatter->format(entry, d->target, line)) [[unlikely]] {
      reportError("Failed to format log entry, ", ec);
    } else if (const std::error_code wec = [&] {
                 base::AdaptiveMutexLock lock(d->mu);
                 return d->output->write(line);
               }()) [[unlikely]] {
      if (wec != Errc::StillFailing) reportError("Failed to write to log, ", wec);
    }
  }
}

}  // namespace platform::structlog
