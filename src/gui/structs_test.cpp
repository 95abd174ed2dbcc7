/*
 * Pins down the shape and starting values of the GUI records without starting a toolkit or calling
 * a node operation. The first test fills every record except RGBA's parent type by name and
 * follows the links between them, so a reordered or retyped field stops the build. The second
 * builds each record over memory preset to a non-zero pattern, through the OverGarbage helper, and
 * reads the fields back through a const reference. The last fixes the numbers behind the element
 * kinds and the axes. The tests share no state, and the records they link live on the stack of the
 * test that made them.
 */
#include "gui/structs.h"

#include <gtest/gtest.h>

#include <any>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

namespace panel::gui {
namespace {

// Designated initialisers must follow declaration order, so these only compile while the records'
// fields stay in their documented order with types that take these values.
TEST(Records, FieldsInOrder) {
  // Both callbacks add to this tally: OnChanged adds 1 and custom adds the node's Width of 640,
  // which gives the 641 expected below. A callback that was dropped or run twice would change the
  // sum.
  int changed = 0;
  Node root{};
  GuiArea area{.N = &root, .UiAttrstr = nullptr, .UiArea = nullptr};
  // Designated initialisers need an aggregate, so giving Node a constructor or a private data
  // member would stop this compiling; its private member functions do not matter.
  Node child{
      .id = "c1",
      .Name = "Child",
      .Width = 640,
      .Height = -1,
      .OnChanged = [&changed] { ++changed; },
      .Color = {.R = 0x40, .G = 0x20, .B = 0x00, .A = 0x80},
      .parent = &root,
      .children = {},
      .area = &area,
      .custom = [&changed](Node* n) { changed += static_cast<int>(n->Width); },
      .values = std::any(std::string("v")),
      .uiControl = nullptr,
      .uiButton = nullptr,
      .uiFontButton = nullptr,
      .uiColorButton = nullptr,
      .uiWindow = nullptr,
      .uiAttrstr = nullptr,
      .uiTab = nullptr,
      .uiBox = nullptr,
      .uiArea = nullptr,
      .uiText = nullptr,
  };
  // Setting `parent` does not fill the parent's `children`, so the link down is made by hand. The
  // walk from child to area to root and back to child depends on it.
  root.children.push_back(&child);
  child.OnChanged();
  child.custom(&child);
  EXPECT_EQ(changed, 641);
  // any_cast needs the exact stored type, which is why the value was wrapped in std::string; a
  // bare literal would be held as const char* and make this throw.
  EXPECT_EQ(std::any_cast<std::string>(child.values), "v");
  EXPECT_EQ(child.area->N->children.front(), &child);

  GuiEntry entry{.Name = "host",
                 .Edit = true,
                 .Last = "",
                 .Normalize = [](const std::string& s) { return s + "."; },
                 .N = &child,
                 .UiEntry = nullptr};
  EXPECT_EQ(entry.Normalize("example"), "example.");

  GuiConfig config{.Title = "Control Panel",
                   .Width = 800,
                   .Height = 600,
                   .Exit = nullptr,
                   .Debug = true,
                   .DebugNode = false,
                   .DebugTabs = false,
                   .DebugTable = false,
                   .DebugWindow = false,
                   .depth = 1,
                   .counter = 2,
                   .prefix = "p"};
  EXPECT_FALSE(config.Exit);

  // NodeMap is given a map here, so the optional is engaged and can be dereferenced below.
  GuiData data{.MouseClick = nullptr,
               .AllEntries = {&entry},
               .NodeMap = std::map<std::string, Node*>{{child.id, &child}},
               .NodeArray = {&root},
               .NodeSlice = {&root, &child}};
  EXPECT_EQ(data.NodeMap->at("c1"), &child);
}

// The window code makes its records with `new Node` and the like: default-initialised, so every
// field's starting value must come from the record itself, never from what the memory held. The
// records are built here over memory filled with other bytes, where a field without an
// initialiser would show as garbage.
template <typename T>
class OverGarbage {
 public:
  OverGarbage() {
    std::memset(storage_, 0xA5, sizeof storage_);
    // Writing `new T()` would zero the memory first for these records, whose default constructors
    // are implicit, and so hide a field that lacks an initialiser.
    object_ = new (storage_) T;  // default-initialisation, as a plain `new T`
  }
  // Placement new leaves destruction to this class: the byte array would not run T's destructor,
  // and the strings and vectors inside would never be released.
  ~OverGarbage() { object_->~T(); }
  // A copy would hold a pointer into the other object's storage, and both would destroy the same
  // T.
  OverGarbage(const OverGarbage&) = delete;
  OverGarbage& operator=(const OverGarbage&) = delete;
  const T& operator*() const { return *object_; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
  T* object_;
};

TEST(Records, DefaultInitialisedRecordsStartEmptyWhateverTheMemoryHeld) {
  const OverGarbage<Node> built;
  const Node& node = *built;
  EXPECT_TRUE(node.id.empty() && node.Name.empty());
  EXPECT_EQ(node.Width, 0);
  EXPECT_EQ(node.Height, 0);
  EXPECT_FALSE(node.OnChanged);
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(node.Color, (RGBA{0, 0, 0, 0}));
  EXPECT_EQ(node.parent, nullptr);
  EXPECT_TRUE(node.children.empty());
  EXPECT_EQ(node.area, nullptr);
  EXPECT_FALSE(node.custom);
  EXPECT_FALSE(node.values.has_value());
  // Converting to const void* lets one loop check handles of unrelated pointer types; a new handle
  // field must be added here by hand.
  const void* handles[] = {node.uiControl, node.uiButton,  node.uiFontButton, node.uiColorButton,
                           node.uiWindow,  node.uiAttrstr, node.uiTab,        node.uiBox,
                           node.uiArea,    node.uiText};
  for (const void* h : handles) EXPECT_EQ(h, nullptr);

  const OverGarbage<GuiEntry> builtEntry;
  const GuiEntry& entry = *builtEntry;
  EXPECT_TRUE(entry.Name.empty() && entry.Last.empty());
  EXPECT_FALSE(entry.Edit);
  EXPECT_FALSE(entry.Normalize);
  EXPECT_EQ(entry.N, nullptr);
  EXPECT_EQ(entry.UiEntry, nullptr);

  const OverGarbage<GuiArea> builtArea;
  EXPECT_EQ(*builtArea, (GuiArea{nullptr, nullptr, nullptr}));

  const OverGarbage<GuiConfig> builtConfig;
  const GuiConfig& config = *builtConfig;
  EXPECT_TRUE(config.Title.empty() && config.prefix.empty());
  EXPECT_EQ(config.Width, 0);
  EXPECT_EQ(config.Height, 0);
  EXPECT_FALSE(config.Exit);
  EXPECT_FALSE(config.Debug || config.DebugNode || config.DebugTabs || config.DebugTable ||
               config.DebugWindow);
  EXPECT_EQ(config.depth, 0);
  EXPECT_EQ(config.counter, 0);

  const OverGarbage<GuiData> builtData;
  const GuiData& data = *builtData;
  EXPECT_FALSE(data.MouseClick);
  EXPECT_TRUE(data.AllEntries.empty() && data.NodeArray.empty() && data.NodeSlice.empty());
  // No map at all is a different state from an empty map, and the record must start in the former.
  EXPECT_FALSE(data.NodeMap.has_value());
}

TEST(Records, ElementKindsAndAxes) {
  static_assert(std::is_signed_v<std::underlying_type_t<Element>>);
  const std::pair<Element, int> kinds[] = {{Unknown, 0}, {Window, 1}, {Tab, 2},
                                           {Box, 3},     {Label, 4},  {Combo, 5}};
  for (auto [kind, value] : kinds) EXPECT_EQ(static_cast<int>(kind), value);
  EXPECT_EQ(Xaxis, 0);
  EXPECT_EQ(Yaxis, 1);
}

}  // namespace
}  // namespace panel::gui
