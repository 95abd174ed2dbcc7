#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/io/stream.h>

#include <map>

namespace platform::io {

std::error_code Stream::write(std::string_view data) noexcept {
  WriteSignalGuard guard;
  base::AdaptiveMutexLock lock(mu_);
  return writeBytesLocked(data);
}

std::error_code Stream::writeBytesLocked(std::string_view data) noexcept {
  if (sys_ == nullptr) return writeAll(fd_, data);
  return writeAll(fd_, data, Deadline::unlimited(), *sys_);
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
  if (sys_ == nullptr) return writevAll(fd_, pieces.iov(), pieces.count());
  return writevAll(fd_, pieces.iov(), pieces.count(), Deadline::unlimited(), *sys_);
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
  base::Mutex mu_{base::ForkRank::ioRegistry};
  std::map<int, Stream*> streams_ PANEL_GUARDED_BY(mu_);
};

}  // namespace

Stream& standardError() noexcept {
  static base::NeverDestroyed<Stream> stream(2);
  return stream.get();
}

Stream& stream(int fd) {
  if (fd == 2) return standardError();
  static base::NeverDestroyed<Registry> registry;
  return registry->get(fd);
}

}  // namespace platform::io
