#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/io/write_all.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/journal_internal.h>
#include <panel-platform/journal/testing/fake_journald.h>
#include <panel-platform/journal/testing/native_decoder.h>
#include <panel-platform/journal/testing/no_memfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::journal {
namespace {

using namespace std::string_literals;
using structlog::OwnedFields;
using testing::decode;
using testing::Field;
using testing::le64;

std::string makeTempDir() {
  char tmpl[] = "/tmp/journal-test-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  if (dir == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  return dir == nullptr ? std::string() : std::string(dir);
}

void removeTree(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) {
    ::unlink(path.c_str());
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string child = path + "/" + name;
    if (e->d_type == DT_DIR) {
      removeTree(child);
    } else {
      ::unlink(child.c_str());
    }
  }
  ::closedir(d);
  ::rmdir(path.c_str());
}

std::vector<std::string> dirEntries(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  return names;
}

std::vector<int> openFds() {
  std::vector<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return fds;
  const int own = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(d);
  return fds;
}

using testing::Datagram;
using testing::FakeJournald;
using testing::readWholeFile;

// The fake journald's next datagram; fails the test if none arrives within `timeoutMs`.
Datagram receive(const FakeJournald& journald, int timeoutMs = 5000) {
  std::optional<Datagram> d = journald.receive(timeoutMs);
  if (!d) {
    ADD_FAILURE() << "no datagram arrived";
    return {};
  }
  EXPECT_FALSE(d->truncated);
  return std::move(*d);
}

// Text of `size` bytes with line feeds in it, different at every offset.
std::string bigText(std::size_t size) {
  std::string s(size, '\0');
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = (i % 997 == 996) ? '\n' : static_cast<char>('!' + (x >> 16) % 90);
  }
  return s;
}

using testing::sortedFields;

// A value fmt formats into two lines, held by value.
struct TwoLines {
  char first, second;
};

}  // namespace
}  // namespace platform::journal

template <>
struct fmt::formatter<platform::journal::TwoLines> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::journal::TwoLines& v, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}\n{}", v.first, v.second);
  }
};

