#include "pprof.h"

namespace panel {

constinit platform::profile::Profile* libProfile = nullptr;

void setupProfile() {
  auto& registry = platform::profile::registry();
  platform::profile::Profile* profile = registry.lookup(profName);
  while (profile == nullptr) {
    const auto created = registry.create(profName);
    // Refused only when another thread registered the name in between: take that one.
    profile = created.error ? registry.lookup(profName) : created.profile;
  }
  libProfile = profile;
}

}  // namespace panel
