#include "gui/gui.h"

#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/stdlog/stdlog.h>

namespace panel::gui {
namespace {
// Never destroyed: static destructors and the leak checker at exit still find the state and
// everything it points at.
platform::base::NeverDestroyed<GuiConfig> configStorage;
platform::base::NeverDestroyed<GuiData> dataStorage;
}  // namespace

constinit GuiConfig& Config = configStorage.get();
constinit GuiData& Data = dataStorage.get();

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
