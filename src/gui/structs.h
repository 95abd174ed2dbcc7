// The GUI layer's records: widget-tree nodes, the drawing-area handler and text entries bound to
// them, the configuration and the node registry, and the package's constants.
//
//   panel::gui::Node* tab = ...;                 // built by the window code, lives for the run
//   panel::gui::Data.NodeMap->emplace(tab->id, tab);
//   panel::gui::Data.NodeSlice.push_back(tab);
//
// Ownership: every reference in these records is a plain, non-owning pointer. Nodes, areas and
// entries are allocated by whoever builds the tree and are kept for the whole process: the
// registry (`Data`, see gui/gui.h) lists them, and nothing is released before the process ends,
// so a node stays valid for as long as anything points at it. `parent` and `children` are kept
// consistent by the code that links a node into the tree; the records do not check it.
//
// Toolkit handles (fields named ui... / Ui...) are null until the toolkit creates the control; the
// toolkit owns the controls themselves.
//
// The records carry no lock; they are used on the main thread only.
#pragma once

#include <panel-platform/ui/ui.h>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace panel::gui {

struct Node;

// A colour as red, green, blue and alpha, 8 bits each, with the colour channels already
// multiplied by alpha (so R, G and B never exceed A).
struct RGBA {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;

  friend bool operator==(const RGBA&, const RGBA&) = default;
};

// The drawing-area handler bound to a node: a small value, copied into the handler the toolkit
// calls (see gui/area.h for its operations).
struct GuiArea {
  Node* N = nullptr;
  ::uiAttributedString* UiAttrstr = nullptr;
  ::uiArea* UiArea = nullptr;

  friend bool operator==(const GuiArea&, const GuiArea&) = default;
};

// One element of the widget tree, with the handles of the controls that show it.
struct Node {
  std::string id;
  std::string Name;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::function<void()> OnChanged;
  RGBA Color;
  Node* parent = nullptr;
  std::vector<Node*> children;
  GuiArea* area = nullptr;
  std::function<void(Node*)> custom;
  std::any values;
  ::uiControl* uiControl = nullptr;
  ::uiButton* uiButton = nullptr;
  ::uiFontButton* uiFontButton = nullptr;
  ::uiColorButton* uiColorButton = nullptr;
  ::uiWindow* uiWindow = nullptr;
  ::uiAttributedString* uiAttrstr = nullptr;
  ::uiTab* uiTab = nullptr;
  ::uiBox* uiBox = nullptr;
  ::uiArea* uiArea = nullptr;
  ::uiEditableCombobox* uiText = nullptr;
};

// A text entry bound to a node. `Normalize`, when present, turns what was typed into the text
// kept in `Last`.
struct GuiEntry {
  std::string Name;
  bool Edit = false;
  std::string Last;
  std::function<std::string(const std::string&)> Normalize;
  Node* N = nullptr;
  ::uiEntry* UiEntry = nullptr;
};

// The GUI layer's configuration.
struct GuiConfig {
  std::string Title;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::function<void(Node*)> Exit;
  bool Debug = false;
  bool DebugNode = false;
  bool DebugTabs = false;
  bool DebugTable = false;
  bool DebugWindow = false;
  std::int64_t depth = 0;
  std::int64_t counter = 0;
  std::string prefix;
};

// The node registry.
//
// `NodeMap` starts with no map at all (std::nullopt) and gets a new, empty one from the start-up
// step; only then does it accept insertions. Its keys are the nodes' `id`s.
struct GuiData {
  std::function<void(Node*)> MouseClick;
  std::vector<GuiEntry*> AllEntries;
  std::optional<std::map<std::string, Node*>> NodeMap;
  std::vector<Node*> NodeArray;
  std::vector<Node*> NodeSlice;
};

// The kind of a tree element.
enum Element : int {
  Unknown = 0,
  Window = 1,
  Tab = 2,
  Box = 3,
  Label = 4,
  Combo = 5,
};

// Box orientations.
inline constexpr int Xaxis = 0;
inline constexpr int Yaxis = 1;

}  // namespace panel::gui
