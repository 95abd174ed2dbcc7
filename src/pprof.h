// The program's custom profile in the process-wide profile registry.
//
//   panel::setupProfile();          // once, at start-up
//   std::size_t outstanding = panel::libProfile->count();
#pragma once

#include <panel-platform/profile/profile.h>

#include <string_view>

namespace panel {

// The name the custom profile is registered under.
inline constexpr std::string_view profName = "qiv_pprof_experiment_thing";

// The custom profile: null until setupProfile() has run, then fixed.
extern platform::profile::Profile* libProfile;

// Looks profName up in the registry and registers it when it is absent; the profile found or
// created goes into libProfile. A profile that is already registered is the one taken. Where
// memory runs out before the profile is made, libProfile stays null.
void setupProfile();

}  // namespace panel
