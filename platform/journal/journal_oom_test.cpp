// Out of memory in a send and in the journal hook's fire: a replaced operator new fails the 1st,
// 2nd, ... allocation of the sending thread in turn. Both are noexcept, so an exception out of
// them would end the program; each failed allocation must instead drop that entry with an error,
// send nothing and leave nothing open. A test program of its own: the sanitizer builds bring their
// own operator new, so this one is built only without them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_hook.h>
#include <panel-platform/journal/testing/fake_journald.h>
#include <panel-platform/journal/testing/native_decoder.h>
#include <panel-platform/journal/testing/no_memfd.h>
#include <panel-platform/structlog/structlog.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::journal {
namespace {

using structlog::OwnedFields;

// The allocation of this thread that fails (1 for the next one, 0 for none), and how many it has
// made since it was armed.
thread_local std::size_t failAt = 0;
thread_local std::size_t made = 0;

bool failsNow() noexcept {
  return failAt != 0 && ++made == failAt;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept {
  if (failsNow()) return nullptr;
  if (size == 0) size = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
  void* p = nullptr;
  return ::posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

}  // namespace
}  // namespace platform::journal

using platform::journal::allocate;

void* operator new(std::size_t size) {
  if (void* p = allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t a) {
  if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
  if (void* p = allocate(size, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace platform::journal {
namespace {

using testing::FakeJournald;

std::size_t openFdCount() {
  std::size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return 0;
  while (struct dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// What one attempt did: its result, and whether the armed allocation was reached.
struct Attempt {
  std::error_code ec;
  bool failed = false;
};

// Runs `op` on a fresh thread (cold per-thread buffers, so every allocation a first send makes is
// reached) with the `n`-th allocation of that thread failing.
Attempt attempt(std::size_t n, bool withoutMemfd, const std::function<std::error_code()>& op) {
  Attempt a;
  std::thread([&] {
    if (withoutMemfd && !testing::blockMemfdOnThisThread().empty()) {
      a.ec = std::make_error_code(std::errc::operation_not_supported);
      return;
    }
    made = 0;
    failAt = n;
    a.ec = op();
    a.failed = made >= n;
    failAt = 0;
  }).join();
  return a;
}

std::string big(std::size_t size) {
  std::string s(size, 'b');
  for (std::size_t i = 997; i < size; i += 997) s[i] = '\n';
  return s;
}

// Each kind of send, with each of its allocations failing in turn until one runs through: a
// failed allocation is Errc not_enough_memory and nothing on the socket; the run without a
// failure sends the entry whole.
TEST(OutOfMemory, EveryAllocationOfASendDropsTheEntryWithAnError) {
  FakeJournald rx;
  ASSERT_EQ(rx.error(), "");
  Client plain(rx.path(), rx.dir());
  Client identified(rx.path(), rx.dir());
  ASSERT_FALSE(plain.start());
  ASSERT_FALSE(identified.start());
  ASSERT_FALSE(identified.identify("oom-test"));
  const std::size_t large = plain.datagramLimit() + 4096;

  OwnedFields fields = {{"user.name", "a name longer than any small-string buffer"},
                        {"lines", "one\ntwo"},
                        {"priority", "clash"}};
  OwnedFields many;  // more pieces than one sendmsg takes: the entry is flattened
  for (int i = 0; i < 700; ++i) many.add("field_" + std::to_string(i), "a\nb");
  const std::string largeMessage = big(large);
  const base::SourceLocation caller = base::SourceLocation::current();

  struct Case {
    const char* name;
    bool withoutMemfd;
    std::function<std::error_code()> op;
    std::string expected;  // the entry as it must arrive
  };
  const std::vector<Case> cases = {
      {"fields", false, [&] { return plain.send(6, "hello", fields, caller); },
       encodeEntry(6, "hello", fields, caller)},
      {"identified", false, [&] { return identified.send(4, "who", fields); }, ""},
      {"many pieces", false, [&] { return plain.send(6, "many", many); },
       encodeEntry(6, "many", many)},
      {"memfd", false, [&] { return plain.send(5, largeMessage, fields); },
       encodeEntry(5, largeMessage, fields)},
      {"shm file", true, [&] { return plain.send(5, largeMessage, fields); },
       encodeEntry(5, largeMessage, fields)},
  };
  const std::size_t fdsBefore = openFdCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool through = false;
    std::size_t n = 1;
    for (; n < 100000 && !through; ++n) {
      const Attempt a = attempt(n, c.withoutMemfd, c.op);
      std::optional<testing::Datagram> d = rx.receive(0);
      if (a.failed) {
        ASSERT_EQ(a.ec, std::errc::not_enough_memory)
            << "allocation " << n << ": " << a.ec.message();
        ASSERT_FALSE(d.has_value()) << "allocation " << n << " failed, yet an entry was sent";
        continue;
      }
      through = true;
      ASSERT_FALSE(a.ec) << a.ec.message();
      ASSERT_TRUE(d.has_value());
      std::string got = d->payload;
      if (!d->fds.empty()) {
        got = testing::readWholeFile(d->fds[0]);
        for (const int fd : d->fds) ::close(fd);
      }
      if (!c.expected.empty()) {
        // A file's fields may be laid out in another order than a datagram's (where its large
        // value lands fast); journald keeps no order of fields.
        const testing::Decoded gotEntry = testing::decode(got);
        const testing::Decoded wantEntry = testing::decode(c.expected);
        ASSERT_TRUE(gotEntry.error.empty() && gotEntry.entries.size() == 1) << gotEntry.error;
        EXPECT_TRUE(testing::sortedFields(gotEntry.entries[0]) ==
                    testing::sortedFields(wantEntry.entries.at(0)))
            << "the entry arrived changed";
      } else {
        EXPECT_NE(got.find("SYSLOG_IDENTIFIER=oom-test\n"), std::string::npos) << got;
      }
    }
    EXPECT_TRUE(through);
    EXPECT_GT(n, 2u) << "the send allocated nothing: the test reached no allocation";
    EXPECT_EQ(openFdCount(), fdsBefore) << "a failed send left a descriptor open";
  }
}

// Once the sending thread's buffers have grown, the hook forwards an entry without a copy or an
// allocation: texts are sent from where the entry has them, other values' texts are written into
// the thread's buffer (an error code's message, which std::error_category makes as a string, is
// left out).
TEST(Allocations, AWarmFireOfTheHookAllocatesNothing) {
  FakeJournald rx;
  ASSERT_EQ(rx.error(), "");
  Client client(rx.path(), rx.dir());
  ASSERT_FALSE(client.start());
  JournalHook hook(client);
  using namespace std::chrono_literals;
  const std::string text = "a value longer than any small-string buffer, with spaces";
  const std::string lines = "two\nlines, longer than any small-string buffer";
  const structlog::Field values[] = {{"text", text}, {"count", 8080},  {"ratio", 3.5},
                                     {"ok", true},   {"took", 1500ms}, {"lines", lines}};
  structlog::Entry entry;
  entry.level = structlog::Level::Warning;
  entry.message = "warm entry";
  entry.fields = values;
  const std::string wire = encodeEntry(Priority::Warning, "warm entry", values);
  std::error_code ec;
  std::size_t allocations = 0;
  std::thread([&] {
    ec = hook.fire(entry);  // the thread's buffers grow
    if (ec) return;
    made = 0;
    failAt = SIZE_MAX;  // counts, fails none
    ec = hook.fire(entry);
    failAt = 0;
    allocations = made;
  }).join();
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(allocations, 0u) << "a warm fire allocated";
  for (int i = 0; i < 2; ++i) {
    const std::optional<testing::Datagram> d = rx.receive(5000);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->payload, wire);
  }
}

// The hook's fire (the values' texts, ERRNO beside an error code, then the send) under the same
// failing allocations.
TEST(OutOfMemory, EveryAllocationOfTheHooksFireDropsTheEntryWithAnError) {
  FakeJournald rx;
  ASSERT_EQ(rx.error(), "");
  Client client(rx.path(), rx.dir());
  ASSERT_FALSE(client.start());
  JournalHook hook(client);
  const std::string text = "a value longer than any small-string buffer, with spaces";
  const std::error_code error = std::make_error_code(std::errc::no_such_file_or_directory);
  const structlog::Field values[] = {
      {"text", text}, {"count", 8080}, {"ratio", 3.5}, {"err", error}, {"ok", true}};
  structlog::Entry entry;
  entry.level = structlog::Level::Error;
  entry.message = "hook entry";
  entry.fields = values;
  bool through = false;
  std::size_t n = 1;
  for (; n < 100000 && !through; ++n) {
    const Attempt a = attempt(n, false, [&] { return hook.fire(entry); });
    std::optional<testing::Datagram> d = rx.receive(0);
    if (a.failed) {
      ASSERT_EQ(a.ec, std::errc::not_enough_memory) << "allocation " << n << ": " << a.ec.message();
      ASSERT_FALSE(d.has_value()) << "allocation " << n << " failed, yet an entry was sent";
      continue;
    }
    through = true;
    ASSERT_FALSE(a.ec) << a.ec.message();
    ASSERT_TRUE(d.has_value());
    EXPECT_NE(d->payload.find("MESSAGE=hook entry\n"), std::string::npos) << d->payload;
    EXPECT_NE(d->payload.find("TEXT=" + text + "\n"), std::string::npos) << d->payload;
    EXPECT_NE(d->payload.find("ERRNO=2\n"), std::string::npos) << d->payload;
  }
  EXPECT_TRUE(through);
  EXPECT_GT(n, 2u) << "the fire allocated nothing: the test reached no allocation";
}

}  // namespace
}  // namespace platform::journal
