// Fields as views and as owned copies: a braced list in the call with its temporaries, fields
// built in one function and logged in another after their sources are gone (run under
// AddressSanitizer too, where a view left behind is a use after free), copies, growth, a failed
// add.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <panel-platform/structlog/structlog.h>
#include <panel-platform/structlog/structlog_testing.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "test_support.h"

namespace platform::structlog {
namespace {

// A value fmt formats that is too large to be held: a Value refers to it.
struct Position {
  double x, y, z;
};
// A value whose text cannot be made.
struct Unprintable {
  int tag;
};

}  // namespace
}  // namespace platform::structlog

template <>
struct fmt::formatter<platform::structlog::Position> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::Position& p, Context& ctx) const {
    return fmt::format_to(ctx.out(), "({},{},{})", p.x, p.y, p.z);
  }
};
template <>
struct fmt::formatter<platform::structlog::Unprintable> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const platform::structlog::Unprintable&, Context& ctx) const -> decltype(ctx.out()) {
    throw std::runtime_error("no text");
  }
};

namespace platform::structlog {
namespace {

using testing::MemoryOutput;

static_assert(std::random_access_iterator<Fields::Iterator>);
static_assert(std::ranges::contiguous_range<const OwnedFields&>);
// A kept field or value refuses a temporary it would only view (the compile-fail test shows the
// forms); one it holds by value, or a view of the caller's, it takes.
static_assert(!std::is_constructible_v<Value, std::string>);
static_assert(!std::is_constructible_v<Value, const std::string&&>);
static_assert(!std::is_constructible_v<Value, Position>);
static_assert(!std::is_constructible_v<Field, std::string, int>);
static_assert(std::is_constructible_v<Value, std::string&>);
static_assert(std::is_constructible_v<Value, const std::string&>);
static_assert(std::is_constructible_v<Value, std::string_view>);
static_assert(std::is_constructible_v<Value, int>);
static_assert(std::is_constructible_v<Value, std::chrono::milliseconds>);
static_assert(std::is_constructible_v<Value, std::error_code>);
static_assert(std::is_constructible_v<Field, const char*, std::string_view>);
// The braced list of a call takes temporaries, and cannot be copied out of the list.
static_assert(std::is_constructible_v<CallField, const char*, std::string>);
static_assert(std::is_constructible_v<CallField, std::string, Position>);
static_assert(!std::is_copy_constructible_v<CallField>);

std::string longText(std::string_view what) {
  return std::string(what) + " longer than any small-string buffer";
}

// A logger whose lines are kept: text lines without the time, and JSON lines without the time.
struct Lines {
  std::shared_ptr<MemoryOutput> textOut = std::make_shared<MemoryOutput>();
  std::shared_ptr<MemoryOutput> jsonOut = std::make_shared<MemoryOutput>();
  Logger text{
      Settings{.output = textOut,
               .formatter = textFormatter({.disableTimestamp = true, .disableSorting = true})}};
  Logger json{Settings{.output = jsonOut, .formatter = jsonFormatter({.disableTimestamp = true})}};

