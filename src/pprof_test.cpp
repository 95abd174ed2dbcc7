/*
 * Checks that setupProfile() adopts a profile registered beforehand, which requires the name to be
 * absent from the process-wide registry at the start.
 */
#include "pprof.h"

#include <gtest/gtest.h>

namespace panel {
namespace {

TEST(CustomProfile, TakesTheProfileAlreadyRegistered) {
  auto& registry = platform::profile::registry();
  ASSERT_EQ(registry.lookup(profName), nullptr);
  const auto created = registry.create(profName);
  ASSERT_FALSE(created.error);
  int key = 0;
  // The key marks this profile: a count of 1 afterwards shows its contents were kept.
  ASSERT_FALSE(created.profile->add(&key));

  setupProfile();
  EXPECT_EQ(libProfile, created.profile);
  EXPECT_EQ(libProfile->count(), 1u);
  EXPECT_EQ(registry.names(), std::vector<std::string>{std::string(profName)});

  setupProfile();  // running the step again changes nothing
  EXPECT_EQ(libProfile, created.profile);
  EXPECT_EQ(registry.names().size(), 1u);
}

}  // namespace
}  // namespace panel
