#include "pprof.h"

namespace panel {

constinit platform::profile::Profile* libProfile = nullptr;

void setupProfile() {
  auto& registry = platform::profile::registry();
  platform::profile::Profile* profile = registry.lookup(profName);
  while (profile == nullptr) {
    const auto created = registry.create(profName);
    if (created.error != platform::profile::Errc::NameTaken) {
      // Made, or not for want of memory: then there is none, and libProfile stays null (nothing
      // reads it; the start-up goes on).
      profile = created.profile;
      break;
    }
    // Another thread registered the name in between: take that one.
    profile = registry.lookup(profName);
  }
  libProfile = profile;
}

}  // namespace panel
