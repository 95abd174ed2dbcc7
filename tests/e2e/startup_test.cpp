// The built executable, run as a user runs it: standard error on a pipe, on a pseudo-terminal,
// closed, on a broken pipe and on /dev/full; with and without a journal.
//
// The journal's presence is set by how CTest starts this binary: under scripts/with-journald
// (PANEL_E2E_JOURNAL=present), under scripts/without-journal (absent), or plainly (unknown: only
// what holds either way is checked). PANEL_E2E_CONTROL_PANEL, when set, names the executable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using platform::testing::runProcess;
using platform::testing::RunResult;
using platform::testing::splitLines;
using platform::testing::StderrMode;

// The executable under test: the one this build made, or the one PANEL_E2E_CONTROL_PANEL names
// (`make test` runs these tests against the release binary that way too).
std::string binaryUnderTest() {
  const char* path = std::getenv("PANEL_E2E_CONTROL_PANEL");
  return path != nullptr && *path != '\0' ? std::string(path) : std::string(CONTROL_PANEL_PATH);
}
const std::string kBinary = binaryUnderTest();
const std::string kToolVersion = PANEL_TOOLVERSION;
const std::string kEsc = "\x1b";
const std::string kWarning = "Journal not available but user requests we log to it. Ignoring";

using Journal = platform::testing::JournalSetting;
using platform::testing::journalSetting;

std::string gitHead() {
  const std::string cmd =
      "git -C '" + std::string(PANEL_SOURCE_DIR) + "' rev-parse HEAD 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::array<char, 128> buf{};
  std::string out;
  while (fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// "YYYY/MM/DD HH:MM:SS <text>": the text, with the stamp checked.
std::string stdText(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  return line.size() >= 20 ? line.substr(20) : line;
}

const std::regex kPlainInfo(
    R"re(^time="\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})" level=info msg="LINUX LOG\(\) INIT\(\)"$)re");
const std::regex kPlainWarning(
    R"re(^time="\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})" level=warning msg="Journal not available but user requests we log to it\. Ignoring"$)re");

std::string colouredInfo() {
  return kEsc + "[36mINFO" + kEsc + "[0m[0000] LINUX LOG() INIT()" + std::string(26, ' ') + " ";
}
std::string colouredWarning() {
  return kEsc + "[33mWARN" + kEsc + "[0m[0000] " + kWarning + " ";
}

// The report is always the last three lines.
void expectReport(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), 3u);
  const std::size_t n = lines.size();
  EXPECT_EQ(stdText(lines[n - 3]), "starting my Control Panel");
  EXPECT_EQ(stdText(lines[n - 2]), "TOOLVERSION = " + kToolVersion);
  const std::string head = gitHead();
  if (head.empty()) {
    EXPECT_THAT(stdText(lines[n - 1]), testing::StartsWith("GITCOMMIT = unknown"));
  } else {
    EXPECT_EQ(stdText(lines[n - 1]), "GITCOMMIT = " + head);
  }
}

// What a start-up writes on any standard error: the standard logger's first two lines, its
// report last, and between them the structured lines, led by the journal warning exactly when
// there is no journal (where the setting is unknown, either count is taken). Gives those
// structured lines, and whether the warning leads them.
void checkStartup(const RunResult& r, std::vector<std::string>& structured, bool& withWarning) {
  EXPECT_EQ(r.exitCode, 0);
  const auto lines = splitLines(r.stderrText);
  ASSERT_GE(lines.size(), 7u) << r.stderrText;
  EXPECT_EQ(stdText(lines[0]), "gui.init() has been run");
  EXPECT_EQ(stdText(lines[1]), "LINUX LOG() INIT()");
  expectReport(lines);
  const Journal j = journalSetting();
  withWarning = j == Journal::Absent || (j == Journal::Unknown && lines.size() == 8);
  ASSERT_EQ(lines.size(), withWarning ? 8u : 7u) << r.stderrText;
  structured.assign(lines.begin() + 2, lines.end() - 3);
}

