/*
 * Checks the mapping from text to level and from level to syslog priority. The accepted names are
 * generated from levelName(), so a renamed level is covered without editing the test, while the
 * rejected texts are listed by hand. The environment test sets a real process variable through a
 * scoped helper, so it must not run beside threads that read the environment.
 */
#include <gtest/gtest.h>
#include <panel-platform/structlog/structlog.h>
#include <stdlib.h>

#include <cctype>
#include <string>
#include <system_error>

namespace platform::structlog {
namespace {

std::string upper(std::string s) {
  // toupper() needs a value that fits unsigned char (or EOF), hence the cast: a plain char may be
  // negative.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string capitalised(std::string s) {
  // Needs a non-empty text, which every level name is.
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Every name levelName writes, read back in lower, upper, capitalised and mixed case.
TEST(ParseLevel, ReadsEveryNameLevelNameWritesInAnyCase) {
  for (std::size_t i = 0; i < kLevelCount; ++i) {
    const auto level = static_cast<Level>(i);
    const std::string name(levelName(level));
    std::string mixed = name;
    // Raises every second letter, starting with the first: warning becomes WaRnInG.
    for (std::size_t j = 0; j < mixed.size(); j += 2) {
      mixed[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[j])));
    }
    for (const std::string& text : {name, upper(name), capitalised(name), mixed}) {
      const ParsedLevel parsed = parseLevel(text);
      ASSERT_TRUE(parsed) << text;
      EXPECT_EQ(*parsed, level) << text;
      EXPECT_FALSE(parsed.error()) << text;
    }
  }
  for (const char* warn : {"warn", "WARN", "Warn"}) {
    const ParsedLevel parsed = parseLevel(warn);
    ASSERT_TRUE(parsed) << warn;
    EXPECT_EQ(*parsed, Level::Warning);
  }
}

// Nothing else is a level, "off" and what levelName writes for no level included: the caller
// gets an error to report, never a level that logs nothing.
TEST(ParseLevel, AnythingElseIsAnErrorTheCallerSees) {
  for (const char* text :
       {"", "off", "OFF", "none", "bogus", "unknown", " info", "info ", "info\n", "in fo", "infos",
        "inf", "warnin", "warnings", "err", "4", "-1", "\xc4\xb0nfo", "debug=1"}) {
    const ParsedLevel parsed = parseLevel(text);
    EXPECT_FALSE(parsed) << '"' << text << '"';
    EXPECT_EQ(parsed.error(), Errc::UnknownLevel) << text;
    // Matches through the error category's equivalence with the portable condition, not by being
    // the same code.
    EXPECT_EQ(parsed.error(), std::errc::invalid_argument) << text;
    EXPECT_EQ(parsed.error().message(), "unknown log level");
  }
  // A name with a NUL inside is not cut at the NUL.
  EXPECT_FALSE(parseLevel(std::string_view("info\0x", 6)));
}

// Sets the variable, or unsets it for null, and unsets it again at the end of the scope without
// restoring an earlier value. It keeps only the name's pointer, so the name must outlive it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(LevelFromEnvironment, ReadsTheVariableAndReportsANameThatIsNoLevel) {
  constexpr const char* kVar = "PANEL_TEST_LOG_LEVEL";
  struct Case {
    const char* value;  // null: not set
    Level otherwise;
    bool ok;
    Level want;
  };
  for (const Case c :
       {Case{nullptr, Level::Info, true, Level::Info},
        Case{nullptr, Level::Warning, true, Level::Warning},
        Case{"", Level::Error, true, Level::Error}, Case{"debug", Level::Info, true, Level::Debug},
        Case{"WARN", Level::Info, true, Level::Warning},
        Case{"verbose", Level::Info, false, Level::Info}}) {
    // Lives for one iteration, so no case sees the value of the one before.
    ScopedVariable var(kVar, c.value);
    const ParsedLevel parsed = levelFromEnvironment(kVar, c.otherwise);
    EXPECT_EQ(static_cast<bool>(parsed), c.ok) << (c.value ? c.value : "(unset)");
    if (c.ok) {
      EXPECT_EQ(*parsed, c.want) << (c.value ? c.value : "(unset)");
    } else {
      EXPECT_EQ(parsed.error(), Errc::UnknownLevel);
    }
  }
}

TEST(SyslogPriority, ByLevelAsTheJournalFilesThem) {
  // Indexed by the level's number, Panic first; Debug and Trace share 7.
  const int want[kLevelCount] = {0, 2, 3, 4, 6, 7, 7};
  for (std::size_t i = 0; i < kLevelCount; ++i) {
    EXPECT_EQ(syslogPriority(static_cast<Level>(i)), want[i]) << levelName(static_cast<Level>(i));
  }
}

}  // namespace
}  // namespace platform::structlog
