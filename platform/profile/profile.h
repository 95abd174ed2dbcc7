// A process-wide registry of named profiles. A profile counts what is outstanding in it (open
// handles, pending requests, ...), each entry with the stack that added it, so that a leak can be
// traced back to its origin.
//
//   auto& reg = platform::profile::registry();
//   platform::profile::Profile* p = reg.lookup("open_sockets");
//   if (p == nullptr) {
//     auto created = reg.create("open_sockets");
//     if (created.error) { /* the name was taken by another thread meanwhile: look it up again */ }
//     p = created.profile;
//   }
//   p->add(sock);      // records the caller's stack
//   p->remove(sock);
//   std::string report = p->dump();
//
// Profiles are created once and live for the rest of the process; pointers to them stay valid.
// Everything here is thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/mutex.h"

namespace platform::profile {

enum class Errc {
  nameTaken = 1,  // create() under a name that is already registered
  emptyName,      // create() with an empty name
  duplicateKey,   // add() of a key that is already outstanding
  unknownKey,     // remove() of a key that is not outstanding
};
const std::error_category& category() noexcept;
std::error_code make_error_code(Errc e) noexcept;

class Profile {
 public:
  explicit Profile(std::string name) : name_(std::move(name)) {}
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  const std::string& name() const noexcept { return name_; }

  // Records `key` as outstanding, with the caller's stack; `skip` drops that many more of the
  // innermost frames (for wrappers). A key that is already outstanding is refused.
  std::error_code add(const void* key, int skip = 0) PANEL_EXCLUDES(mu_);
  // Ends `key`'s record; a key that is not outstanding is refused.
  std::error_code remove(const void* key) PANEL_EXCLUDES(mu_);
  // How many keys are outstanding.
  std::size_t count() const PANEL_EXCLUDES(mu_);
  // A readable report: a heading with the count, then each outstanding key with its stack.
  std::string dump() const PANEL_EXCLUDES(mu_);

 private:
  const std::string name_;
  mutable base::Mutex mu_;
  std::map<const void*, std::vector<void*>> outstanding_ PANEL_GUARDED_BY(mu_);  // key -> stack
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The profile registered under `name`, or null.
  Profile* lookup(std::string_view name) const PANEL_EXCLUDES(mu_);

  struct Created {
    Profile* profile = nullptr;  // the new profile; null when refused
    std::error_code error;       // Errc::nameTaken or Errc::emptyName when refused
  };
  // Registers a new profile under `name`; a name already in use is refused, and the profile
  // already registered under it is left as it is.
  Created create(std::string_view name) PANEL_EXCLUDES(mu_);

  // The registered names, sorted.
  std::vector<std::string> names() const PANEL_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::map<std::string, std::unique_ptr<Profile>, std::less<>> profiles_ PANEL_GUARDED_BY(mu_);
};

// The process-wide registry: built on first use (from any thread), never destroyed, so static
// destructors can still use it.
Registry& registry() noexcept;

}  // namespace platform::profile

template <>
struct std::is_error_code_enum<platform::profile::Errc> : std::true_type {};
