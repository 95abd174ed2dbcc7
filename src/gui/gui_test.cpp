#include "gui/gui.h"

#include <gtest/gtest.h>
#include <panel-platform/io/stream.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gui/debug-window.h"
#include "test_support.h"

namespace panel::gui {
namespace {

using platform::testing::FdCapture;
using platform::testing::splitLines;

// Every way Config, Data and the name tables differ from their state before (`started` false) or
// after the start-up step, as readable names; empty when they match.
std::vector<std::string> stateDifferences(bool started) {
  std::vector<std::string> diff;
  auto expect = [&diff](bool ok, const char* what) {
    if (!ok) diff.emplace_back(what);
  };
  expect(Config.Title.empty(), "Config.Title not empty");
  expect(Config.Width == 0, "Config.Width not 0");
  expect(Config.Height == 0, "Config.Height not 0");
  expect(!Config.Exit, "Config.Exit present");
  expect(!Config.Debug, "Config.Debug set");
  expect(!Config.DebugNode, "Config.DebugNode set");
  expect(!Config.DebugTabs, "Config.DebugTabs set");
  expect(!Config.DebugTable, "Config.DebugTable set");
  expect(!Config.DebugWindow, "Config.DebugWindow set");
  expect(Config.depth == 0, "Config.depth not 0");
  expect(Config.counter == 0, "Config.counter not 0");
  expect(Config.prefix == (started ? "qiv" : ""),
         started ? "Config.prefix not qiv" : "Config.prefix not empty");
  expect(!Data.MouseClick, "Data.MouseClick present");
  expect(Data.AllEntries.empty(), "Data.AllEntries not empty");
  expect(Data.NodeMap.has_value() == started,
         started ? "Data.NodeMap absent" : "Data.NodeMap present");
  expect(!Data.NodeMap || Data.NodeMap->empty(), "Data.NodeMap not empty");
  expect(Data.NodeArray.empty(), "Data.NodeArray not empty");
  expect(Data.NodeSlice.empty(), "Data.NodeSlice not empty");
  for (const NameTable* table : {&names, &nodeNames}) {
    for (const std::string& name : *table) {
      if (!name.empty()) {
        diff.emplace_back(table == &names ? "names holds a text" : "nodeNames holds a text");
        break;
      }
    }
  }
  return diff;
}

// The state is process-wide and the step runs once per process, so the state before it is read in
// a freshly started copy of this test program (the "threadsafe" style re-executes it).
TEST(GuiStateDeathTest, ZeroStateBeforeTheStartUpStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string report;
        for (const std::string& d : stateDifferences(false)) report += d + "\n";
        // The exit code carries the verdict; the report only explains a failure.
        (void)platform::io::standardError().write(report);
        std::_Exit(report.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Nodes live for the whole process and the registry keeps them reachable until it is gone, so a
// leak checker (the asan build's, which runs when the process exits) reports nothing.
TEST(GuiStateDeathTest, NodesInTheRegistryAreNoLeaksAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        init();
        // Built on another thread, so that no stale copy of a pointer on this thread's stack
        // keeps the nodes reachable in the checker's eyes: only the registry may.
        std::thread([] {
          Node* window = new Node;
          window->id = "window";
          Node* tab = new Node;
          tab->id = "tab";
          tab->parent = window;
          window->children.push_back(tab);
          Data.NodeMap->emplace(window->id, window);
          Data.NodeMap->emplace(tab->id, tab);
          Data.NodeSlice.push_back(window);
          GuiEntry* entry = new GuiEntry;
          entry->N = tab;
          Data.AllEntries.push_back(entry);
        }).join();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

Node staleNode;

// Runs the step once for this process and returns what it wrote on descriptor 2. The fields the
// step is responsible for are given other values first, so that the step has to set them rather
// than find them in their zero state.
const std::string& startUpOutput() {
  static const std::string output = [] {
    Config.counter = 7;
    Config.prefix = "stale";
    Config.DebugNode = true;
    Config.DebugTabs = true;
    Data.NodeMap.emplace();
    Data.NodeMap->emplace("stale", &staleNode);
    Data.NodeSlice.push_back(&staleNode);
    FdCapture cap(2);
    init();
    return cap.finish();
  }();
  return output;
}

TEST(GuiStartUp, WritesOneStampedStandardLoggerLine) {
  const auto lines = splitLines(startUpOutput());
  ASSERT_EQ(lines.size(), 1u) << startUpOutput();
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} gui\.init\(\) has been run)")))
      << lines[0];
}

TEST(GuiStartUp, LeavesTheInitialConfigurationAndAnEmptyRegistry) {
  startUpOutput();
  for (const std::string& d : stateDifferences(true)) ADD_FAILURE() << d;
}

TEST(GuiStartUp, NodeMapAcceptsInsertions) {
  startUpOutput();
  ASSERT_TRUE(Data.NodeMap.has_value());
  Node a;
  a.id = "a";
  Node b;
  b.id = "b";
  EXPECT_TRUE(Data.NodeMap->emplace(a.id, &a).second);
  EXPECT_TRUE(Data.NodeMap->emplace(b.id, &b).second);
  EXPECT_EQ(Data.NodeMap->size(), 2u);
  EXPECT_EQ(Data.NodeMap->at("a"), &a);
  EXPECT_EQ(Data.NodeMap->at("b"), &b);
  // The nodes are this test's; leave the registry as the step left it.
  Data.NodeMap->clear();
}

TEST(NameTables, HundredEmptyTextsInTwoSeparateTables) {
  startUpOutput();  // the step leaves the tables alone
  EXPECT_EQ(names.size(), 100u);
  EXPECT_EQ(nodeNames.size(), 100u);
  EXPECT_NE(&names, &nodeNames);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(names[i], "") << i;
    EXPECT_EQ(nodeNames[i], "") << i;
  }
  names[0] = "window";
  nodeNames[99] = "node";
  EXPECT_EQ(nodeNames[0], "");
  EXPECT_EQ(names[99], "");
  names[0].clear();
  nodeNames[99].clear();
}

}  // namespace
}  // namespace panel::gui
