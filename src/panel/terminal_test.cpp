#include "panel/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "panel/panel_testing.h"

namespace panel::terminal {
namespace {

using testing::LogRecorder;
using testing::readFile;
using testing::runLoopUntil;
using testing::TempDir;
using testing::writeRecorder;

// A PATH of stand-in terminals: each records its working directory and arguments.
class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = testing::testHome();
    setenv("PATH", bin_.path().c_str(), 1);
    unsetenv("TERMINAL");
    LogRecorder::installed().clear();
  }

  // A stand-in named `name` in PATH that records into the file returned.
  std::string add(const std::string& name, int status = 0) {
    const std::string record = records_.file(name);
    writeRecorder(bin_.file(name), record, status);
    return record;
  }

  // Opens the terminal and waits for it to end; the record's lines (empty: it never ran).
  std::vector<std::string> openAndWait(const std::vector<std::string>& command,
                                       const std::string& record, Exit* exit = nullptr) {
    bool ended = false;
    Outcome<Started> t = openTerminal(command, [&](const Exit& e) {
      ended = true;
      if (exit != nullptr) *exit = e;
    });
    if (!t) {
      error_ = t.error();
      return {};
    }
    started_ = t->terminal;
    EXPECT_TRUE(runLoopUntil([&] { return ended; }));
    return platform::testing::splitLines(readFile(record));
  }

  std::string home_;
  TempDir bin_;
  TempDir records_;
  std::string error_;
  Terminal started_;
};

// Each terminal's own way to run a command, as one argument per word, in the home directory;
// without a command, the terminal alone.
TEST_F(StandIns, EachConventionGetsTheCommandAsSeparateArguments) {
  const std::pair<const char*, const char*> conventions[] = {
      {"xterm", "-e"},         {"x-terminal-emulator", "-e"},
      {"konsole", "-e"},       {"alacritty", "-e"},
      {"kitty", "-e"},         {"gnome-terminal", "--"},
      {"mate-terminal", "-x"}, {"xfce4-terminal", "-x"},
  };
  const std::vector<std::string> command = {"ssh", "--", "ann@host", "a b", "$(touch x)", "'q'"};
  for (const auto& [name, option] : conventions) {
    SCOPED_TRACE(name);
    TempDir bin;
    setenv("PATH", bin.path().c_str(), 1);
    const std::string record = records_.file(name);
    writeRecorder(bin.file(name), record);

    std::vector<std::string> want = {home_, option};
    want.insert(want.end(), command.begin(), command.end());
    EXPECT_EQ(openAndWait(command, record), want);
    EXPECT_EQ(started_.path, bin.file(name));
    EXPECT_EQ(openAndWait({}, record), std::vector<std::string>{home_});
  }
  EXPECT_EQ(access(testing::testHome().c_str(), F_OK), 0);
  EXPECT_EQ(access((home_ + "/x").c_str(), F_OK), -1);  // nothing ran the words as a shell would
}

// tilix takes a command only as one string it splits itself: it is opened, but never asked to
// run a command. Nothing is started for the refusal, which is logged once.
TEST_F(StandIns, ATerminalWithoutASafeConventionRunsNoCommand) {
  const std::string record = add("tilix");
  EXPECT_EQ(openAndWait({}, record), std::vector<std::string>{home_});
  ASSERT_EQ(unlink(record.c_str()), 0);
  LogRecorder::installed().clear();
  EXPECT_TRUE(openAndWait({"ssh", "host"}, record).empty());
  EXPECT_NE(error_.find("Not known how tilix runs a command"), std::string::npos) << error_;
  EXPECT_EQ(access(record.c_str(), F_OK), -1);
  EXPECT_EQ(LogRecorder::installed().count("cannot open a terminal"), 1u);
  EXPECT_EQ(LogRecorder::installed().count("opened a terminal"), 0u);
}

