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
//   std::error_code ec = p->add(sock);   // records the caller's stack; DuplicateKey, no memory
//   ec = p->remove(sock);                // UnknownKey where `sock` is not outstanding
//   std::string report = p->dump();
//
// Profiles are created once and live for the rest of the process; pointers to them stay valid.
// Fork: the registry's lock and every profile's are package locks (ranks ProfileRegistry and
// profile, base/fork.h), so a child of a multi-threaded process finds them free and whole.
// Everything here is thread-safe, and nothing throws: where memory runs out, add() and create()
// return std::errc::not_enough_memory and change nothing, dump() and names() give what they say
// below.
#pragma once

#include <panel-platform/base/mutex.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::profile {

enum class Errc {
  NameTaken = 1,  // create() under a name that is already registered
  EmptyName,      // create() with an empty name
  DuplicateKey,   // add() of a key that is already outstanding
  UnknownKey,     // remove() of a key that is not outstanding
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
  // innermost frames (for wrappers). A key that is already outstanding is refused; without the
  // memory for the record, std::errc::not_enough_memory, and the key is not recorded.
  [[nodiscard]] std::error_code add(const void* key, int skip = 0) noexcept PANEL_EXCLUDES(mu_);
  // Ends `key`'s record; a key that is not outstanding is refused.
  [[nodiscard]] std::error_code remove(const void* key) noexcept PANEL_EXCLUDES(mu_);
  // How many keys are outstanding.
  [[nodiscard]] std::size_t count() const noexcept PANEL_EXCLUDES(mu_);
  // A readable report: a heading with the count, then each outstanding key with its stack. The
  // empty text when memory ran out before the report was whole (a report always has its
  // heading): never part of one.
  [[nodiscard]] std::string dump() const noexcept PANEL_EXCLUDES(mu_);

 private:
  const std::string name_;
  mutable base::Mutex mu_{base::ForkRank::Profile};
  std::map<const void*, std::vector<void*>> outstanding_ PANEL_GUARDED_BY(mu_);  // key -> stack
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The profile registered under `name`, or null.
  [[nodiscard]] Profile* lookup(std::string_view name) const noexcept PANEL_EXCLUDES(mu_);

  struct Created {
    Profile* profile = nullptr;  // the new profile; null when refused
    // When refused: Errc::NameTaken, Errc::EmptyName, or std::errc::not_enough_memory.
    std::error_code error;
  };
  // Registers a new profile under `name`; a name already in use is refused, and the profile
  // already registered under it is left as it is. Without the memory for the profile, nothing is
  // registered.
  [[nodiscard]] Created create(std::string_view name) noexcept PANEL_EXCLUDES(mu_);

  // The registered names, sorted, into `out` (its old content replaced). Without the memory for
  // them, std::errc::not_enough_memory and `out` empty.
  [[nodiscard]] std::error_code names(std::vector<std::string>& out) const noexcept
      PANEL_EXCLUDES(mu_);
  // The same, as a value: empty when memory ran out (the form above tells that from none).
  [[nodiscard]] std::vector<std::string> names() const noexcept PANEL_EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_{base::ForkRank::ProfileRegistry};
  std::map<std::string, std::unique_ptr<Profile>, std::less<>> profiles_ PANEL_GUARDED_BY(mu_);
};

// The process-wide registry: built on first use (from any thread), never destroyed, so static
// destructors can still use it.
Registry& registry() noexcept;

}  // namespace platform::profile

template <>
struct std::is_error_code_enum<platform::profile::Errc> : std::true_type {};
