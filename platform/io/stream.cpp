#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/once.h>
#include <panel-platform/io/stream.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>

namespace platform::io {

std::error_code Stream::write(std::string_view data) noexcept {
  WriteSignalGuard guard;
  base::AdaptiveMutexLock lock(mu_);
  return writeBytesLocked(data);
}

void Stream::waitForWrites() noexcept {
  base::AdaptiveMutexLock lock(mu_);
}

std::error_code Stream::writeBytesLocked(std::string_view data) noexcept {
  const struct iovec iov = {const_cast<char*>(data.data()), data.size()};
  return writeIovLocked(&iov, 1);
}

std::error_code Stream::writeLongLocked(const LineBuffer& line) noexcept {
  std::error_code ec = line.ok() ? writeBytesLocked(line.view())
                                 : std::make_error_code(std::errc::not_enough_memory);
  if (line.spilled()) {
    longLine_.clear();
    base::releaseIfLarge(longLine_);
  }
  return ec;
}

std::error_code Stream::writePiecesLocked(const Pieces& pieces) noexcept {
  if (!pieces.ok()) return std::make_error_code(std::errc::argument_list_too_long);
  return writeIovLocked(pieces.iov(), pieces.count());
}

std::error_code Stream::writeIovLocked(const struct iovec* iov, std::size_t count) noexcept {
  const SysCalls& sys = sys_ != nullptr ? *sys_ : kRealSysCalls;
  std::size_t written = 0;
  std::error_code ec;
  if (!torn_) {
    if (count == 1) {
      const std::string_view data(static_cast<const char*>(iov[0].iov_base), iov[0].iov_len);
      ec = sys_ == nullptr
               ? internal::writeAllCounted(fd_, data, written)
               : internal::writeAllCounted(fd_, data, Deadline::unlimited(), sys, written);
    } else {
      ec = internal::writevAllCounted(fd_, iov, count, Deadline::unlimited(), sys, written);
    }
    return ec ? afterFailureLocked(ec, written, false) : ec;
  }
  // The last line was left torn where nothing could take it back: this one starts on a line of
  // its own.
  static constexpr char kLineFeed[] = "\n";
  struct iovec ended[Pieces::kMaxPieces + 1];
  ended[0] = {const_cast<char*>(kLineFeed), 1};
  for (std::size_t i = 0; i < count && i < Pieces::kMaxPieces; ++i) ended[i + 1] = iov[i];
  const std::size_t total = std::min(count, Pieces::kMaxPieces) + 1;
  ec = internal::writevAllCounted(fd_, ended, total, Deadline::unlimited(), sys, written);
  if (!ec) {
    torn_ = false;
    return ec;
  }
  return afterFailureLocked(ec, written, true);
}

std::error_code Stream::afterFailureLocked(std::error_code ec, std::size_t written,
                                           bool ended) noexcept {
  if (ended && written > 0) {
    torn_ = false;  // the line feed went out: the torn line before is ended
    --written;
  }
  // Some of this line went out: off the file again where it is the file's end, else the next
  // line ends it.
  if (written > 0 && !cutTornLocked(written)) torn_ = true;
  return ec;
}

bool Stream::cutTornLocked(std::size_t n) noexcept {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The torn bytes are the file's last ones only where this descriptor's offset is the file's end
  // (an O_APPEND descriptor's always is after its write): no one wrote after them.
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  if (end < 0 || end != st.st_size || static_cast<std::uintmax_t>(end) < n) return false;
  const off_t start = end - static_cast<off_t>(n);
  int rc;
  do {
    rc = ::ftruncate(fd_, start);
  } while (rc != 0 && errno == EINTR);
  // Where the descriptor does not append, its next write goes where the torn line began.
  return rc == 0 && ::lseek(fd_, start, SEEK_SET) == start;
}

namespace {

// The streams of every descriptor but 2, by number. Streams are never destroyed (writers keep
// references to them for as long as they like), and neither is the registry.
class Registry {
 public:
  Stream& get(int fd) PANEL_EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    auto [it, added] = streams_.try_emplace(fd, nullptr);
    if (added) {
      try {
        it->second = new Stream(fd);
      } catch (...) {
        streams_.erase(it);
        throw;
      }
    }
    return *it->second;
  }

 private:
  base::Mutex mu_{base::ForkRank::IoRegistry};
  std::map<int, Stream*> streams_ PANEL_GUARDED_BY(mu_);
};

}  // namespace

Stream& standardError() noexcept {
  static constinit base::LazyStatic<Stream> stream;
  return stream.get([] { return Stream(2); });
}

Stream& stream(int fd) {
  if (fd == 2) return standardError();
  static constinit base::LazyStatic<Registry> registry;
  return registry.get([] { return Registry(); }).get(fd);
}

}  // namespace platform::io
