// ui/ui.h is read by two compilers: libui and ui_c_caller.c are C, the GUI's handlers are C++.
// The records must have one layout for both, or a handler reads the toolkit's events wrong.
#include <gtest/gtest.h>
#include <panel-platform/ui/ui.h>
#include <panel-platform/ui/ui_c_caller.h>
#include <panel-platform/ui/ui_layout.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

struct Item {
  std::string what;
  std::size_t value;
};

#define UI_FIELD(record, field)                                   \
  {"offsetof(" #record ", " #field ")", offsetof(record, field)}, \
      {"sizeof(" #record "::" #field ")", sizeof(record::field)},
#define UI_RECORD(record) \
  {"sizeof(" #record ")", sizeof(record)}, {"alignof(" #record ")", alignof(record)},

TEST(UiRecords, CAndCxxLayThemOutAlike) {
  const std::vector<Item> cxx = {UI_LAYOUT_FIELDS(UI_FIELD) UI_LAYOUT_RECORDS(UI_RECORD)};
  ASSERT_EQ(uiCLayoutLength, cxx.size());
  for (std::size_t i = 0; i < cxx.size(); ++i) {
    EXPECT_EQ(uiCLayout[i], cxx[i].value) << cxx[i].what << ": C sees " << uiCLayout[i];
  }
}

}  // namespace