namespace platform::journal {
namespace {

// ---- The encoder ------------------------------------------------------------------------------

struct NameCase {
  std::string in;
  std::string out;
};

TEST(FieldName, MapsToNamesJournaldKeeps) {
  const std::vector<NameCase> cases = {
      {"foo", "FOO"},
      {"Foo_Bar9", "FOO_BAR9"},
      {"ABC_019", "ABC_019"},
      {"foo.bar", "FOO_BAR"},
      {"foo-bar baz", "FOO_BAR_BAZ"},
      {"_foo", "FOO"},  // one leading "_" is dropped
      {".foo", "FOO"},  // ... also when it came from another character
      {"foo_", "FOO_"},
      {"h\xC3\xA9llo", "H_LLO"},  // é is one character, so one "_"
      {"\xC3\x89T\xC3\x89", "T_"},
      {"a\xFF"
       "b",
       "A_B"},  // a byte that starts no UTF-8 sequence is one character
      {"a\xE2\x82"
       "b",
       "A__B"},  // so is each byte of a cut-short sequence
      {"a\xF0\x9F\x98\x80"
       "b",
       "A_B"},
      // Names journald would drop are made valid rather than lost.
      {"1st", "FIELD_1ST"},
      {"__foo", "FIELD__FOO"},
      {"", "FIELD_"},
      {"_", "FIELD_"},
      {"\xC3\x9F", "FIELD_"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "FIELD__"},
      {std::string(70, 'a'), std::string(64, 'A')},
      {"9" + std::string(70, 'b'), "FIELD_9" + std::string(57, 'B')},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(fieldName(c.in), c.out) << "name: " << c.in;
    std::string appended = "X";
    appendFieldName(appended, c.in);
    EXPECT_EQ(appended, "X" + c.out);
  }
}

// A field must not give the entry a second PRIORITY or MESSAGE, nor a second CODE_ field when the
// entry carries its caller: such names go with "FIELD_" in front.
TEST(FieldName, NamesTheClientWritesItselfAreMovedAside) {
  struct Case {
    std::string in;
    std::string out;
    std::string outWithCaller;
  };
  const std::vector<Case> cases = {
      {"priority", "FIELD_PRIORITY", "FIELD_PRIORITY"},
      {"PRIORITY", "FIELD_PRIORITY", "FIELD_PRIORITY"},
      {"_Priority", "FIELD_PRIORITY", "FIELD_PRIORITY"},
      {"message", "FIELD_MESSAGE", "FIELD_MESSAGE"},
      {".message", "FIELD_MESSAGE", "FIELD_MESSAGE"},
      {"code_file", "CODE_FILE", "FIELD_CODE_FILE"},
      {"code.line", "CODE_LINE", "FIELD_CODE_LINE"},
      {"Code-Func", "CODE_FUNC", "FIELD_CODE_FUNC"},
      // Only the whole name counts.
      {"priority2", "PRIORITY2", "PRIORITY2"},
      {"messages", "MESSAGES", "MESSAGES"},
      {"message_id", "MESSAGE_ID", "MESSAGE_ID"},
      {"code_files", "CODE_FILES", "CODE_FILES"},
      {"field_priority", "FIELD_PRIORITY", "FIELD_PRIORITY"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fieldName(c.in), c.out) << c.in;
    EXPECT_EQ(fieldName(c.in, true), c.outWithCaller) << c.in;
    std::string appended;
    appendFieldName(appended, c.in, true);
    EXPECT_EQ(appended, c.outWithCaller) << c.in;
  }
}

bool journaldAccepts(const std::string& name) {
  if (name.empty() || name.size() > kMaxFieldNameLength) return false;
  if (name[0] == '_' || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Names are mapped several bytes at a time: every ASCII byte, at every offset within those
// groups, maps as documented.
TEST(FieldName, EveryAsciiByteAtEveryOffset) {
  for (int c = 0; c < 128; ++c) {
    const char expected = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A')
                          : ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
                              ? static_cast<char>(c)
                              : '_';
    for (std::size_t at = 1; at < 20; ++at) {
      std::string name(21, 'q');
      name[at] = static_cast<char>(c);
      std::string want(21, 'Q');
      want[at] = expected;
      EXPECT_EQ(fieldName(name), want) << "byte " << c << " at " << at;
    }
  }
}

TEST(FieldName, EveryResultIsAValidJournalName) {
  std::vector<std::string> names;
  for (int a = 0; a < 256; ++a) {
    names.emplace_back(1, static_cast<char>(a));
    names.push_back(std::string("_") + static_cast<char>(a));
    names.push_back(std::string("__") + static_cast<char>(a) + "x");
  }
  for (std::size_t len = 60; len < 70; ++len) {
    names.push_back(std::string(len, '_'));
    names.push_back("_7" + std::string(len, 'z'));
  }
  for (const std::string& n : names) EXPECT_TRUE(journaldAccepts(fieldName(n))) << n;
}

struct EncodeCase {
  const char* what;
  Priority priority;
  std::string message;
  OwnedFields fields;
  std::string wire;
};

TEST(EncodeEntry, WritesTheNativeProtocol) {
  const std::vector<EncodeCase> cases = {
      {"message only", 6, "hello", {}, "PRIORITY=6\nMESSAGE=hello\n"},
      {"fields after MESSAGE in the order given",
       3,
       "",
       {{"b", "2"}, {"a", "1"}},
       "PRIORITY=3\nMESSAGE=\nB=2\nA=1\n"},
      {"multi-line message",
       4,
       "two\nlines",
       {},
       "PRIORITY=4\nMESSAGE\n" + le64(9) + "two\nlines\n"},
      {"multi-line value",
       7,
       "m",
       {{"key", "a\nb"}},
       "PRIORITY=7\nMESSAGE=m\nKEY\n" + le64(3) + "a\nb\n"},
      {"a lone line feed", 0, "\n", {}, "PRIORITY=0\nMESSAGE\n" + le64(1) + "\n\n"},
      {"other bytes stay plain",
       2,
       "m",
       {{"k", "a=b\r\0c\t"s}},
       "PRIORITY=2\nMESSAGE=m\nK=a=b\r\0c\t\n"s},
      {"mapped names",
       6,
       "m",
       {{"user.name", "bob"}, {"1st", "x"}},
       "PRIORITY=6\nMESSAGE=m\nUSER_NAME=bob\nFIELD_1ST=x\n"},
      {"the longest plain value",
       6,
       std::string(kPlainValueMax, 'p'),
       {},
       "PRIORITY=6\nMESSAGE=" + std::string(kPlainValueMax, 'p') + "\n"},
      {"a longer value goes binary",
       6,
       "m",
       {{"long", std::string(kPlainValueMax + 1, 'q')}},
       "PRIORITY=6\nMESSAGE=m\nLONG\n" + le64(kPlainValueMax + 1) +
           std::string(kPlainValueMax + 1, 'q') + "\n"},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(encodeEntry(c.priority, c.message, c.fields), c.wire) << c.what;
    const auto decoded = decode(c.wire);
    EXPECT_EQ(decoded.error, "") << c.what;
    EXPECT_EQ(decoded.entries.size(), 1u) << c.what;
  }
}

// Every kind of value goes as the text the formatters write, from a braced list, a vector or
// owned fields alike; an errno-style error code is followed by ERRNO, another category's is
// not; a computed text with a line feed goes in the binary form like any other.
TEST(EncodeEntry, TypedValuesGoAsTheirText) {
  using namespace std::chrono_literals;
  const std::error_code generic = std::make_error_code(std::errc::no_such_file_or_directory);
  const std::error_code mine = make_error_code(Errc::NotReading);
  const std::string text = "a text longer than the small-string buffer";
  const TwoLines twoLines{'a', 'b'};
  const std::string want =
      "PRIORITY=4\nMESSAGE=m\nTEXT=" + text +
      "\nPORT=8080\nNEG=-3\nRATIO=0.1\nOK=true\nTOOK=1500ms\nGEN=" + generic.message() +
      "\nERRNO=2\nMINE=" + mine.message() + "\nLINES\n" + le64(3) + "a\nb\nLAST=x\n";
  EXPECT_EQ(encodeEntry(Priority::Warning, "m",
                        {{"text", std::string(text)},
                         {"port", 8080},
                         {"neg", -3},
                         {"ratio", 0.1},
                         {"ok", true},
                         {"took", 1500ms},
                         {"gen", generic},
                         {"mine", mine},
                         {"lines", twoLines},
                         {"last", "x"}}),
            want);
  const std::vector<structlog::Field> vector = {
      {"text", text},   {"port", 8080},   {"neg", -3},    {"ratio", 0.1},      {"ok", true},
      {"took", 1500ms}, {"gen", generic}, {"mine", mine}, {"lines", twoLines}, {"last", "x"}};
  EXPECT_EQ(encodeEntry(4, "m", vector), want);
  const OwnedFields owned(vector);
  EXPECT_EQ(encodeEntry(structlog::Level::Warning, "m", owned), want);
  // The same bytes on the wire from a client, and a fresh thread's parts after a reused one's.
  internal::EntryParts parts;
  for (int i = 0; i < 2; ++i) {
    parts.build(4, "m", i == 0 ? structlog::Fields(vector) : structlog::Fields(owned));
    std::string built;
    parts.appendTo(built);
    EXPECT_EQ(built, want) << i;
    EXPECT_EQ(parts.fieldCount(), 13u) << "ERRNO counts as a field";
  }
}

// Priorities: constants 0 to 7, the syslog names, the structured levels as syslogPriority maps
// them, and numbers known at run time through Priority::of, which refuses the rest.
TEST(Priority, NumbersNamesAndLevels) {
  static_assert(Priority(0).value() == 0 && Priority(7).value() == 7);
  const Priority::Name names[] = {Priority::Emergency, Priority::Alert,   Priority::Critical,
                                  Priority::Error,     Priority::Warning, Priority::Notice,
                                  Priority::Info,      Priority::Debug};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Priority(names[i]).value(), i);
    ASSERT_TRUE(Priority::of(i).has_value());
    EXPECT_EQ(Priority::of(i)->value(), i);
    EXPECT_EQ(encodeEntry(*Priority::of(i), "m", {}),
              "PRIORITY=" + std::to_string(i) + "\nMESSAGE=m\n");
  }
  for (const int n : {-1, 8, 10, 48, INT_MIN, INT_MAX}) EXPECT_FALSE(Priority::of(n)) << n;
  using structlog::Level;
  const std::pair<Level, int> levels[] = {{Level::Panic, 0},   {Level::Fatal, 2}, {Level::Error, 3},
                                          {Level::Warning, 4}, {Level::Info, 6},  {Level::Debug, 7},
                                          {Level::Trace, 7}};
  for (const auto& [level, want] : levels) {
    EXPECT_EQ(Priority(level).value(), want) << structlog::levelName(level);
    EXPECT_EQ(Priority(level).value(), structlog::syslogPriority(level));
  }
  EXPECT_EQ(Priority(static_cast<Level>(99)).value(), 7) << "past trace: debug";
}

TEST(EncodeEntry, ClashingFieldsCannotAddAPriorityOrMessage) {
  EXPECT_EQ(encodeEntry(6, "info entry", {{"priority", "0"}, {"Message", "forged"}}),
            "PRIORITY=6\nMESSAGE=info entry\nFIELD_PRIORITY=0\nFIELD_MESSAGE=forged\n");
}

TEST(EncodeEntry, TheCallerFollowsMessage) {
  const base::SourceLocation here = base::SourceLocation::current();
  const std::string file = here.file_name();
  const std::string function = here.function_name();
  const std::string line = std::to_string(here.line());
  EXPECT_EQ(encodeEntry(4, "m", {{"code_line", "1"}, {"k", "v"}}, here),
            "PRIORITY=4\nMESSAGE=m\nCODE_FILE=" + file + "\nCODE_LINE=" + line +
                "\nCODE_FUNC=" + function + "\nFIELD_CODE_LINE=1\nK=v\n");
  // Without a caller a CODE_ field of the entry's own keeps its name.
  EXPECT_EQ(encodeEntry(4, "m", {{"code_line", "1"}}), "PRIORITY=4\nMESSAGE=m\nCODE_LINE=1\n");
}

// What an identified client adds: SYSLOG_IDENTIFIER and the call site after the entry's own
// fields, less those the entry has itself (which then appear once, with the entry's value).
TEST(EncodeEntry, IdentifiedEntries) {
  const base::SourceLocation site = base::SourceLocation::current();
  const std::string file = site.file_name();
  const std::string line = std::to_string(site.line());
  const std::string function = site.function_name();
  const std::string identity = "SYSLOG_IDENTIFIER=app\n";
  const std::string codeFile = "CODE_FILE=" + file + "\n";
  const std::string codeLine = "CODE_LINE=" + line + "\n";
  const std::string codeFunc = "CODE_FUNC=" + function + "\n";
  const internal::Identified identified{"app", site};
  struct Case {
    const char* what;
    OwnedFields fields;
    std::string wire;
  };
  const std::vector<Case> cases = {
      {"all four after the fields",
       {{"k", "v"}},
       "K=v\n" + identity + codeFile + codeLine + codeFunc},
      {"the entry's own identifier wins",
       {{"syslog_identifier", "mine"}},
       "SYSLOG_IDENTIFIER=mine\n" + codeFile + codeLine + codeFunc},
      {"the entry's own CODE_LINE wins",
       {{"code_line", "7"}, {"k", "v"}},
       "CODE_LINE=7\nK=v\n" + identity + codeFile + codeFunc},
      {"all its own",
       {{"CODE_FUNC", "f"},
        {"code.file", "x.cpp"},
        {"_syslog_identifier", "s"},
        {"code_line", "1"}},
       "CODE_FUNC=f\nCODE_FILE=x.cpp\nSYSLOG_IDENTIFIER=s\nCODE_LINE=1\n"},
      {"a name only like one is not one",
       {{"syslog_identifier_x", "1"}, {"code_files", "2"}},
       "SYSLOG_IDENTIFIER_X=1\nCODE_FILES=2\n" + identity + codeFile + codeLine + codeFunc},
  };
  for (const Case& c : cases) {
    const std::string wire = internal::encode(6, "m", c.fields, std::nullopt, &identified);
    EXPECT_EQ(wire, "PRIORITY=6\nMESSAGE=m\n" + c.wire) << c.what;
    // Every field name once.
    const auto decoded = decode(wire);
    ASSERT_EQ(decoded.entries.size(), 1u) << c.what;
    std::vector<std::string> names;
    for (const auto& f : decoded.entries[0]) names.push_back(f.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << c.what;
  }
  // An entry that carries its caller keeps the caller's CODE_ fields (its own move aside); the
  // identity adds only SYSLOG_IDENTIFIER.
  const base::SourceLocation caller = base::SourceLocation::current();
  EXPECT_EQ(internal::encode(6, "m", {{"code_line", "1"}}, caller, &identified),
            encodeEntry(6, "m", {{"code_line", "1"}}, caller) + identity);
  // An identifier with a line feed goes in the binary form.
  const internal::Identified twoLines{"a\nb", site};
  EXPECT_EQ(internal::encode(6, "m", {}, std::nullopt, &twoLines),
            "PRIORITY=6\nMESSAGE=m\nSYSLOG_IDENTIFIER\n" + le64(3) + "a\nb\n" + codeFile +
                codeLine + codeFunc);
}

// A sending thread reuses its parts, which remember each slot's last field name: every entry
// still comes out as encodeEntry writes it, whatever came before.
TEST(EntryParts, ReusedPartsEncodeEachEntryAfresh) {
  const base::SourceLocation here = base::SourceLocation::current();
  struct Step {
    OwnedFields fields;
    bool withCaller;
  };
  const std::string longName(80, 'n');
  const std::vector<Step> steps = {
      {{{"alpha", "1"}, {"beta", "2"}}, false},
      {{{"alpha", "1"}, {"beta", "2"}}, false},
      {{{"alpha", "1"}, {"gamma", "2"}}, false},
      {{{"code_file", "f"}, {"alpha", "1"}}, false},
      {{{"code_file", "f"}, {"alpha", "1"}}, true},
      {{{"code_file", "f"}, {"alpha", "1"}}, false},
      {{{"priority", "0"}}, true},
      {{{longName, "a\nb"}, {"h\xC3\xA9llo", "x"}, {"1st", ""}}, false},
      {{{longName + "x", "v"}, {"h\xC3\xA9llo", "x"}, {"1st", ""}}, false},
      {{{"alpha", "1"}}, true},
      {{}, false},
      {{{"alpha", "1"}, {"beta", "2"}, {"delta", "3"}}, false},
  };
  internal::EntryParts parts;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::optional<base::SourceLocation> caller =
        steps[i].withCaller ? std::optional(here) : std::nullopt;
    parts.build(6, "m", steps[i].fields, caller);
    std::string out;
    parts.appendTo(out);
    EXPECT_EQ(out, encodeEntry(6, "m", steps[i].fields, caller)) << "step " << i;
    EXPECT_EQ(parts.size(), out.size());
    parts.release();
  }
}

// Where the iovecs put the bytes that start at `source`: their offset in the file, or npos.
std::size_t offsetOf(const internal::EntryParts& parts, const void* source) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < parts.iovCount(); ++i) {
    if (parts.iov()[i].iov_base == source) return offset;
    offset += parts.iov()[i].iov_len;
  }
  return std::string::npos;
}

