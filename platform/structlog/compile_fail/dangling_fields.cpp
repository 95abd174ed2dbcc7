// Fields made from temporaries, one form per CASE: 0 (every form that is safe, the temporaries of
// a logging call's own braced list among them) compiles; every other case keeps a view of a
// temporary beyond its statement and must not compile, for the reason its line gives.
#include <panel-platform/structlog/structlog.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace sl = platform::structlog;

std::string userName();

// A value that fmt formats, too large to be held by value: referenced.
struct Position {
  double x, y, z;
};
template <>
struct fmt::formatter<Position> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const Position& p, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{},{},{}", p.x, p.y, p.z);
  }
};

// CASE 1 fails: a temporary would dangle here
// CASE 2 fails: a temporary would dangle here
// CASE 3 fails: a temporary would dangle here
// CASE 4 fails: a temporary would dangle here
// CASE 5 fails: a temporary would dangle here
// CASE 6 fails: a temporary name would dangle here
// CASE 7 fails: a temporary would dangle here
// CASE 8 fails: a call's field is read where the list has it, never kept
// CASE 9 fails: a temporary would dangle here|std::basic_string<char>' to
// 'platform::structlog::Value' invokes a deleted function
sl::OwnedFields calls(sl::Logger& log) {
#if CASE == 0
  // Temporaries in the call's own braced list, every way a call takes fields.
  log.info({{"user", userName()}}, "x");
  log.info({{"user", userName()}, {"at", Position{1, 2, 3}}}, "{} of {}", 1, 2);
  log.log(sl::Level::Info, "x", {{"user", userName()}});
  log.log(sl::Level::Warning, "x", {{userName(), 1}});
  log.trace({{"user", userName()}}, "x");
  log.debug({{"user", userName()}}, "x");
  log.warning({{"user", userName()}}, "x");
  log.error({{"user", userName()}}, "x");
  // Without fields, and with an empty list.
  log.info("x");
  log.info({}, "x");
  log.log(sl::Level::Info, "x");
  log.log(sl::Level::Info, "x", {});
  log.Println("a", 1, userName());
  // Kept fields of values that outlive them, and values held by value.
  const std::string name = userName();
  const Position at{1, 2, 3};
  std::vector<sl::Field> kept = {{"user", name}, {"at", at}, {"n", 1}, {"ok", true}};
  kept.push_back({"view", std::string_view(name)});
  kept.push_back({"ratio", 0.5});
  kept.emplace_back("user", name);
  std::array<sl::Field, 1> array = {{{"literal", "text"}}};
  const sl::Field one{"n", 42};
  const sl::Value value = name;
  (void)one;
  (void)value;
  log.info(kept, "x");
  log.log(sl::Level::Info, "x", array);
  // Owned fields take temporaries: they copy them.
  sl::OwnedFields owned = {{"user", userName()}, {"at", Position{4, 5, 6}}};
  owned.add("again", userName()).add("n", 7);
  log.info(owned, "x");
  log.log(sl::Level::Info, "x", owned);
  return owned;
#elif CASE == 1
  std::vector<sl::Field> kept = {{"user", userName()}};  // the string dies here
  log.info(kept, "x");
#elif CASE == 2
  const sl::Field kept{"user", userName()};
  log.info({{kept.name, kept.value}}, "x");
#elif CASE == 3
  const sl::Value kept = userName();
  log.info({{"user", kept}}, "x");
#elif CASE == 4
  std::vector<sl::Field> kept;
  kept.push_back({"user", userName()});
  log.info(kept, "x");
#elif CASE == 5
  std::vector<sl::Field> kept = {{"at", Position{1, 2, 3}}};  // referenced, not held
  log.info(kept, "x");
#elif CASE == 6
  std::vector<sl::Field> kept = {{userName(), 1}};  // the name dies here
  log.info(kept, "x");
#elif CASE == 7
  std::array<sl::Field, 1> kept = {{{"user", userName()}}};
  log.info(kept, "x");
#elif CASE == 8
  std::vector<sl::CallField> kept = {{"user", userName()}};
  (void)kept;
#elif CASE == 9
  std::vector<sl::Field> kept;
  kept.emplace_back("user", userName());
  log.info(kept, "x");
#endif
  return {};
}
