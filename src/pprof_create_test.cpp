/*
 * Checks that setupProfile() registers a missing profile; registry and libProfile are
 * process-wide, so nothing in this process may have run the step before.
 */
#include <gtest/gtest.h>

#include "pprof.h"

namespace panel {
namespace {

TEST(CustomProfile, RegistersItWhenAbsent) {
  auto& registry = platform::profile::registry();
  ASSERT_EQ(registry.lookup(profName), nullptr);
  EXPECT_EQ(libProfile, nullptr);
  setupProfile();
  ASSERT_NE(libProfile, nullptr);
  EXPECT_EQ(libProfile->name(), "qiv_pprof_experiment_thing");
  EXPECT_EQ(registry.lookup(profName), libProfile);
  EXPECT_EQ(libProfile->count(), 0u);
}

}  // namespace
}  // namespace panel
