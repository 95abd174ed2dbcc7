#include <panel-platform/base/testing/failing_new.h>

#include <cstdlib>
#include <new>

namespace platform::testing {
namespace {

// The calling thread's counter and plan; plain values, so that operator new may read them from
// any thread at any time (even while the thread starts or ends).
thread_local std::size_t allocations = 0;
thread_local std::size_t failFrom = 0;  // 0: none fails; else the scope's count that fails
thread_local bool failOnce = false;
thread_local std::size_t scopeStart = 0;
thread_local bool refusedInScope = false;

// Counts one allocation; false when it must fail.
bool admit() noexcept {
  ++allocations;
  if (failFrom == 0) return true;
  const std::size_t inScope = allocations - scopeStart;
  const bool refuse = failOnce ? inScope == failFrom : inScope >= failFrom;
  if (refuse) refusedInScope = true;
  return !refuse;
}

}  // namespace

FailingAllocations::FailingAllocations(std::size_t nth, FailMode mode) noexcept {
  scopeStart = allocations;
  failFrom = nth;
  failOnce = mode == FailMode::Once;
  refusedInScope = false;
}

FailingAllocations::~FailingAllocations() {
  failFrom = 0;
}

std::size_t FailingAllocations::seen() const noexcept {
  return allocations - scopeStart;
}

bool FailingAllocations::refused() const noexcept {
  return refusedInScope;
}

}  // namespace platform::testing

// The replacements. operator new[] and the nothrow forms of libstdc++ call these.
void* operator new(std::size_t size) {
  if (platform::testing::admit()) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  }
  throw std::bad_alloc();
}

void* operator new(std::size_t size, std::align_val_t align) {
  if (platform::testing::admit()) {
    const auto a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded)) return p;
  }
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