  void log(Fields fields) {
    text.log(Level::Info, "m", fields);
    json.log(Level::Info, "m", fields);
  }
  std::string lastText() const { return textOut->lines().back(); }
  std::string lastJson() const { return jsonOut->lines().back(); }
};

// Built here, from texts and values that end with this function.
OwnedFields request() {
  std::string user = longText("user");
  const std::string path = longText("/path");
  const Position at{1.5, -2, 3};
  const std::string_view viewed = path;  // a view: its text is copied too
  OwnedFields fields = {{"user", user}, {"temporary", longText("temp")}, {"at", at}};
  fields.add("path", viewed)
      .add("port", 8080)
      .add("ratio", 3.5)
      .add("ok", true)
      .add("error", std::make_error_code(std::errc::connection_refused))
      .add("elapsed", std::chrono::milliseconds(1500))
      .add("formatted", Position{0, 0, 1})
      .add(longText("a long name"), 1);
  user.assign(user.size(), 'X');  // the source changed after the add: the copy keeps the old
  return fields;
}

TEST(OwnedFields, OutliveTheirSourcesAndKeepTheirTypes) {
  const OwnedFields fields = request();
  Lines lines;
  lines.log(fields);
  const std::string refused = std::make_error_code(std::errc::connection_refused).message();
  EXPECT_EQ(lines.lastText(),
            "level=info msg=m user=\"user longer than any small-string buffer\" "
            "temporary=\"temp longer than any small-string buffer\" at=\"(1.5,-2,3)\" "
            "path=\"/path longer than any small-string buffer\" port=8080 ratio=3.5 ok=true "
            "error=\"" +
                refused +
                "\" elapsed=1500ms formatted=\"(0,0,1)\" "
                "\"a long name longer than any small-string buffer\"=1\n");
  // Numbers and bools stay numbers and bools; formatted values are kept as their text.
  EXPECT_EQ(lines.lastJson(),
            "{\"level\":\"info\",\"msg\":\"m\",\"user\":\"user longer than any small-string "
            "buffer\",\"temporary\":\"temp longer than any small-string buffer\","
            "\"at\":\"(1.5,-2,3)\",\"path\":\"/path longer than any small-string buffer\","
            "\"port\":8080,\"ratio\":3.5,\"ok\":true,\"error\":\"" +
                refused +
                "\",\"elapsed\":\"1500ms\",\"formatted\":\"(0,0,1)\","
                "\"a long name longer than any small-string buffer\":1}\n");
  EXPECT_EQ(fields[0].value.kind(), Value::Kind::Text);
  EXPECT_EQ(fields[4].value.kind(), Value::Kind::Int);
  EXPECT_EQ(fields[7].value.kind(), Value::Kind::ErrorCode);
  EXPECT_EQ(fields[9].value.kind(), Value::Kind::Text);  // formatted, kept as text
}

// A braced list in the call holds temporaries until the call returns, and the line has them.
TEST(Fields, ABracedListInTheCallTakesTemporaries) {
  Lines lines;
  lines.text.info({{"user", longText("user")}, {longText("name"), Position{1, 2, 3}}}, "m");
  EXPECT_EQ(lines.lastText(),
            "level=info msg=m user=\"user longer than any small-string buffer\" "
            "\"name longer than any small-string buffer\"=\"(1,2,3)\"\n");
  lines.text.log(Level::Warning, "m", {{"user", longText("user")}});
  EXPECT_EQ(lines.lastText(),
            "level=warning msg=m user=\"user longer than any small-string buffer\"\n");
}

// A list, a vector, an array and owned fields are read alike, in order, by index or iterator.
TEST(Fields, EveryFormReadsTheSameFields) {
  const std::string b = longText("b");
  const std::vector<Field> vector = {{"a", 1}, {"b", b}, {"c", 2.5}};
  const std::array<Field, 3> array = {{{"a", 1}, {"b", b}, {"c", 2.5}}};
  const OwnedFields owned = {{"a", 1}, {"b", b}, {"c", 2.5}};
  const auto check = [&](Fields fields, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(fields.size(), 3u);
    std::vector<std::string> seen;
    for (const Field& f : fields) seen.push_back(std::string(f.name) + "=" + f.value.text());
    EXPECT_THAT(seen, ::testing::ElementsAre("a=1", "b=" + b, "c=2.5"));
    EXPECT_EQ(fields[2].name, "c");
    EXPECT_EQ(fields.end() - fields.begin(), 3);
    EXPECT_EQ((fields.begin() + 2)->name, "c");
    EXPECT_EQ(fields.begin()[1].value.asText(), b);
    EXPECT_EQ(std::prev(fields.end())->name, "c");
    EXPECT_TRUE(fields.begin() < fields.end());
    const auto found =
        std::find_if(fields.begin(), fields.end(), [](const Field& f) { return f.name == "b"; });
    EXPECT_EQ(found - fields.begin(), 1);
    EXPECT_EQ(std::ranges::distance(fields), 3);
  };
  check({{"a", 1}, {"b", b}, {"c", 2.5}}, "braced list");
  check(vector, "vector");
  check(array, "array");
  check(owned, "owned");
  check(Fields(Fields(vector)), "a copy of a view");
  EXPECT_TRUE(Fields().empty());
  EXPECT_EQ(Fields().begin(), Fields().end());
}

TEST(OwnedFields, CopiesOwnTheirTextsAndMovesKeepThem) {
  auto original = std::make_unique<OwnedFields>(request());
  const std::string want = [&] {
    Lines lines;
    lines.log(*original);
    return lines.lastText();
  }();
  OwnedFields copy(*original);
  OwnedFields assigned = {{"old", longText("replaced")}};
  assigned = *original;
  OwnedFields& self = assigned;
  assigned = self;
  const Field* before = original->data();
  OwnedFields moved(std::move(*original));
  EXPECT_EQ(moved.data(), before) << "a move copies nothing";
  EXPECT_TRUE(original->empty());  // NOLINT(bugprone-use-after-move): what a move leaves
  original.reset();                // every text of the original is gone
  OwnedFields moveAssigned;
  moveAssigned = std::move(moved);
  for (const OwnedFields* f : {&copy, &assigned, &moveAssigned}) {
    Lines lines;
    lines.log(*f);
    EXPECT_EQ(lines.lastText(), want);
  }
}

// Enough fields and text that both stores move many times; every view follows them. A field
// added from the fields' own (itself, all of them) is copied before they move.
TEST(OwnedFields, GrowingKeepsEveryField) {
  OwnedFields fields;
  std::vector<std::string> want;
  for (int i = 0; i < 500; ++i) {
    const std::string name = "field" + std::to_string(i);
    if (i % 2 == 0) {
      fields.add(name, longText(std::to_string(i)));
      want.push_back(name + "=" + longText(std::to_string(i)));
    } else {
      fields.add(name, i);
      want.push_back(name + "=" + std::to_string(i));
    }
    if (i % 100 == 99) {
      fields.add(fields[0]);  // a view of its own first field
      want.push_back(want[0]);
    }
  }
  fields.add(Fields(fields));  // all of its own again
  const std::vector<std::string> once = want;
  want.insert(want.end(), once.begin(), once.end());
  ASSERT_EQ(fields.size(), want.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(std::string(fields[i].name) + "=" + fields[i].value.text(), want[i]) << i;
  }
  fields.clear();
  EXPECT_TRUE(fields.empty());
  fields.add("after", "clear");
  EXPECT_EQ(fields[0].value.asText(), "clear");
}

// A value whose formatter throws: the add throws, and the fields are as they were, one at a time
// or a list at once.
TEST(OwnedFields, AFailedAddChangesNothing) {
  OwnedFields fields = {{"kept", longText("kept")}};
  EXPECT_THROW(fields.add("bad", Unprintable{1}), std::runtime_error);
  const Unprintable bad{2};
  EXPECT_THROW(fields.add(Fields({{"first", longText("first")}, {"bad", bad}, {"last", 3}})),
               std::runtime_error);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "kept");
  EXPECT_EQ(fields[0].value.asText(), longText("kept"));
  fields.add("next", 4);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1].value.asInt(), 4);
  EXPECT_THROW(OwnedFields({{"bad", bad}}), std::runtime_error);
}

// A hook keeps an entry's fields past the call with a copy of its own.
TEST(OwnedFields, AHookKeepsAnEntrysFields) {
  struct Keeping final : Hook {
    std::vector<OwnedFields> kept;
    std::vector<Level> levels() const override { return {Level::Info}; }
    std::error_code fire(const Entry& entry) noexcept override {
      try {
        kept.emplace_back(entry.fields);
      } catch (...) {
        return std::make_error_code(std::errc::not_enough_memory);
      }
      return {};
    }
  };
  const auto hook = std::make_shared<Keeping>();
  Logger log(Settings{.output = discardOutput()});
  log.addHook(hook);
  log.info({{"user", longText("user")}, {"n", 1}}, "m");
  ASSERT_EQ(hook->kept.size(), 1u);
  ASSERT_EQ(hook->kept[0].size(), 2u);
  EXPECT_EQ(hook->kept[0][0].value.asText(), longText("user"));
  EXPECT_EQ(hook->kept[0][1].value.asInt(), 1);
}

}  // namespace
}  // namespace platform::structlog
