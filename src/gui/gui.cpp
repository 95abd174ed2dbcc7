#include "gui/gui.h"

#include "gui/never_destroyed.h"
#include "stdlog/stdlog.h"

namespace panel::gui {
namespace {
internal::NeverDestroyed<GuiConfig> configStorage;
internal::NeverDestroyed<GuiData> dataStorage;
}  // namespace

constinit GuiConfig& Config = configStorage.value;
constinit GuiData& Data = dataStorage.value;

void init() {
  platform::stdlog::standard().writeLine("gui.init() has been run");
  Data.NodeMap.emplace();
  Data.NodeSlice = std::vector<Node*>{};
  Config.counter = 0;
  Config.prefix = "qiv";
  Config.DebugNode = false;
  Config.DebugTabs = false;
}

}  // namespace panel::gui
