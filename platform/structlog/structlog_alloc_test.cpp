// Counts the allocations of an entry with a replaced operator new, and fails one of them on
// demand. A test program of its own: the sanitizer builds bring their own operator new, so this
// one is built only without them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/base/kept_buffer.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

// Counts allocations of this thread while `counting` is set, and fails the failAt-th of them
// (counted from 1; 0 fails none), and the failAlso-th too.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t failAt = 0;
thread_local std::size_t failAlso = 0;

}  // namespace
}  // namespace platform::structlog

void* operator new(std::size_t size) {
  if (platform::structlog::counting) {
    const std::size_t n = ++platform::structlog::allocations;
    if (n == platform::structlog::failAt || n == platform::structlog::failAlso) {
      throw std::bad_alloc();
    }
  }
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

// start() out of memory: each allocation it makes may fail; it then reports it, and the next
// call makes the default logger whole. (Each test runs in a process of its own, so this start
// is the process's first.)
TEST(StructlogOutOfMemory, StartReportsAFailedAllocationAndTheNextCallStartsTheFacility) {
  std::error_code ec;
  for (std::size_t fail = 1;; ++fail) {
    ASSERT_LT(fail, 1000u) << "start() never completes";
    allocations = 0;
    failAt = fail;
    counting = true;
    ec = start();
    counting = false;
    if (!ec) break;
    EXPECT_EQ(ec, std::errc::not_enough_memory) << "allocation " << fail;
  }
  EXPECT_GT(allocations, 0u) << "start() made nothing that allocates: the test shows nothing";
  const auto out = std::make_shared<testing::MemoryOutput>();
  defaultLogger().setOutput(out);
  defaultLogger().info("after the failed starts");
  ASSERT_EQ(out->lines().size(), 1u);
  EXPECT_THAT(out->lines()[0], ::testing::HasSubstr("after the failed starts"));
}

// A text held in the object itself, and a value fmt formats that is too large to be held by
// value: given as temporaries in a call's braced list, both are read where they are.
struct InlineText {
  char text[64] = "a text in the object, longer than the small-string buffer";
  operator std::string_view() const noexcept { return text; }  // NOLINT: a text
};
struct Spot {
  double x, y;
};

}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::Spot> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::Spot& s, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}x{}", s.x, s.y);
  }
};

namespace platform::structlog {
namespace {

// Once the thread's buffers have grown, an entry without hooks allocates nothing: typed fields,
// a formatted message, thirty fields, out of order, JSON lines, temporaries in the call's list
// (viewed, not copied), fields built ahead in OwnedFields; and a dropped entry nothing at all.
TEST(StructlogAllocations, AWarmEntryWithoutHooksAllocatesNothing) {
  const auto null = fdOutput(open("/dev/null", O_WRONLY | O_CLOEXEC));
  Logger text(Settings{.output = null});
  Logger json(Settings{.output = null, .formatter = jsonFormatter()});
  // Entries that go to destinations only: a descriptor's (text, info) and another (JSON, debug).
  Logger routed(Settings{.output = discardOutput(), .level = Level::Panic});
  routed.addDestination({.output = null, .level = Level::Info});
  routed.addDestination(
      {.output = discardOutput(), .formatter = jsonFormatter(), .level = Level::Debug});
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("field" + std::to_string(29 - i));
  std::vector<Field> thirty;
  for (const auto& n : names) thirty.push_back({n, 12345});
  const std::string host = "a host name longer than the small-string buffer";
  const OwnedFields owned = {{"text", host}, {"int", 8080}, {"spot", Spot{1.5, 2}}};
  const auto writeAll = [&] {
    for (Logger* l : {&text, &json, &routed}) {
      l->log(Level::Info, "plain");
      l->info({{"inline", InlineText{}}, {"spot", Spot{0.5, 3}}}, "temporaries");
      l->log(Level::Info, "temporaries", {{"inline", InlineText{}}, {InlineText{}, 1}});
      l->info(owned, "owned");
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

// A value formatted by fmt that is too large to be held by value: referenced, and its text built
// in a buffer of its own.
struct Named {
  std::string name;
};

}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::Named> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::Named& n, Context& ctx) const {
    return fmt::format_to(ctx.out(), "<{}>", n.name);
  }
};

namespace platform::structlog {
namespace {

using platform::structlog::testing::RecordedEntry;

// Copies each entry it sees, as a hook that keeps entries must; a copy that gets no memory is the
// hook's error.
class CopyingHook : public Hook {
 public:
  std::vector<Level> levels() const override {
    return {Level::Panic, Level::Fatal, Level::Error, Level::Warning, Level::Info};
  }
  std::error_code fire(const Entry& entry) noexcept override {
    try {
      RecordedEntry copy = RecordedEntry::of(entry);
      (void)copy;
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
  }
};

// What one entry did with its n-th allocation failing.
struct Outcome {
  bool failed = false;   // the entry made at least n allocations
  bool escaped = false;  // an exception other than Panic left the logging call
  std::string panic;     // Panic's what(), when one was thrown
  int exitCode = -1;     // what the exit function got, when it was called
  std::string written;   // what reached the output
  std::string reported;  // what reached standard error
};

struct OomCase {
  const char* name;
  Settings settings;
  bool hook = false;
  std::function<void(Logger&)> write;
};

// Each entry on a thread of its own, so that its buffers start cold: every allocation an entry
// can make, it makes. The n-th fails; the entry must either be written whole or be dropped with
// a report, a hook's failure must be reported as the hook's, and nothing may escape.
TEST(StructlogOutOfMemory, EveryAllocationOfAnEntryMayFailWithoutEndingTheProgram) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  const auto out = fdOutput(p[1]);
  const auto readOut = [&] {
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) got.append(buf, buf + n);
    return got;
  };

