#include "stdlog/stdlog.h"

#include <cstdio>
#include <new>


#include "base/kept_buffer.h"

namespace platform::stdlog {

Logger::Logger(Stream& stream) noexcept : stream_(stream), stampSecond_(static_cast<std::time_t>(-1)) {
  stamp_[0] = '\0';
}

void Logger::writeLine(std::string_view text) noexcept { (void)writeLineChecked(text); }

std::error_code Logger::writeLineChecked(std::string_view text) noexcept {
  // Before the lock: the mask changes are system calls, and the lock is held for the write alone
  // (the write's own guard then costs nothing). A caller's guard makes this one free as well.
  SigpipeGuard guard;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::lock_guard<StreamMutex> lock(stream_.mutex());
  return writeLocked(now, text);
}

void Logger::refreshStamp(std::time_t second) noexcept {
  // localtime_r is slow and locks inside the C library: convert once per second.
  struct tm tm;
  if (localtime_r(&second, &tm) == nullptr) {
    stampLen_ = 0;
    stampSecond_ = static_cast<std::time_t>(-1);
    return;
  }
  const int n = std::snprintf(stamp_, sizeof stamp_, "%04d/%02d/%02d %02d:%02d:%02d ",
                              tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec);
  stampLen_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  stampSecond_ = second;
}

std::error_code Logger::writeLocked(const struct timespec& now, std::string_view text) noexcept {
  if (now.tv_sec != stampSecond_) refreshStamp(now.tv_sec);
  try {
    buf_.clear();
    buf_.reserve(stampLen_ + text.size() + 1);
    buf_.append(stamp_, stampLen_);
    buf_.append(text);
    buf_.push_back('\n');
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  const std::error_code ec = stream_.writeLocked(buf_);
  base::releaseIfLarge(buf_);
  return ec;
}

Logger& standard() noexcept {
  // Never destroyed, so that writing from a static destructor stays safe.
  static Logger* const logger = [] {
    tzset();
    return new Logger(standardError());
  }();
  return *logger;
}

}  // namespace platform::stdlog
