// The custom profile's step when memory runs out: with the registry's 1st allocation failing,
// then its 2nd, and so on, the step returns (it does not wait for a profile that cannot be made)
// with libProfile null and nothing registered; once the memory is there, it registers the profile.
#include <gtest/gtest.h>
#include <panel-platform/base/testing/failing_new.h>

#include "pprof.h"

namespace panel {
namespace {

TEST(CustomProfileOutOfMemory, NoProfileAndNoHangOrTheProfile) {
  auto& registry = platform::profile::registry();
  ASSERT_EQ(registry.lookup(profName), nullptr);
  for (const auto mode :
       {platform::testing::FailMode::FromThenOn, platform::testing::FailMode::Once}) {
    const std::size_t needed = platform::testing::failEachAllocationInTurn(
        [] { setupProfile(); },
        [&](std::size_t nth, bool refused) {
          if (refused) {
            EXPECT_EQ(libProfile, nullptr) << nth;
            EXPECT_EQ(registry.lookup(profName), nullptr) << nth;
          } else {
            ASSERT_NE(libProfile, nullptr) << nth;
            EXPECT_EQ(registry.lookup(profName), libProfile) << nth;
          }
        },
        mode);
    // The first pass registered it; the second finds it, which needs no memory.
    if (mode == platform::testing::FailMode::FromThenOn) {
      EXPECT_GE(needed, 1u) << "nothing was tried";
    } else {
      EXPECT_EQ(needed, 0u);
    }
    ASSERT_NE(libProfile, nullptr);
    EXPECT_EQ(registry.names().size(), 1u);
  }
}

}  // namespace
}  // namespace panel