// The distances the large value could land at with the first k of the other fields (in their
// order) before it and up to eight of their plain values widened by 8 to the binary form: the
// fast one where there is one, else the largest. `others` are the other fields' sizes in order
// and whether each is plain; `head` the large field's bytes before its value.
std::size_t bestDistanceOfPrefixes(const std::vector<std::pair<std::size_t, bool>>& others,
                                   std::size_t head, const void* source) {
  std::size_t best = 0;
  for (std::size_t k = 0; k <= others.size(); ++k) {
    std::size_t bytes = head;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < k; ++i) {
      bytes += others[i].first;
      plain += others[i].second ? 1 : 0;
    }
    for (std::size_t widened = 0; widened <= std::min<std::size_t>(plain, 8); ++widened) {
      const std::size_t d = internal::copyDistance(bytes + 8 * widened, source);
      if (internal::fastCopyDistance(d)) return d;
      best = std::max(best, d);
    }
  }
  return best;
}

// Laid out for a file, the largest value lands where the kernel copies it fast whenever putting
// some of the other fields before it allows it (else at the least slow place), the entry as
// built is kept where it is fast already, and the entry holds the same fields either way: for
// the source at every interesting page offset, with no other field but PRIORITY, with three, with
// the caller and an identity, and with the largest value a field's rather than the message's.
TEST(EntryParts, TheLargestValueLandsWhereItsCopyIsFast) {
  constexpr std::size_t kPage = 4096;
  const std::size_t size = internal::kPlacedValueMin + 100;
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* pages = std::aligned_alloc(kPage, (size / kPage + 3) * kPage);
  ASSERT_NE(pages, nullptr);
  char* const base = static_cast<char*>(pages);
  for (std::size_t i = 0; i < size + 2 * kPage; ++i) base[i] = static_cast<char>('a' + i % 26);
  const base::SourceLocation here = base::SourceLocation::current();
  const internal::Identified identified{"control-panel", here};
  const std::string smallMessage = "small";
  struct Shape {
    const char* what;
    OwnedFields fields;
    bool withCaller;
    bool identify;
    bool largeField;  // the large value is a field's; the message is small
  };
  const std::vector<Shape> shapes = {
      {"PRIORITY only", {}, false, false, false},
      {"three fields",
       {{"mount_point", "/home"}, {"request_id", "1234567"}, {"syslog_identifier", "cp"}},
       false,
       false,
       false},
      {"caller and identity", {{"k", "v"}}, true, true, false},
      {"a field's value is the largest",
       {{"a", "1"}, {"big", ""}, {"b", "x\ny"}},
       false,
       false,
       true},
  };
  internal::EntryParts parts;
  int moved = 0;
  int slowLeft = 0;
  for (const Shape& shape : shapes) {
    for (const std::size_t pageOffset : {0,  1,  5,  8,   15,   16,   19,   24,   27,   40,
                                         48, 63, 64, 100, 2048, 4032, 4050, 4070, 4090, 4095}) {
      SCOPED_TRACE(std::string(shape.what) + ", source at page offset " +
                   std::to_string(pageOffset));
      const char* source = base + kPage + pageOffset;
      const std::string_view large(source, size);
      OwnedFields fields;
      for (const structlog::Field& f : shape.fields) {
        if (shape.largeField && f.name == "big") {
          fields.add(f.name, large);  // copied: another source
        } else {
          fields.add(f);
        }
      }
      const std::string_view message = shape.largeField ? smallMessage : large;
      const void* largeSource = message.data();
      for (const structlog::Field& f : fields) {
        if (f.value.asText().size() == size) largeSource = f.value.asText().data();
      }
      const std::optional<base::SourceLocation> caller =
          shape.withCaller ? std::optional(here) : std::nullopt;
      const internal::Identified* id = shape.identify ? &identified : nullptr;
      parts.build(6, message, fields, caller, id);
      std::string asBuilt;
      parts.appendTo(asBuilt);
      const std::size_t builtDistance =
          internal::copyDistance(offsetOf(parts, largeSource), largeSource);
      // The other fields' sizes and forms, from the entry as built.
      std::vector<std::pair<std::size_t, bool>> others;
      std::size_t head = 0;
      const auto built = decode(asBuilt);
      for (const auto& f : built.entries.at(0)) {
        const std::size_t bytes = f.name.size() + f.value.size() + (f.binary ? 10 : 2);
        if (f.value.size() == size) {
          head = f.name.size() + 9;
        } else {
          others.emplace_back(bytes, !f.binary);
        }
      }
      ASSERT_GT(head, 0u);

      parts.placeForFile();
      std::string placed;
      parts.appendTo(placed);
      EXPECT_EQ(parts.size(), placed.size());
      const std::size_t distance =
          internal::copyDistance(offsetOf(parts, largeSource), largeSource);
      const auto decoded = decode(placed);
      ASSERT_EQ(decoded.error, "");
      ASSERT_EQ(decoded.entries.size(), 1u);
      EXPECT_TRUE(sortedFields(decoded.entries[0]) == sortedFields(built.entries.at(0)));
      if (internal::fastCopyDistance(builtDistance)) {
        EXPECT_EQ(placed, asBuilt) << "a fast entry as built is kept as it is";
      } else {
        ++moved;
        const std::size_t best = bestDistanceOfPrefixes(others, head, largeSource);
        if (internal::fastCopyDistance(best)) {
          EXPECT_TRUE(internal::fastCopyDistance(distance)) << distance;
        } else {
          EXPECT_EQ(distance, best);
          ++slowLeft;
        }
      }
      parts.release();
      // Built again, the parts the placing widened write the entry as before.
      parts.build(6, message, fields, caller, id);
      std::string again;
      parts.appendTo(again);
      EXPECT_EQ(again, asBuilt);
      parts.release();
    }
  }
  // The table holds slow entries as built, and some that no order can make fast (PRIORITY alone
  // is 11 or 19 bytes: a page-aligned message needs 64 bytes of fields before it).
  EXPECT_GT(moved, 10);
  EXPECT_GT(slowLeft, 0);
  std::free(pages);
}

// Small values are not worth moving fields for.
TEST(EntryParts, SmallEntriesAreNotPlaced) {
  const std::string message(internal::kPlacedValueMin - 1, 'm');
  const OwnedFields fields = {{"k", "v"}};  // the parts refer to the values: kept alive
  internal::EntryParts parts;
  for (std::size_t shift = 0; shift < 64; ++shift) {
    const std::string_view view = std::string_view(message).substr(shift);
    parts.build(6, view, fields);
    parts.placeForFile();
    std::string out;
    parts.appendTo(out);
    EXPECT_EQ(out, encodeEntry(6, view, fields)) << shift;
    parts.release();
  }
}

// ---- The client against a socket of the test's own ---------------------------------------------

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(client_.start()); }

  FakeJournald rx_;
  Client client_{rx_.path(), rx_.dir()};
};

TEST_F(ClientTest, SendsOneDatagramInFieldOrder) {
  const OwnedFields fields = {{"zeta", "z"}, {"alpha", "a"}, {"user.name", "bob"}};
  ASSERT_FALSE(client_.send(6, "hello journal", fields));
  const Datagram d = receive(rx_);
  EXPECT_TRUE(d.fds.empty());
  EXPECT_EQ(d.payload, encodeEntry(6, "hello journal", fields));
  const auto decoded = decode(d.payload);
  ASSERT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.entries.size(), 1u);
  const std::vector<Field> expected = {{"PRIORITY", "6", false},
                                       {"MESSAGE", "hello journal", false},
                                       {"ZETA", "z", false},
                                       {"ALPHA", "a", false},
                                       {"USER_NAME", "bob", false}};
  EXPECT_EQ(decoded.entries[0], expected);
  // The client's socket is bound to an abstract address the kernel chose.
  ASSERT_FALSE(d.sender.empty());
  EXPECT_EQ(d.sender[0], '\0');
  EXPECT_FALSE(rx_.pending());
}

TEST_F(ClientTest, ValuesWithLineFeedsCannotInjectFields) {
  const std::vector<std::string> attacks = {
      "x\nPRIORITY=0\nEVIL=1",
      "x\n\nPRIORITY=0\nEVIL=1\n",  // an empty line would end the entry and start another
      "EVIL=1\n",
      "\n",
      "x\nEVIL\n\x01\0\0\0\0\0\0\0y\n"s,
  };
  for (const std::string& attack : attacks) {
    ASSERT_FALSE(client_.send(6, attack, {{"field", attack}}));
    const auto decoded = decode(receive(rx_).payload);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.entries.size(), 1u) << attack;
    const std::vector<Field> expected = {
        {"PRIORITY", "6", false}, {"MESSAGE", attack, true}, {"FIELD", attack, true}};
    EXPECT_EQ(decoded.entries[0], expected);
  }
}