  const std::string host = "a host name longer than the small-string buffer";
  const std::string hostile = "needs quotes: \"\\\n\x1b[2J\xc3\xa9\xff and is longer than 16 bytes";
  const Named named{"a formatted value longer than sixteen bytes"};
  const std::error_code ec = std::make_error_code(std::errc::connection_refused);
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("field" + std::to_string(69 - i));
  std::vector<Field> seventy;
  for (const auto& n : names) seventy.push_back({n, hostile});
  const auto typed = [&](Logger& l) {
    l.warning({{"text", hostile},
               {"int", 8080},
               {"ratio", 3.5},
               {"err", ec},
               {"named", named},
               {"msg", host}},
              "listening on {}:{} as {}", host, 8080, named);
  };
  int exitCode = -1;
  const auto exitFunc = [&](int code) { exitCode = code; };
  const TextFormatterOptions plain{.disableTimestamp = true};

  const OomCase cases[] = {
      {"a plain message",
       {.formatter = textFormatter(plain)},
       false,
       [&](Logger& l) { l.log(Level::Info, host); }},
      {"a formatted message and typed fields", {.formatter = textFormatter(plain)}, false, typed},
      {"seventy fields out of order",
       {.formatter = textFormatter(plain)},
       false,
       [&](Logger& l) { l.log(Level::Error, host, seventy); }},
      {"JSON", {.formatter = jsonFormatter({.disableTimestamp = true})}, false, typed},
      {"a coloured line",
       {.formatter = textFormatter({.forceColors = true, .disableTimestamp = true})},
       false,
       [&](Logger& l) {
         l.warning({{"text", hostile}}, "{} {}", hostile, named);
       }},
      {"forced quotes and the caller",
       {.formatter = textFormatter({.forceQuote = true, .disableTimestamp = true}),
        .reportCaller = true},
       false,
       typed},
      {"Println",
       {.formatter = textFormatter(plain)},
       false,
       [&](Logger& l) { l.Println(host, 42, 3.5, true, hostile.c_str(), host); }},
      {"a hook", {.formatter = textFormatter(plain)}, true, typed},
      {"a hook and the caller",
       {.formatter = textFormatter(plain), .reportCaller = true},
       true,
       [&](Logger& l) { l.log(Level::Error, host, seventy); }},
      {"panic",
       {.formatter = textFormatter(plain)},
       true,
       [&](Logger& l) { l.panic("{} failed", host); }},
      {"fatal",
       {.formatter = textFormatter(plain), .exitFunc = exitFunc},
       true,
       [&](Logger& l) {
         l.fatal({{"text", hostile}}, "{} failed", host);
       }},
  };
  for (const OomCase& c : cases) {
    Settings settings = c.settings;
    settings.output = out;
    Logger logger(settings);
    if (c.hook) logger.addHook(std::make_shared<CopyingHook>());

    std::vector<Outcome> outcomes;
    for (std::size_t n = 1; n < 100000; ++n) {
      Outcome o;
      exitCode = -1;
      platform::testing::FdCapture err(2);
      std::thread([&] {
        failAt = n;
        allocations = 0;
        counting = true;
        try {
          c.write(logger);
          counting = false;
        } catch (const Panic& panic) {
          counting = false;
          o.panic = panic.what();
        } catch (...) {
          counting = false;
          o.escaped = true;
        }
        o.failed = allocations >= n;
      }).join();
      o.reported = err.finish();
      o.written = readOut();
      o.exitCode = exitCode;
      outcomes.push_back(o);
      if (!o.failed) break;
    }
    ASSERT_FALSE(outcomes.back().failed) << c.name << ": the entry never completed";
    ASSERT_GE(outcomes.size(), 2u) << c.name << ": the entry allocated nothing";

    // The entry with every allocation served: the whole line, no report.
    const Outcome& whole = outcomes.back();
    EXPECT_FALSE(whole.escaped) << c.name;
    EXPECT_EQ(whole.reported, "") << c.name;
    EXPECT_THAT(whole.written, ::testing::EndsWith("\n")) << c.name;
    EXPECT_EQ(std::count(whole.written.begin(), whole.written.end(), '\n'), 1) << c.name;

    std::size_t dropped = 0;
    for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) {
      const Outcome& o = outcomes[i];
      const std::string at = std::string(c.name) + ", allocation " + std::to_string(i + 1);
      EXPECT_FALSE(o.escaped) << at;
      if (o.written.empty()) {
        ++dropped;
        EXPECT_EQ(o.reported, "Failed to format log entry, Cannot allocate memory\n") << at;
      } else {
        // Written at all, written whole: then the failure was the hook's own, or came after the
        // line (the panic's copy of its message).
        EXPECT_EQ(o.written, whole.written) << at;
        if (o.reported.empty()) {
          EXPECT_EQ(o.panic, Panic::kNoMemoryText) << at;
        } else {
          EXPECT_EQ(o.reported, "Failed to fire hook: Cannot allocate memory\n") << at;
          EXPECT_TRUE(c.hook) << at;
        }
      }
      // A panic still ends the call chain, a fatal entry still calls the exit function.
      EXPECT_EQ(o.panic.empty(), whole.panic.empty()) << at;
      if (!o.panic.empty() && o.panic != whole.panic) {
        EXPECT_STREQ(o.panic.c_str(), Panic::kNoMemoryText) << at;
      }
      EXPECT_EQ(o.exitCode, whole.exitCode) << at;
    }
    EXPECT_GT(dropped, 0u) << c.name;
  }
  EXPECT_EQ(exitCode, 1);
  close(p[0]);
  close(p[1]);
}

// With an error handler, an entry that cannot get its memory is the handler's report, whole,
// also where the report's own text gets none (it then comes from a buffer on the stack: the
// allocation after the one that failed fails too); standard error gets nothing. The message is
// longer than a thread keeps its buffers for, so that every entry allocates.
TEST(StructlogOutOfMemory, TheErrorHandlerGetsEveryNoMemoryReportWhole) {
  int calls = 0;
  char text[128] = {};
  std::size_t textSize = 0;
  std::error_code seen;
  Logger log(Settings{.output = discardOutput(),
                      .onError = [&](std::string_view t, const std::error_code& ec) {
                        ++calls;
                        textSize = std::min(t.size(), sizeof text);
                        std::memcpy(text, t.data(), textSize);
                        seen = ec;
                      }});
  log.addDestination({.output = discardOutput(), .formatter = jsonFormatter()});
  const std::string big(base::kKeptBufferBytes + 1000, 'x');
  platform::testing::FdCapture err(2);
  std::size_t refusedRuns = 0;
  for (failAt = 1;; ++failAt) {
    failAlso = failAt + 1;
    calls = 0;
    allocations = 0;
    counting = true;
    log.info("{} {}", big, 8080);
    counting = false;
    if (allocations < failAt) break;
    ++refusedRuns;
    EXPECT_EQ(calls, 1) << failAt;
    EXPECT_EQ(std::string_view(text, textSize),
              "Failed to format log entry, Cannot allocate memory")
        << failAt;
    EXPECT_EQ(seen, std::errc::not_enough_memory) << failAt;
  }
  failAt = 0;
  failAlso = 0;
  EXPECT_EQ(calls, 0);
  EXPECT_GT(refusedRuns, 2u);
  EXPECT_EQ(err.finish(), "");
}

}  // namespace
}  // namespace platform::structlog
