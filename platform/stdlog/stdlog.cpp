#include <panel-platform/base/once.h>
#include <panel-platform/base/time_zone.h>
#include <panel-platform/stdlog/stdlog.h>

#include <cstring>

namespace platform::stdlog {

Logger::Logger(io::Stream& stream, Clock clock) noexcept : stream_(stream), clock_(clock) {}

void Logger::writeLine(std::string_view text) noexcept {
  // This form ignores errors, as its contract says; writeLineChecked returns them.
  (void)writeLineChecked(text);
}

std::error_code Logger::writeLineChecked(std::string_view text) noexcept {
  // The time is read before the lock; the stamp, the text and the write are under it.
  struct timespec now;  // read only where the clock set it
  const int rc = clock_ != nullptr ? clock_(&now) : clock_gettime(CLOCK_REALTIME, &now);
  const bool haveTime = rc == 0;
  const std::size_t total = kStampBytes + text.size() + 1;
  if (total > io::LineBuffer::kInlineBytes) return writeLongLine(text, haveTime ? &now : nullptr);
  auto build = [&](io::LineBuffer& line) PANEL_REQUIRES(stream_.lockCapability()) noexcept {
    if (!haveStamp_ || (haveTime && now.tv_sec != stampSecond_))
      refreshStamp(haveTime ? &now : nullptr);
    char* p = line.claim(total);  // fits: the line is in place, in one go
    std::memcpy(p, stamp_, kStampBytes);
    if (!text.empty()) std::memcpy(p + kStampBytes, text.data(), text.size());
    p[total - 1] = '\n';
  };
  return stream_.writeBuilt(build);
}

std::error_code Logger::writeLongLine(std::string_view text, const struct timespec* now) noexcept {
  // The stamp, the text where the caller has it and the line feed, as one writev under the lock.
  auto pieces = [&](io::Pieces& line) PANEL_REQUIRES(stream_.lockCapability()) noexcept {
    if (!haveStamp_ || (now != nullptr && now->tv_sec != stampSecond_)) refreshStamp(now);
    line.add(std::string_view(stamp_, kStampBytes));
    line.add(text);
    line.add("\n");
  };
  return stream_.writePieces(pieces);
}

void Logger::refreshStamp(const struct timespec* now) noexcept {
  if (now != nullptr && (!haveStamp_ || now->tv_sec != stampSecond_)) {
    char fresh[kStampBytes];
    if (stamps_.standard(now->tv_sec, fresh)) {
      std::memcpy(stamp_, fresh, kStampBytes);
      stampSecond_ = now->tv_sec;
      haveStamp_ = true;
    }
  }
  if (!haveStamp_) {
    // No time yet, and none to be had for this line: the epoch's stamp.
    if (!stamps_.standard(0, stamp_)) std::memcpy(stamp_, "1970/01/01 00:00:00 ", kStampBytes);
    stampSecond_ = 0;
    haveStamp_ = true;
  }
}

namespace internal {

Logger& makeStandard() noexcept {
  // Never destroyed, so that writing from a static destructor stays safe. The time zone is read
  // once, before the first stamp (localtime_r does not read it again).
  static constinit base::LazyStatic<Logger> logger;
  Logger& made = logger.get([] {
    base::readTimeZoneOnce();
    return Logger(io::standardError());
  });
  standardLogger.store(&made, std::memory_order_release);
  return made;
}

}  // namespace internal

void start() noexcept {
  (void)standard();
}

}  // namespace platform::stdlog