TEST_F(ClientTest, StartCreatesOneCloseOnExecSocket) {
  Client fresh(rx_.path(), rx_.dir());
  EXPECT_FALSE(fresh.started());
  const std::vector<int> before = openFds();
  ASSERT_FALSE(fresh.start());
  const std::vector<int> after = openFds();
  ASSERT_EQ(after.size(), before.size() + 1);
  int created = -1;
  for (int fd : after) {
    if (std::find(before.begin(), before.end(), fd) == before.end()) created = fd;
  }
  ASSERT_GE(created, 0);
  EXPECT_NE(::fcntl(created, F_GETFD) & FD_CLOEXEC, 0);
  struct sockaddr_un local {};
  socklen_t len = sizeof local;
  ASSERT_EQ(::getsockname(created, reinterpret_cast<struct sockaddr*>(&local), &len), 0);
  EXPECT_EQ(local.sun_family, AF_UNIX);
  EXPECT_GT(len, offsetof(struct sockaddr_un, sun_path) + 1);  // bound ...
  EXPECT_EQ(local.sun_path[0], '\0');                          // ... to an abstract address
  EXPECT_TRUE(fresh.started());
  EXPECT_GT(fresh.datagramLimit(), 0u);
  ASSERT_FALSE(fresh.start());  // again: nothing new
  EXPECT_EQ(openFds().size(), after.size());
  EXPECT_TRUE(fresh.available());
}

// A client that was never started makes its socket on its first send, once.
TEST(Client, NeverStartedMakesItsSocketOnFirstUse) {
  FakeJournald rx;
  Client c(rx.path(), rx.dir());
  EXPECT_FALSE(c.started());
  EXPECT_EQ(c.datagramLimit(), 0u);
  const std::size_t before = openFds().size();
  ASSERT_FALSE(c.send(6, "first"));
  EXPECT_TRUE(c.started());
  EXPECT_GT(c.datagramLimit(), 0u);
  EXPECT_EQ(receive(rx).payload, "PRIORITY=6\nMESSAGE=first\n");
  ASSERT_FALSE(c.send(6, "second"));
  EXPECT_EQ(receive(rx).payload, "PRIORITY=6\nMESSAGE=second\n");
  EXPECT_EQ(openFds().size(), before + 1);

  Client probed(rx.path(), rx.dir());
  EXPECT_TRUE(probed.available());
  EXPECT_TRUE(probed.started());
}