TEST(Startup, OnAPipeTheWholeStandardErrorInOrder) {
  std::vector<std::string> structured;
  bool withWarning = false;
  checkStartup(runProcess({kBinary}, StderrMode::Pipe), structured, withWarning);
  if (HasFatalFailure()) return;
  std::vector<const std::regex*> want;
  if (withWarning) want.push_back(&kPlainWarning);
  want.push_back(&kPlainInfo);
  want.push_back(&kPlainInfo);
  ASSERT_EQ(structured.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(std::regex_match(structured[i], *want[i])) << structured[i];
  }
}

TEST(Startup, OnATerminalTheStructuredLinesAreColoured) {
  std::vector<std::string> structured;
  bool withWarning = false;
  checkStartup(runProcess({kBinary}, StderrMode::Pty), structured, withWarning);
  if (HasFatalFailure()) return;
  std::vector<std::string> want;
  if (withWarning) want.push_back(colouredWarning());
  want.push_back(colouredInfo());
  want.push_back(colouredInfo());
  EXPECT_EQ(structured, want);
}

// The stamps of both kinds a line written at `t` in the current local time zone may carry:
// "YYYY/MM/DD HH:MM:SS" and time="YYYY-MM-DDTHH:MM:SS<Z or +hh:mm>".
std::pair<std::string, std::string> localStamps(std::time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  char std[32], rfc[40], offset[40] = "Z";
  std::strftime(std, sizeof std, "%Y/%m/%d %H:%M:%S", &tm);
  if (tm.tm_gmtoff != 0) {
    const long off = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
    std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", tm.tm_gmtoff < 0 ? '-' : '+', off / 3600,
                  off / 60 % 60);
  }
  std::strftime(rfc, sizeof rfc, "time=\"%Y-%m-%dT%H:%M:%S", &tm);
  return {std, std::string(rfc) + offset + "\""};
}

TEST(Startup, StampsAreInTheLocalTimeZone) {
  // A half-hour offset east, a zero offset (written "Z") and a half-hour offset west.
  for (const char* zone : {"Asia/Kolkata", "UTC", "America/St_Johns"}) {
    const std::time_t before = std::time(nullptr);
    const RunResult r = runProcess({kBinary}, StderrMode::Pipe, {std::string("TZ=") + zone});
    // The program stamps with clock_gettime(CLOCK_REALTIME); time() reads a coarser clock that
    // can still show the last second just after the program's lines showed the next one.
    timespec finished{};
    clock_gettime(CLOCK_REALTIME, &finished);
    const std::time_t after = finished.tv_sec;
    EXPECT_EQ(r.exitCode, 0) << zone;
    const auto lines = splitLines(r.stderrText);
    ASSERT_GE(lines.size(), 7u) << zone;
    // Every stamp, of either kind, is the local time there of a second the run took.
    std::vector<std::string> stdStamps, rfcStamps;
    {
      const platform::testing::ScopedTimeZone tz(zone);
      for (std::time_t t = before; t <= after; ++t) {
        auto [a, b] = localStamps(t);
        stdStamps.push_back(a);
        rfcStamps.push_back(b);
      }
    }
    for (const auto& line : lines) {
      if (line.rfind("time=", 0) == 0) {
        const std::size_t end = line.find('"', 6);
        ASSERT_NE(end, std::string::npos) << line;
        EXPECT_THAT(rfcStamps, testing::Contains(line.substr(0, end + 1))) << zone << ": " << line;
      } else {
        EXPECT_THAT(stdStamps, testing::Contains(line.substr(0, 19))) << zone << ": " << line;
      }
    }
  }
}

TEST(Startup, SurvivesAClosedBrokenOrFullStandardError) {
  for (const StderrMode mode : {StderrMode::Closed, StderrMode::BrokenPipe, StderrMode::DevFull}) {
    const RunResult r = runProcess({kBinary}, mode);
    EXPECT_EQ(r.exitCode, 0) << static_cast<int>(mode);
    EXPECT_EQ(r.termSignal, 0) << static_cast<int>(mode);
  }
}

}  // namespace
