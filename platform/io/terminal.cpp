#include <panel-platform/io/terminal.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace platform::io {
namespace {

constexpr int kKeptDescriptors = 64;

// How many scopes are open, in the low 32 bits, and the period of scopes in the high ones: a new
// period begins each time the count rises from zero. Kept answers carry their period, so an
// answer stored by a question that overlapped the end of a period is never taken in the next.
constinit std::atomic<std::uint64_t> scopes{0};

// Per descriptor: 0 nothing kept; else the period << 2 | 2 for a terminal, | 1 for none.
constinit std::array<std::atomic<std::uint64_t>, kKeptDescriptors> answers{};

constexpr std::uint64_t kCountMask = 0xFFFFFFFFu;

bool askKernel(int fd) noexcept {
  struct termios t;
  return ::tcgetattr(fd, &t) == 0;
}

}  // namespace

bool isTerminal(int fd) noexcept {
  if (fd < 0) return false;
  const std::uint64_t state = scopes.load(std::memory_order_acquire);
  if (fd >= kKeptDescriptors || (state & kCountMask) == 0) return askKernel(fd);
  const std::uint64_t period = state >> 32;
  std::atomic<std::uint64_t>& kept = answers[static_cast<std::size_t>(fd)];
  const std::uint64_t answer = kept.load(std::memory_order_acquire);
  if (answer != 0 && answer >> 2 == period) return (answer & 3) == 2;
  const bool terminal = askKernel(fd);
  kept.store(period << 2 | (terminal ? 2u : 1u), std::memory_order_release);
  return terminal;
}

TerminalQueryScope::TerminalQueryScope() noexcept {
  std::uint64_t state = scopes.load(std::memory_order_relaxed);
  std::uint64_t next;
  do {
    // The first scope of a period starts the next one.
    next = (state & kCountMask) == 0 ? ((state >> 32) + 1) << 32 | 1 : state + 1;
  } while (!scopes.compare_exchange_weak(state, next, std::memory_order_acq_rel,
                                         std::memory_order_relaxed));
}

TerminalQueryScope::~TerminalQueryScope() {
  scopes.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace platform::io