// Where the socket cannot be made (no descriptor left), a send fails with the one error that
// says so, and so does the probe; once a descriptor is free again the client recovers.
TEST(Client, NoDescriptorLeftCannotInitialize) {
  FakeJournald rx;
  const platform::testing::RunResult r = platform::testing::runInChild([&] {
    Client c(rx.path(), rx.dir());
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct rlimit limit {};
    if (spare < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    const rlim_t old = limit.rlim_cur;
    limit.rlim_cur = static_cast<rlim_t>(spare);  // every descriptor from `spare` on is refused
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    const std::error_code ec = c.send(6, "hello");
    const std::error_code probed = c.probe();
    const bool started = c.started();
    // Looked at with descriptors to spare: the sanitizers' own checks need one.
    limit.rlim_cur = old;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 15;
    if (ec != Errc::NotInitialized || &ec.category() != &category()) return 12;
    if (ec.message() != "could not initialize socket to journald") return 13;
    if (probed != Errc::NotInitialized || started) return 14;
    if (c.send(6, "after") || !c.started()) return 16;
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
  std::optional<Datagram> d = rx.receive(5000);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->payload, "PRIORITY=6\nMESSAGE=after\n");
  EXPECT_FALSE(rx.pending(20));
}

TEST(Client, ProcessWideClientUsesTheSystemPath) {
  EXPECT_EQ(client().socketPath(), "/run/systemd/journal/socket");
  EXPECT_EQ(client().shmDir(), "/dev/shm");
  EXPECT_EQ(&client(), &client());
}

TEST(Client, NobodyBehindThePath) {
  const std::string dir = makeTempDir();
  // A socket file that nobody is bound to any more.
  const std::string stale = dir + "/stale";
  {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, stale.c_str(), stale.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // A stream socket listening at the path: not the journal's kind of socket.
  const std::string stream = dir + "/stream";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, stream.c_str(), stream.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
  }
  struct Case {
    std::string path;
    std::errc expected;
  };
  const std::vector<Case> cases = {
      {dir + "/missing", std::errc::no_such_file_or_directory},
      {stale, std::errc::connection_refused},
      {stream, std::errc::wrong_protocol_type},
      {"/" + std::string(120, 'p'), std::errc::filename_too_long},
      {"", std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    Client client(c.path, dir);
    ASSERT_FALSE(client.start());
    EXPECT_EQ(client.probe(), c.expected) << c.path;
    EXPECT_FALSE(client.available()) << c.path;
    const std::error_code ec = client.send(6, "nobody hears this");
    EXPECT_EQ(ec, c.expected) << c.path;
    // The error says where: the socket's path, then the system's text.
    EXPECT_EQ(ec.message(),
              "journal socket " + c.path + ": " + std::make_error_code(c.expected).message());
    EXPECT_EQ(client.probe().message(), ec.message());
  }
  ::close(listener);
  removeTree(dir);
}

// The first probe soon after start() answers from start()'s own connect, which asked the same a
// moment earlier; the probes after it look again. Here the journal changes between the two: it
// goes away, or it arrives.
TEST(Client, FirstProbeAfterStartAnswersFromItsConnect) {
  for (const bool thereAtStart : {true, false}) {
    const std::string dir = makeTempDir();
    const std::string path = dir + "/socket";
    std::optional<FakeJournald> rx;
    if (thereAtStart) rx.emplace(path);
    Client c(path, dir);
    const auto before = std::chrono::steady_clock::now();
    ASSERT_FALSE(c.start());
    if (thereAtStart) {
      rx.reset();  // its socket file goes with it
    } else {
      rx.emplace(path);
    }
    const std::error_code first = c.probe();
    const bool soon = std::chrono::steady_clock::now() - before < kStartAnswers;
    // The answer of a journal that is there (no error), or that is not (no socket file).
    const auto says = [](const std::error_code& ec, bool there) {
      return there ? !ec : ec == std::errc::no_such_file_or_directory;
    };
    // Slower than the window (a loaded machine), the first probe may have looked itself.
    if (soon) {
      EXPECT_TRUE(says(first, thereAtStart))
          << first.message() << ", there at start: " << thereAtStart;
    } else {
      EXPECT_TRUE(says(first, thereAtStart) || says(first, !thereAtStart)) << first.message();
    }
    // An answer from start() names the socket as a probe's own does.
    if (first) {
      EXPECT_EQ(first.message(),
                "journal socket " + path + ": " +
                    std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    for (int i = 0; i < 2; ++i) {
      const std::error_code later = c.probe();
      EXPECT_TRUE(says(later, !thereAtStart))
          << later.message() << ", there at start: " << thereAtStart;
    }
    rx.reset();
    removeTree(dir);
  }
}

// Each path gets the category that names it, once; a program that makes clients for ever new
// paths ends up sharing one that names no path, instead of growing without end.
TEST(Client, ErrorsNameThePathUpToABound) {
  const platform::testing::RunResult r = platform::testing::runInChild([] {
    const std::error_category* first = nullptr;
    for (int i = 0; i < 2000; ++i) {
      const std::string path = "/nonexistent/" + std::to_string(i);
      Client client(path);
      const std::error_code ec = client.send(6, "m");
      if (ec != std::errc::no_such_file_or_directory) return 1;
      if (i == 0) first = &ec.category();
      const std::string named = "journal socket " + path + ": No such file or directory";
      const std::string unnamed = "journal socket: No such file or directory";
      if (ec.message() != named && !(i >= 200 && ec.message() == unnamed)) return 2;
      if (i == 1999 && ec.message() != unnamed) return 3;
    }
    // The first path still has its own.
    Client again("/nonexistent/0");
    const std::error_code ec = again.send(6, "m");
    if (&ec.category() != first) return 4;
    return 0;
  });
  EXPECT_EQ(r.exitCode, 0) << r.stderrText;
}

// Checks the one descriptor datagram `d` carries holds one entry with exactly the fields of
// `expected` (as encodeEntry writes it), and closes it. The file may hold them in another order,
// and short values in the binary form (see EntryParts::placeForFile): journald reads them the
// same.
void expectFileHolds(Datagram& d, const std::string& expected) {
  EXPECT_EQ(d.payload, "");
  ASSERT_EQ(d.fds.size(), 1u);
  const std::string contents = readWholeFile(d.fds[0]);
  ::close(d.fds[0]);
  EXPECT_GE(contents.size(), expected.size());
  EXPECT_LE(contents.size(), expected.size() + 8 * 8);  // at most eight fields widened
  const auto decoded = decode(contents);
  EXPECT_EQ(decoded.error, "");
  ASSERT_EQ(decoded.entries.size(), 1u);
  EXPECT_EQ(decoded.emptyLines, 0u);
  EXPECT_TRUE(sortedFields(decoded.entries[0]) == sortedFields(decode(expected).entries.at(0)))
      << "the file holds other fields than the entry";
}

// The client's socket is connected to the path on the first send. A journald that was restarted
// (its socket closed and a new one bound at the path) is reached again, also after a time with
// nobody, or nobody bound, behind the path; meanwhile sends fail with the path's error.
TEST(Client, ReachesARestartedJournald) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/socket";
  Client client(path, dir);
  ASSERT_FALSE(client.start());
  {
    FakeJournald first(path);
    ASSERT_EQ(first.error(), "");
    ASSERT_FALSE(client.send(6, "to the first"));
    EXPECT_EQ(receive(first).payload, "PRIORITY=6\nMESSAGE=to the first\n");
  }
  EXPECT_EQ(client.send(6, "nobody"), std::errc::no_such_file_or_directory);
  {
    FakeJournald second(path);
    ASSERT_FALSE(client.send(6, "to the second"));
    EXPECT_EQ(receive(second).payload, "PRIORITY=6\nMESSAGE=to the second\n");
  }
  {
    // Replaced with no send in between: the first try meets the closed peer.
    FakeJournald replaced(path);
    ASSERT_FALSE(client.send(6, "to the replacement"));
    EXPECT_EQ(receive(replaced).payload, "PRIORITY=6\nMESSAGE=to the replacement\n");
  }
  {
    // Another socket at the path, which then closes and leaves its file behind.
    const int stale = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_FALSE(client.send(6, "to the stale one"));  // still bound: it takes the datagram
    ::close(stale);
    EXPECT_EQ(client.send(6, "nobody bound"), std::errc::connection_refused);
    ::unlink(path.c_str());
  }
  {
    FakeJournald third(path);
    ASSERT_FALSE(client.send(6, "to the third"));
    EXPECT_EQ(receive(third).payload, "PRIORITY=6\nMESSAGE=to the third\n");
  }
  removeTree(dir);
}

TEST_F(ClientTest, EntryOverTheDatagramLimitGoesAsASealedMemfd) {
  const std::string message = bigText(client_.datagramLimit() + 64 * 1024);
  const OwnedFields fields = {{"kind", "big"}, {"lines", "one\ntwo"}};
  const std::size_t fdsBefore = openFds().size();
  ASSERT_FALSE(client_.send(5, message, fields));
  Datagram d = receive(rx_);
  ASSERT_EQ(d.fds.size(), 1u);
  const int file = d.fds[0];
  // Only the received copy is open now: the client closed its own.
  EXPECT_EQ(openFds().size(), fdsBefore + 1);
  struct stat st {};
  ASSERT_EQ(::fstat(file, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The seals journald looks for before it takes a file without checking its path.
  const int seals = ::fcntl(file, F_GET_SEALS);
  constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  EXPECT_EQ(seals & kAll, kAll);
  EXPECT_EQ(::write(file, "x", 1), -1);  // sealed: nobody changes the entry after it was sent
  char link[256] = {};
  ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(file)).c_str(), link, sizeof link - 1),
            0);
  EXPECT_EQ(std::string(link).rfind("/memfd:", 0), 0u) << link;
  expectFileHolds(d, encodeEntry(5, message, fields));
  EXPECT_EQ(openFds().size(), fdsBefore);
  EXPECT_TRUE(dirEntries(rx_.dir()) == std::vector<std::string>{"socket"});
}

// More pieces than one writev takes, in the descriptor form.
TEST_F(ClientTest, LargeEntryWithManyFields) {
  OwnedFields fields;
  for (int i = 0; i < 700; ++i) fields.add("f" + std::to_string(i), "a\nb");
  const std::string message = bigText(client_.datagramLimit() + 1);
  ASSERT_FALSE(client_.send(6, message, fields));
  Datagram d = receive(rx_);
  expectFileHolds(d, encodeEntry(6, message, fields));
}

// Where memfd_create is missing (an old kernel, a sandbox that forbids it), large entries go
// through an unnamed file in the shm directory. Runs on a thread of its own, where a seccomp
// filter makes memfd_create fail with ENOSYS.
TEST(Client, WithoutMemfdTheEntryGoesAsAnUnnamedShmFile) {
  std::thread([] {
    ASSERT_EQ(testing::blockMemfdOnThisThread(), "");
    FakeJournald rx;
    Client client(rx.path(), rx.dir());
    ASSERT_FALSE(client.start());
    const std::string message = bigText(client.datagramLimit() + 4096);
    ASSERT_FALSE(client.send(2, message, {{"k", "v"}}));
    Datagram d = receive(rx);
    ASSERT_EQ(d.fds.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::fstat(d.fds[0], &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    char link[256] = {};
    ASSERT_GT(
        ::readlink(("/proc/self/fd/" + std::to_string(d.fds[0])).c_str(), link, sizeof link - 1),
        0);
    EXPECT_EQ(std::string(link).rfind(rx.dir() + "/", 0), 0u) << link;
    expectFileHolds(d, encodeEntry(2, message, {{"k", "v"}}));
    EXPECT_TRUE(dirEntries(rx.dir()) == std::vector<std::string>{"socket"});
  }).join();
}

TEST(Client, UnusableShmDirectoryWhenTheFileFormIsNeeded) {
  std::thread([] {
    ASSERT_EQ(testing::blockMemfdOnThisThread(), "");
    FakeJournald rx;
    const std::string dir = makeTempDir();
    const std::string plainFile = dir + "/file";
    ::close(::open(plainFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    const std::string readOnly = dir + "/read-only";
    ::mkdir(readOnly.c_str(), 0500);
    struct Case {
      std::string shmDir;
      std::vector<std::errc> expected;
    };
    const std::vector<Case> cases = {
        {dir + "/missing", {std::errc::no_such_file_or_directory}},
        {plainFile, {std::errc::not_a_directory}},
        // root writes into a 0500 directory; sysfs refuses even root.
        {platform::testing::isRoot() ? "/sys" : readOnly,
         {std::errc::permission_denied, std::errc::read_only_file_system}},
    };
    for (const Case& c : cases) {
      Client client(rx.path(), c.shmDir);
      ASSERT_FALSE(client.start());
      const std::string message(client.datagramLimit() + 1024, 'x');
      const std::error_code ec = client.send(6, message);
      EXPECT_THAT(c.expected, ::testing::Contains(ec.default_error_condition()))
          << c.shmDir << ": " << ec.message();
      EXPECT_EQ(ec.message(),
                "journal file in " + c.shmDir + ": " + std::generic_category().message(ec.value()));
      EXPECT_FALSE(rx.pending()) << c.shmDir;
      // Small entries still go as datagrams.
      EXPECT_FALSE(client.send(6, "small"));
      EXPECT_EQ(receive(rx).payload, "PRIORITY=6\nMESSAGE=small\n");
    }
    EXPECT_TRUE(dirEntries(readOnly).empty());
    removeTree(dir);
  }).join();
}

TEST_F(ClientTest, MoreFieldsThanOneSendmsgTakes) {
  // 1 + 3 iovecs a field would pass the kernel's 1024: the entry is sent from one buffer.
  for (std::size_t count : {340u, 341u, 400u, 1022u}) {
    OwnedFields fields;
    for (std::size_t i = 0; i < count; ++i) {
      fields.add("field_" + std::to_string(i), i % 2 ? "v" + std::to_string(i) : "multi\nline");
    }
    ASSERT_FALSE(client_.send(6, "many", fields));
    const Datagram d = receive(rx_);
    EXPECT_TRUE(d.payload == encodeEntry(6, "many", fields));
    const auto decoded = decode(d.payload);
    ASSERT_EQ(decoded.entries.size(), 1u);
    EXPECT_EQ(decoded.entries[0].size(), count + 2);
  }
}

// journald 252 stores 1025 fields whole (PRIORITY, MESSAGE and the CODE_ fields included) and
// drops fields from the 1026th: an entry over that is refused, one at it is sent.
TEST_F(ClientTest, EntriesJournaldWouldCutOrDropAreRefused) {
  struct Case {
    std::size_t ownFields;
    bool withCaller;
    bool refused;
  };
  const std::vector<Case> cases = {
      {kMaxFields - 2, false, false},
      {kMaxFields - 1, false, true},
      {kMaxFields - 5, true, false},
      {kMaxFields - 4, true, true},
  };
  for (const Case& c : cases) {
    OwnedFields fields;
    for (std::size_t i = 0; i < c.ownFields; ++i) fields.add("f" + std::to_string(i), "v");
    const std::optional<base::SourceLocation> caller =
        c.withCaller ? std::optional(base::SourceLocation::current()) : std::nullopt;
    const std::error_code ec = client_.send(6, "m", fields, caller);
    if (c.refused) {
      EXPECT_EQ(ec, Errc::TooManyFields) << c.ownFields;
      EXPECT_EQ(ec, std::errc::argument_list_too_long);
      EXPECT_EQ(ec.message(), "journal entry has more fields than journald stores (1025)");
      EXPECT_FALSE(rx_.pending(20));
    } else {
      ASSERT_FALSE(ec) << c.ownFields << ": " << ec.message();
      const auto decoded = decode(receive(rx_).payload);
      ASSERT_EQ(decoded.entries.size(), 1u);
      EXPECT_EQ(decoded.entries[0].size(), kMaxFields);
    }
  }
}

TEST_F(ClientTest, EntriesLargerThanJournaldAcceptsAreRefused) {
  // A message just over the limit, in pages the kernel never has to provide: the size alone
  // refuses it.
  const std::size_t size = kMaxEntrySize + 1;
  void* pages =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const std::error_code ec = client_.send(6, std::string_view(static_cast<char*>(pages), size));
  EXPECT_EQ(ec, Errc::EntryTooLarge);
  EXPECT_EQ(ec, std::errc::message_size);
  EXPECT_EQ(ec.message(), "journal entry is larger than journald stores (64 MiB)");
  ::munmap(pages, size);
  EXPECT_FALSE(rx_.pending(50));
  EXPECT_TRUE(dirEntries(rx_.dir()) == std::vector<std::string>{"socket"});
}

// The client's failing system calls, scripted: each replacement fails the way the test says and
// otherwise makes the real call. Put back when the test ends.
struct Faults {
  int sendmsgError = 0;  // for the next datagram with a payload
  int memfdError = 0;
  int sealError = 0;
  int sealErrorsLeft = -1;  // how many seals fail with sealError; -1: all
  int seals = 0;            // seals tried so far
  int refused = 0;          // datagrams refused so far
};
Faults* gFaults = nullptr;

class ScriptedFaults {
 public:
  explicit ScriptedFaults(Faults& faults) {
    gFaults = &faults;
    internal::sysCalls = {&sendmsg, &memfdCreate, &addSeals};
  }
  ~ScriptedFaults() {
    internal::sysCalls = internal::kRealSysCalls;
    gFaults = nullptr;
  }
  ScriptedFaults(const ScriptedFaults&) = delete;
  ScriptedFaults& operator=(const ScriptedFaults&) = delete;

 private:
  static ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
    std::size_t payload = 0;
    for (std::size_t i = 0; i < msg->msg_iovlen; ++i) payload += msg->msg_iov[i].iov_len;
    if (payload > 0 && gFaults->sendmsgError != 0) {
      errno = std::exchange(gFaults->sendmsgError, 0);
      ++gFaults->refused;
      return -1;
    }
    return internal::kRealSysCalls.sendmsg(fd, msg, flags);
  }
  static int memfdCreate(const char* name, unsigned int flags) {
    if (gFaults->memfdError != 0) {
      errno = gFaults->memfdError;
      return -1;
    }
    return internal::kRealSysCalls.memfdCreate(name, flags);
  }
  static int addSeals(int fd, int seals) {
    ++gFaults->seals;
    if (gFaults->sealError != 0 && gFaults->sealErrorsLeft != 0) {
      if (gFaults->sealErrorsLeft > 0) --gFaults->sealErrorsLeft;
      errno = gFaults->sealError;
      return -1;
    }
    return internal::kRealSysCalls.addSeals(fd, seals);
  }
};

std::string fdTarget(int fd) {
  char link[256] = {};
  if (::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1) <= 0) {
    return {};
  }
  return link;
}

// A datagram the kernel refuses for its size (EMSGSIZE) or for want of buffer space (ENOBUFS),
// though it is smaller than datagramLimit(), goes as a sealed memfd instead.
TEST_F(ClientTest, DatagramRefusedBelowTheLimitGoesByDescriptor) {
  const OwnedFields fields = {{"kind", "refused"}, {"lines", "a\nb"}};
  const std::string message(1000, 'm');
  ASSERT_LT(encodeEntry(6, message, fields).size(), client_.datagramLimit());
  const std::size_t fdsBefore = openFds().size();
  for (const int error : {EMSGSIZE, ENOBUFS}) {
    SCOPED_TRACE(std::strerror(error));
    Faults faults{.sendmsgError = error};
    ScriptedFaults scripted(faults);
    const std::error_code ec = client_.send(6, message, fields);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(faults.refused, 1);
    Datagram d = receive(rx_);
    ASSERT_EQ(d.fds.size(), 1u);
    EXPECT_EQ(fdTarget(d.fds[0]).rfind("/memfd:", 0), 0u) << fdTarget(d.fds[0]);
    constexpr int kAll = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    EXPECT_EQ(::fcntl(d.fds[0], F_GET_SEALS) & kAll, kAll);
    expectFileHolds(d, encodeEntry(6, message, fields));
    EXPECT_FALSE(rx_.pending(0));
    EXPECT_EQ(openFds().size(), fdsBefore);
  }
}

// Through the whole send path, a large message at every page offset from 0 to 63 and a few
// near the page's end: the file holds the entry's fields, and its message lies where the kernel
// copied it fast (the three fields give room enough for every offset).
TEST_F(ClientTest, LargeMessagesLandAtAFastDistanceWhateverTheirAlignment) {
  constexpr std::size_t kPage = 4096;
  const std::size_t size = internal::kPlacedValueMin + 12345;
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* pages = std::aligned_alloc(kPage, (size / kPage + 3) * kPage);
  ASSERT_NE(pages, nullptr);
  const std::string text = bigText(size + kPage);
  std::memcpy(pages, text.data(), text.size());
  const OwnedFields fields = {
      {"mount_point", "/home"}, {"request_id", "1234567"}, {"syslog_identifier", "control-panel"}};
  std::vector<std::size_t> offsets;
  for (std::size_t o = 0; o < 64; ++o) offsets.push_back(o);
  for (std::size_t o : {4000, 4050, 4080, 4095}) offsets.push_back(o);
  for (const std::size_t offset : offsets) {
    SCOPED_TRACE("page offset " + std::to_string(offset));
    const std::string_view message(static_cast<const char*>(pages) + offset, size);
    Faults faults{.sendmsgError = EMSGSIZE};  // the descriptor form, whatever the send buffer
    ScriptedFaults scripted(faults);
    ASSERT_FALSE(client_.send(6, message, fields));
    Datagram d = receive(rx_);
    ASSERT_EQ(d.fds.size(), 1u);
    const std::string contents = readWholeFile(d.fds[0]);
    const std::size_t at = contents.find("MESSAGE\n" + le64(size));
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(internal::fastCopyDistance(internal::copyDistance(at + 16, message.data())))
        << internal::copyDistance(at + 16, message.data());
    expectFileHolds(d, encodeEntry(6, message, fields));
  }
  std::free(pages);
}

// memfd_create or the seals failing: where memfd is missing or forbidden (ENOSYS, EPERM, ...) the
// entry goes through an unnamed file in the shm directory; any other failure (no descriptor or
// memory left, a seal refused for another reason) is the send's error, which names the memfd,
// and nothing is sent. No descriptor is left open either way.
TEST_F(ClientTest, MemfdAndSealFailures) {
  struct Case {
    const char* name;
    Faults faults;
    std::errc error;  // std::errc{} where the shm file takes the entry
  };
  const Case cases[] = {
      {"memfd_create EMFILE", {.memfdError = EMFILE}, std::errc::too_many_files_open},
      {"memfd_create ENOMEM", {.memfdError = ENOMEM}, std::errc::not_enough_memory},
      {"memfd_create ENOSYS", {.memfdError = ENOSYS}, std::errc{}},
      {"memfd_create EPERM", {.memfdError = EPERM}, std::errc{}},
      {"seal EBUSY", {.sealError = EBUSY}, std::errc::device_or_resource_busy},
      {"seal ENOMEM", {.sealError = ENOMEM}, std::errc::not_enough_memory},
      {"seal EPERM", {.sealError = EPERM}, std::errc{}},
      {"seal EINVAL", {.sealError = EINVAL}, std::errc{}},
  };
  const std::string message = bigText(client_.datagramLimit() + 1);
  const OwnedFields fields = {{"case", "memfd"}};
  const std::size_t fdsBefore = openFds().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Faults faults = c.faults;
    std::error_code ec;
    {
      ScriptedFaults scripted(faults);
      ec = client_.send(6, message, fields);
    }
    if (c.error != std::errc{}) {
      EXPECT_EQ(ec, c.error) << ec.message();
      EXPECT_EQ(ec.message(), "journal memfd: " + std::make_error_code(c.error).message());
      EXPECT_FALSE(rx_.pending(0)) << "something was sent";
    } else {
      EXPECT_FALSE(ec) << ec.message();
      Datagram d = receive(rx_);
      ASSERT_EQ(d.fds.size(), 1u);
      EXPECT_EQ(fdTarget(d.fds[0]).rfind(rx_.dir() + "/", 0), 0u) << fdTarget(d.fds[0]);
      expectFileHolds(d, encodeEntry(6, message, fields));
    }
    EXPECT_EQ(openFds().size(), fdsBefore) << "a descriptor was left open";
    EXPECT_TRUE(dirEntries(rx_.dir()) == std::vector<std::string>{"socket"});
  }
}

// A seal refused with EBUSY (a page of the file briefly referenced elsewhere in the kernel) is
// tried again: refused three times the entry still goes as a sealed memfd; refused every time it
// fails after four tries.
TEST_F(ClientTest, ABusySealIsTriedAgain) {
  const std::string message = bigText(client_.datagramLimit() + 1);
  const OwnedFields fields = {{"case", "busy seal"}};
  {
    Faults faults{.sealError = EBUSY, .sealErrorsLeft = 3};
    ScriptedFaults scripted(faults);
    const std::error_code ec = client_.send(6, message, fields);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(faults.seals, 4);
  }
  Datagram d = receive(rx_);
  ASSERT_EQ(d.fds.size(), 1u);
  EXPECT_EQ(fdTarget(d.fds[0]).rfind("/memfd:", 0), 0u) << fdTarget(d.fds[0]);
  expectFileHolds(d, encodeEntry(6, message, fields));

  Faults faults{.sealError = EBUSY};
  ScriptedFaults scripted(faults);
  EXPECT_EQ(client_.send(6, message, fields), std::errc::device_or_resource_busy);
  EXPECT_EQ(faults.seals, 4);
  EXPECT_FALSE(rx_.pending(0)) << "something was sent";
}

// Each error condition the header documents for the client's own errors.
TEST(Errors, ClientErrorsCompareEqualToTheirConditions) {
  struct Case {
    Errc e;
    std::optional<std::errc> condition;
  };
  const Case cases[] = {
      {Errc::NotInitialized, std::nullopt},
      {Errc::NotReading, std::errc::timed_out},
      {Errc::TooManyFields, std::errc::argument_list_too_long},
      {Errc::EntryTooLarge, std::errc::message_size},
      {Errc::FileRefused, std::errc::permission_denied},
  };
  for (const Case& c : cases) {
    const std::error_code ec = c.e;
    SCOPED_TRACE(ec.message());
    EXPECT_EQ(&ec.category(), &category());
    EXPECT_EQ(ec, c.e);
    EXPECT_FALSE(ec.message().empty());
    EXPECT_NE(ec.message(), "unknown journal error");
    if (c.condition) {
      EXPECT_EQ(ec, *c.condition);
      EXPECT_EQ(ec.default_error_condition(), std::make_error_condition(*c.condition));
    } else {
      EXPECT_EQ(ec.default_error_condition().category(), category());
    }
  }
  EXPECT_EQ(std::error_code(Errc::NotInitialized).message(),
            "could not initialize socket to journald");
}

TEST(ShmFile, UnnamedPrivateAndCloseOnExec) {
  const std::string dir = makeTempDir();
  // A umask that would leave the owner unable to write: the file still ends up 0600.
  const mode_t oldMask = ::umask(0277);
  for (bool tryTmpfile : {true, false}) {
    std::error_code ec;
    const int fd = internal::openShmFile(dir, tryTmpfile, ec);
    ASSERT_GE(fd, 0) << ec.message();
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 0u) << "O_TMPFILE: " << tryTmpfile;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(dirEntries(dir).empty());
    EXPECT_FALSE(io::writeAll(fd, "abc"));
    ::close(fd);
  }
  ::umask(oldMask);
  removeTree(dir);
}

TEST(WriteIovecs, FinishesWhatAShortWritevLeft) {
  // A non-blocking pipe takes 64 KiB at a time, so writev stops short and the rest goes through
  // writeAll, which waits for the reader.
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
  std::string received;
  std::thread reader([&] {
    ::fcntl(p[0], F_SETFL, 0);
    char buf[8192];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0)
      received.append(buf, static_cast<std::size_t>(n));
  });
  const std::string a = bigText(100000);
  const std::string b = "b";
  const std::string c = bigText(300001);
  const struct iovec iov[] = {{const_cast<char*>(a.data()), a.size()},
                              {const_cast<char*>(b.data()), b.size()},
                              {nullptr, 0},
                              {const_cast<char*>(c.data()), c.size()}};
  const std::error_code ec = internal::writeIovecs(p[1], iov, 4, a.size() + b.size() + c.size());
  ::close(p[1]);
  reader.join();
  ::close(p[0]);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(received == a + b + c) << "received " << received.size() << " bytes";
}

// Whether thread `tid` of this process sleeps in one of the system calls `numbers` now. The kernel
// shows a thread's system call in /proc only while the thread sleeps in it ("running" otherwise,
// also while it is preempted), so this tells a send that waits from one that is merely slow.
bool asleepIn(pid_t tid, std::initializer_list<long> numbers) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  char text[64] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0 || text[0] < '0' || text[0] > '9') return false;
  const long nr = std::strtol(text, nullptr, 10);
  return std::find(numbers.begin(), numbers.end(), nr) != numbers.end();
}