// The order of the search: $TERMINAL (whole, even with a space in its path), then
// x-terminal-emulator, then the list in its order. A $TERMINAL that names nothing runnable is
// passed over with a warning: "xterm -fa Mono" is not split into xterm and options.
TEST_F(StandIns, TerminalComesFirstThenXTerminalEmulatorThenTheList) {
  add("xterm");
  add("konsole");
  add("kitty");
  Outcome<Terminal> t = findTerminal();
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->name, "konsole");  // before kitty and xterm in the list
  EXPECT_FALSE(t->fromEnvironment);

  add("x-terminal-emulator");
  t = findTerminal();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "x-terminal-emulator");

  setenv("TERMINAL", "xterm", 1);
  t = findTerminal();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, bin_.file("xterm"));
  EXPECT_TRUE(t->fromEnvironment);
  EXPECT_EQ(t->convention, Convention::DashE);

  // A path, with a space in it, to a terminal the list does not know: opened plainly, asked to
  // run nothing.
  TempDir other;
  const std::string spaced = other.file("my term");
  const std::string record = records_.file("my-term");
  writeRecorder(spaced, record);
  setenv("TERMINAL", spaced.c_str(), 1);
  EXPECT_EQ(openAndWait({}, record), std::vector<std::string>{home_});
  EXPECT_EQ(started_.path, spaced);
  EXPECT_EQ(started_.convention, Convention::None);
  EXPECT_TRUE(openAndWait({"ssh", "host"}, record).empty());
  EXPECT_EQ(platform::testing::splitLines(readFile(record)).size(), 1u);  // the earlier record
  EXPECT_NE(error_.find("Not known how my term runs a command"), std::string::npos) << error_;

  LogRecorder::installed().clear();
  setenv("TERMINAL", "xterm -fa Mono", 1);
  t = findTerminal();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "x-terminal-emulator");
  const std::vector<testing::LoggedEntry> passed = LogRecorder::installed().withMessage(
      "TERMINAL names no program that can be run; looking further");
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0].field("terminal"), "xterm -fa Mono");
}

// No terminal anywhere: the reason in words, logged once, nothing started.
TEST_F(StandIns, NoTerminalFoundIsSaidInWords) {
  setenv("TERMINAL", "no-such-terminal", 1);
  const Outcome<Started> t = openTerminal({"ssh", "host"});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().rfind("No terminal emulator found: set TERMINAL to one, or install one of "
                            "x-terminal-emulator, gnome-terminal,",
                            0),
            0u)
      << t.error();
  const std::vector<testing::LoggedEntry> failed =
      LogRecorder::installed().withMessage("cannot open a terminal");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), t.error());
  EXPECT_EQ(LogRecorder::installed().count("opened a terminal"), 0u);
}

// The child is reaped and its end logged once, with its status, whether or not the caller still
// holds the exit callback; a dropped callback never runs.
TEST_F(StandIns, TheExitIsLoggedAndTheCallbackRunsOnlyWhileHeld) {
  const std::string record = add("xterm", 3);
  Exit exit;
  ASSERT_EQ(openAndWait({"true"}, record, &exit).size(), 3u);
  EXPECT_EQ(exit.code, 3);
  EXPECT_EQ(exit.text, "exited with status 3");
  std::vector<testing::LoggedEntry> exits = LogRecorder::installed().withMessage("terminal exited");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].field("status"), "exited with status 3");
  EXPECT_EQ(LogRecorder::installed().count("opened a terminal"), 1u);

  LogRecorder::installed().clear();
  bool ran = false;
  {
    Outcome<Started> t = openTerminal({}, [&](const Exit&) { ran = true; });
    ASSERT_TRUE(t) << t.error();
  }  // the handle goes here, before the child ends
  ASSERT_TRUE(runLoopUntil([] { return LogRecorder::installed().count("terminal exited") == 1; }));
  testing::runLoopFor(50);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace panel::terminal
