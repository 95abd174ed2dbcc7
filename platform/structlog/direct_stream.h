// The write of internal::DirectStream (output.h): a line to the descriptor's stream of the output
// set, under the stream's lock only. Internal to the structured logger; not installed.
//
//   if (const auto ec = internal::DirectStreamWrite::write(path, line)) return *ec;
//   base::MutexLock lock(mu_);       // any other output, or one replaced meanwhile
//   return output_->write(line);
//
// Inline, so that the line pays no call for it: the library is position-independent, and a call
// to a function of its own that could be interposed is never inlined.
#pragma once

#include <panel-platform/io/stream.h>
#include <panel-platform/structlog/output.h>

#include <atomic>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::structlog::internal {

class DirectStreamWrite {
 public:
  // Writes `line` to the stream of the output `path` is set to, under the stream's lock only, and
  // returns the write's result. std::nullopt when that output is not a descriptor's, or was
  // replaced meanwhile: nothing was written, and the caller writes under its own lock.
  [[gnu::always_inline]] static std::optional<std::error_code> write(
      const DirectStream& path, std::string_view line) noexcept {
    io::Stream* const stream = path.stream_.load(std::memory_order_acquire);
    if (stream == nullptr) return std::nullopt;
    // Checked again under the stream's lock, so that no write goes to a stream that set()
    // replaced and waitForWrites() waited for.
    return stream->writeIf(
        line, [&]() noexcept { return path.stream_.load(std::memory_order_relaxed) == stream; });
  }
};

}  // namespace platform::structlog::internal