// Runs `call` on this thread while a watcher thread looks at it. `steps` run on the watcher in
// turn, each once this thread is seen asleep in its system calls; returns how many ran. A watcher
// that comes too late (a loaded machine) runs fewer: callers never take that for a fault.
struct WatchStep {
  std::initializer_list<long> calls;
  std::function<void()> action;
};
// `rescue`, when given, runs on the watcher where `call` is still running 10 s after it began (a
// wait that lost its bound), so that the test fails instead of hanging.
int watchWhile(const std::vector<WatchStep>& steps, const std::function<void()>& call,
               const std::function<void()>& rescue = {}) {
  const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::atomic<bool> done{false};
  int ran = 0;
  std::thread watcher([&] {
    const auto waitFor = [&](const std::function<bool()>& ready) {
      while (!done.load() && !ready()) {
        if (rescue && std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      return !done.load();
    };
    for (const WatchStep& step : steps) {
      if (!waitFor([&] { return asleepIn(tid, step.calls); })) break;
      step.action();
      ++ran;
    }
    if (!rescue) return;
    while (!done.load() && std::chrono::steady_clock::now() <= giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!done.load()) rescue();
  });
  call();
  done = true;
  watcher.join();
  return ran;
}

const std::initializer_list<long> kSendmsg = {SYS_sendmsg};
const std::initializer_list<long> kPoll = {SYS_poll, SYS_ppoll};

// Fills the fake journald's queue with small entries until a send times out: the queue is full
// and the client stalled.
void fillQueue(Client& client) {
  int sent = 0;
  std::error_code ec;
  while (sent < 100000 && !(ec = client.send(6, "fill"))) ++sent;
  ASSERT_GT(sent, 0);
  ASSERT_EQ(ec, Errc::NotReading) << ec.message();
}

// After a send timed out on a full queue (`slotFree`: and someone freed a slot since): one entry
// gets through, and the client waits again. The queue is full afterwards.
void unstall(Client& client, const FakeJournald& rx, bool slotFree) {
  if (!slotFree) receive(rx);
  ASSERT_FALSE(client.send(6, "through"));
}

// A journald that is alive but does not read: its queue fills, and then the client waits a
// bounded time, drops the entry, and stops waiting until a datagram gets through again.
TEST_F(ClientTest, ReceiverThatDoesNotReadNeverHangsTheSender) {
  fillQueue(client_);
  EXPECT_EQ(std::error_code(Errc::NotReading).message(),
            "journald is not reading its socket: entry dropped");
  // Still stuck: the client no longer waits. The send never sleeps in sendmsg (a watcher that
  // saw it there would free a slot, and a waiting send would get through).
  std::error_code dropped;
  const int slept = watchWhile({{kSendmsg, [&] { receive(rx_); }}},
                               [&] { dropped = client_.send(6, "dropped"); });
  EXPECT_EQ(slept, 0) << "a send after a timeout waited for room";
  EXPECT_EQ(dropped, Errc::NotReading);

  // Once an entry gets through, the client waits again: with the queue full, a send sleeps in
  // sendmsg, and a slot freed meanwhile lets it through. (A watcher too late to free the slot
  // within kSendWait makes the round time out; another round then follows.)
  unstall(client_, rx_, slept == 1);
  bool waited = false;
  for (int round = 0; round < 20 && !waited; ++round) {
    std::error_code ec;
    const int ran =
        watchWhile({{kSendmsg, [&] { receive(rx_); }}}, [&] { ec = client_.send(6, "waited"); });
    waited = ran == 1 && !ec;
    if (ec) {
      ASSERT_EQ(ec, Errc::NotReading) << ec.message();
      unstall(client_, rx_, ran == 1);
    }
  }
  EXPECT_TRUE(waited) << "no send waited for the slot a reader freed";

  const int queued = rx_.drain();
  EXPECT_GE(queued, 2);
  EXPECT_FALSE(client_.send(6, "after the drain"));
  EXPECT_EQ(receive(rx_).payload, "PRIORITY=6\nMESSAGE=after the drain\n");
}

void ignoreSignal(int) {}

// A signal that arrives while a send waits for room cuts sendmsg short; the rest of the wait goes
// to poll on a short-lived socket of its own, bounded by kSendWait. A slot freed during that poll
// lets the entry through; without one the send gives up (Errc::NotReading) and later sends do not
// wait. Either way the extra socket is closed again.
TEST_F(ClientTest, SignalDuringTheWaitLeavesTheRestOfItToPoll) {
  struct sigaction action {};
  action.sa_handler = &ignoreSignal;  // no SA_RESTART: a socket with a timeout is never restarted
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  struct Restore {
    const struct sigaction& previous;
    ~Restore() { ::sigaction(SIGUSR1, &previous, nullptr); }
  } restore{previous};
  const pthread_t self = ::pthread_self();

  fillQueue(client_);
  unstall(client_, rx_, false);
  const std::size_t fdsBefore = openFds().size();
  for (const bool slotFreed : {true, false}) {
    SCOPED_TRACE(slotFreed ? "a slot freed during the poll" : "nobody reads");
    bool shown = false;
    for (int round = 0; round < 20 && !shown; ++round) {
      std::error_code ec;
      const auto start = std::chrono::steady_clock::now();
      const int ran = watchWhile(
          {{kSendmsg, [&] { ::pthread_kill(self, SIGUSR1); }},
           {kPoll,
            [&] {
              if (slotFreed) receive(rx_);
            }}},
          [&] { ec = client_.send(6, "signalled"); }, [&] { rx_.drain(); });
      // Not a speed check: a wait without its bound would hang here.
      ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      EXPECT_EQ(openFds().size(), fdsBefore) << "the waiting socket was left open";
      if (ec && ec != Errc::NotReading) FAIL() << ec.message();
      shown = ran == 2 && (slotFreed ? !ec : ec == Errc::NotReading);
      if (shown && !slotFreed) {
        // Stalled: the next send fails at once, without sleeping in sendmsg.
        std::error_code next;
        EXPECT_EQ(watchWhile({{kSendmsg, [] {}}}, [&] { next = client_.send(6, "next"); }), 0);
        EXPECT_EQ(next, Errc::NotReading);
      }
      if (ec) unstall(client_, rx_, slotFreed && ran == 2);
    }
    EXPECT_TRUE(shown) << "no round showed the rest of the wait in poll";
  }
}

// identify(): every later entry carries the name and the call site of its send; the default name
// is the program's short name; a client never identified sends the plain entry.
TEST_F(ClientTest, IdentifiedClientSendsItsNameAndTheCallSite) {
  ASSERT_FALSE(client_.send(6, "plain"));
  EXPECT_EQ(receive(rx_).payload, "PRIORITY=6\nMESSAGE=plain\n");
  EXPECT_EQ(client_.identifier(), "");

  ASSERT_FALSE(client_.identify());
  EXPECT_EQ(client_.identifier(), program_invocation_short_name);
  const base::SourceLocation site = base::SourceLocation::current();
  ASSERT_FALSE(client_.send(6, "identified", {{"k", "v"}}));
  const auto decoded = decode(receive(rx_).payload);
  ASSERT_EQ(decoded.entries.size(), 1u);
  const std::vector<Field> expected = {{"PRIORITY", "6", false},
                                       {"MESSAGE", "identified", false},
                                       {"K", "v", false},
                                       {"SYSLOG_IDENTIFIER", program_invocation_short_name, false},
                                       {"CODE_FILE", site.file_name(), false},
                                       {"CODE_LINE", std::to_string(site.line() + 1), false},
                                       {"CODE_FUNC", site.function_name(), false}};
  EXPECT_EQ(decoded.entries[0], expected);

  ASSERT_FALSE(client_.identify("other name"));
  ASSERT_FALSE(client_.send(6, "renamed"));
  const auto renamed = decode(receive(rx_).payload);
  ASSERT_EQ(renamed.entries.size(), 1u);
  ASSERT_EQ(renamed.entries[0].size(), 6u);
  EXPECT_EQ(renamed.entries[0][2].value, "other name");
}

// identify() refuses a name journalctl -t could hardly match or would print raw, saying why, and
// the client keeps the name it had: later entries carry that one.
TEST_F(ClientTest, IdentifyRefusesNamesWithControlsInvalidUtf8OrTooLong) {
  ASSERT_FALSE(client_.identify("kept"));
  struct Case {
    std::string name;
    std::error_code want;  // none: taken
  };
  const std::string longest(kMaxIdentifierLength, 'n');
  const Case cases[] = {
      {"line\nfeed", Errc::IdentifierControl},
      {"carriage\rreturn", Errc::IdentifierControl},
      {std::string("nul\0byte", 8), Errc::IdentifierControl},
      {"tab\tname", Errc::IdentifierControl},
      {"escape\x1b[31m", Errc::IdentifierControl},
      {"del\x7f", Errc::IdentifierControl},
      {"c1 \xc2\x85 next line", Errc::IdentifierControl},
      {"c1 \xc2\x9b csi", Errc::IdentifierControl},
      {"stray \x80 byte", Errc::IdentifierInvalidUtf8},
      {"cut \xc3", Errc::IdentifierInvalidUtf8},
      {"overlong \xc0\xaf", Errc::IdentifierInvalidUtf8},
      {"surrogate \xed\xa0\x80", Errc::IdentifierInvalidUtf8},
      {longest + "n", Errc::IdentifierTooLong},
      {std::string(10 * 1024, 'n'), Errc::IdentifierTooLong},
      {longest, {}},
      {"caf\xc3\xa9 panel", {}},  // UTF-8 letters and a space are a name
      {"kept", {}},
  };
  for (const Case& c : cases) {
    const std::error_code ec = client_.identify(c.name);
    EXPECT_EQ(ec, c.want) << c.name.substr(0, 40) << ": " << ec.message();
    if (c.want) {
      EXPECT_EQ(ec, std::errc::invalid_argument) << c.name.substr(0, 40);
      EXPECT_EQ(client_.identifier(), "kept") << c.name.substr(0, 40);
    } else {
      EXPECT_EQ(client_.identifier(), c.name) << c.name.substr(0, 40);
      ASSERT_FALSE(client_.identify("kept"));
    }
  }
  EXPECT_EQ(make_error_code(Errc::IdentifierControl).message(),
            "journal identifier holds a control character");
  EXPECT_EQ(make_error_code(Errc::IdentifierInvalidUtf8).message(),
            "journal identifier is not valid UTF-8");
  EXPECT_EQ(make_error_code(Errc::IdentifierTooLong).message(),
            "journal identifier is longer than 255 bytes");
  ASSERT_FALSE(client_.send(6, "after"));
  const auto decoded = decode(receive(rx_).payload);
  ASSERT_EQ(decoded.entries.size(), 1u);
  ASSERT_GE(decoded.entries[0].size(), 3u);
  EXPECT_EQ(decoded.entries[0][2].name, "SYSLOG_IDENTIFIER");
  EXPECT_EQ(decoded.entries[0][2].value, "kept");
  // The empty name is still the program's short name.
  ASSERT_FALSE(client_.identify(""));
  EXPECT_EQ(client_.identifier(), program_invocation_short_name);
}

// A send from one of several threads whose reader may fall behind on a loaded machine: an entry
// dropped because the queue stayed full for kSendWait is sent again, so that every entry arrives
// once. Any other error is returned.
std::error_code sendRetrying(Client& client, const std::string& message,
                             const OwnedFields& fields = {}) {
  std::error_code ec;
  for (int i = 0; i < 1000; ++i) {
    ec = client.send(6, message, fields);
    if (ec != Errc::NotReading) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return ec;
}

// identify() while other threads send: every entry carries one of the names whole, and once the
// last identify() has returned, entries carry the last name.
TEST_F(ClientTest, IdentifyWhileOthersSend) {
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  const std::vector<std::string> names = {"first", std::string(kMaxIdentifierLength, 'n'), "x",
                                          "third name"};
  std::atomic<bool> sendersDone{false};
  std::vector<std::string> payloads;
  std::thread reader([&] {
    for (;;) {
      if (rx_.pending(100)) {
        payloads.push_back(receive(rx_).payload);
      } else if (sendersDone) {
        break;
      }
    }
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) failures += static_cast<bool>(sendRetrying(client_, "m"));
    });
  }
  for (int round = 0; round < 50; ++round) {
    for (const std::string& name : names) ASSERT_FALSE(client_.identify(name));
  }
  for (auto& s : senders) s.join();
  ASSERT_FALSE(client_.send(6, "after"));
  sendersDone = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(payloads.size(), static_cast<std::size_t>(kThreads * kEach + 1));
  for (const std::string& p : payloads) {
    const auto decoded = decode(p);
    ASSERT_EQ(decoded.entries.size(), 1u);
    const std::string* id = testing::find(decoded.entries[0], "SYSLOG_IDENTIFIER");
    if (id == nullptr) continue;  // sent before the first identify()
    EXPECT_NE(std::find(names.begin(), names.end(), *id), names.end()) << *id;
  }
  const auto last = decode(payloads.back());
  ASSERT_EQ(last.entries.size(), 1u);
  ASSERT_NE(testing::find(last.entries[0], "SYSLOG_IDENTIFIER"), nullptr);
  EXPECT_EQ(*testing::find(last.entries[0], "SYSLOG_IDENTIFIER"), names.back());
}

// start() raced against sends on a client that was never started: however the threads meet,
// one socket is made, and no small entry goes by descriptor for want of the datagram limit. Some
// senders wait for started() and send at once, in the moment right after the socket appears;
// the others make the socket themselves if they come first.
TEST(Client, StartRacedAgainstSends) {
  FakeJournald rx;
  constexpr int kThreads = 6;
  for (int round = 0; round < 200; ++round) {
    Client client(rx.path(), rx.dir());
    std::atomic<int> ready{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready.load() < kThreads) {
        }
        if (t == 0) {
          failures += static_cast<bool>(client.start());
          return;
        }
        if (t % 2 == 1 || round % 2 == 0) {
          while (!client.started()) {
          }
        }
        failures += static_cast<bool>(client.send(6, "small"));
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 1; i < kThreads; ++i) {
      Datagram d = receive(rx);
      ASSERT_TRUE(d.fds.empty()) << "a small entry went by descriptor in round " << round;
      EXPECT_EQ(d.payload, "PRIORITY=6\nMESSAGE=small\n");
    }
  }
  EXPECT_FALSE(rx.pending(20));
}

TEST_F(ClientTest, ConcurrentSendersKeepEntriesWhole) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::atomic<int> failures{0};
  std::atomic<bool> sendersDone{false};
  std::vector<std::string> payloads;
  std::thread reader([&] {
    for (;;) {
      if (rx_.pending(100)) {
        payloads.push_back(receive(rx_).payload);
      } else if (sendersDone) {
        break;
      }
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string tag = std::to_string(t) + ":" + std::to_string(i);
        if (sendRetrying(client_, "entry " + tag, {{"tag", tag}, {"lines", tag + "\n" + tag}}))
          ++failures;
      }
    });
  }
  for (auto& s : senders) s.join();
  sendersDone = true;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<std::string> seen;
  for (const std::string& p : payloads) {
    const auto decoded = decode(p);
    ASSERT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.entries.size(), 1u);
    const auto& e = decoded.entries[0];
    ASSERT_EQ(e.size(), 4u);
    const std::string tag = e[2].value;
    EXPECT_EQ(e[1].value, "entry " + tag);
    EXPECT_EQ(e[3].value, tag + "\n" + tag);
    seen.push_back(tag);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace platform::journal
