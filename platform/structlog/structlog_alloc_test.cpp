// Counts the allocations of a warm entry with a replaced operator new. A test program of its own:
// the sanitizer builds bring their own operator new, so this one is built only without them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "structlog/structlog.h"

namespace platform::structlog {
namespace {

// Counts allocations of this thread while `counting` is set.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace
}  // namespace platform::structlog

void* operator new(std::size_t size) {
  if (platform::structlog::counting) ++platform::structlog::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace platform::structlog {
namespace {

// Once the thread's buffers have grown, an entry without hooks allocates nothing: typed fields,
// a formatted message, thirty fields, out of order, JSON lines; and a dropped entry nothing at
// all.
TEST(StructlogAllocations, AWarmEntryWithoutHooksAllocatesNothing) {
  const auto null = fdOutput(open("/dev/null", O_WRONLY | O_CLOEXEC));
  Logger text(Settings{.output = null});
  Logger json(Settings{.output = null, .formatter = jsonFormatter()});
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("field" + std::to_string(29 - i));
  std::vector<Field> thirty;
  for (const auto& n : names) thirty.push_back({n, 12345});
  const std::string host = "a host name longer than the small-string buffer";
  const auto writeAll = [&] {
    for (Logger* l : {&text, &json}) {
      l->log(Level::Info, "plain");
      l->log(Level::Info, "typed", {{"text", host}, {"int", 8080}, {"double", 3.5}});
      l->info("listening on {}:{}", host, 8080);
      l->info({{"b", 2}, {"a", "x y"}, {"msg", "clash"}}, "{} fields", 3);
      l->log(Level::Warning, "thirty", thirty);
      l->log(Level::Debug, "dropped", {{"text", host}, {"int", 1}});
      l->debug("dropped {}", host);
    }
  };
  // The counter sees this thread's allocations.
  counting = true;
  allocations = 0;
  { const std::string grown(100, 'x'); }
  counting = false;
  ASSERT_EQ(allocations, 1u);

  writeAll();  // the thread's buffers grow
  counting = true;
  allocations = 0;
  writeAll();
  counting = false;
  EXPECT_EQ(allocations, 0u);
  close(null->fd());
}

}  // namespace
}  // namespace platform::structlog
