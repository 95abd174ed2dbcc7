#include <execinfo.h>
#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/base/once.h>
#include <panel-platform/profile/profile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace platform::profile {
namespace {

constexpr int kMaxFrames = 64;

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "profile"; }
  std::string message(int ev) const override {
    switch (static_cast<Errc>(ev)) {
      case Errc::NameTaken:
        return "a profile with that name is already registered";
      case Errc::EmptyName:
        return "a profile needs a name";
      case Errc::DuplicateKey:
        return "the key is already outstanding in the profile";
      case Errc::UnknownKey:
        return "the key is not outstanding in the profile";
    }
    return "unknown profile error";
  }
};

std::error_code outOfMemory() noexcept {
  return std::make_error_code(std::errc::not_enough_memory);
}

// Appends "%p" of `p`.
void appendPointer(std::string& out, const void* p) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%p", p);
  out.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// Constant-initialised, so usable from any static constructor or destructor.
constinit const base::NeverDestroyed<Category> categoryStorage;

}  // namespace

const std::error_category& category() noexcept {
  return *categoryStorage;
}

std::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), category()};
}

std::error_code Profile::add(const void* key, int skip) noexcept {
  void* frames[kMaxFrames];
  const int n = backtrace(frames, kMaxFrames);
  // The stack starts at add's caller: the frame holding the address add returns to. That is
  // frame 1 as a rule, but a sanitizer's backtrace(3) interceptor puts its own frame first.
  void* const returnAddress = __builtin_extract_return_addr(__builtin_return_address(0));
  int caller = 1;
  for (int i = 0; i < n; ++i) {
    if (frames[i] == returnAddress) {
      caller = i;
      break;
    }
  }
  // Then `skip` more frames are left out; a skip past the stack leaves none (and a skip near
  // INT_MAX must not overflow).
  const long long drop = static_cast<long long>(caller) + std::max(skip, 0);
  const int first = drop >= n ? n : static_cast<int>(drop);
  try {
    std::vector<void*> stack(frames + first, frames + n);
    base::MutexLock lock(mu_);
    // try_emplace changes nothing when its node cannot be allocated.
    const auto [it, inserted] = outstanding_.try_emplace(key, std::move(stack));
    (void)it;
    return inserted ? std::error_code{} : make_error_code(Errc::DuplicateKey);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
}

std::error_code Profile::remove(const void* key) noexcept {
  base::MutexLock lock(mu_);
  return outstanding_.erase(key) == 1 ? std::error_code{} : make_error_code(Errc::UnknownKey);
}

std::size_t Profile::count() const noexcept {
  base::MutexLock lock(mu_);
  return outstanding_.size();
}

std::string Profile::dump() const noexcept {
  try {
    std::map<const void*, std::vector<void*>> copy;
    {
      base::MutexLock lock(mu_);
      copy = outstanding_;
    }
    std::string out = "profile " + name_ + ": " + std::to_string(copy.size()) + " outstanding\n";
    for (const auto& [key, stack] : copy) {
      out += "key ";
      appendPointer(out, key);
      out += ":\n";
      if (stack.empty()) continue;  // everything skipped; backtrace_symbols wants a buffer
      // Null when malloc finds no memory for the names: the addresses alone are shown then.
      char** symbols = backtrace_symbols(stack.data(), static_cast<int>(stack.size()));
      try {
        for (std::size_t i = 0; i < stack.size(); ++i) {
          out += "    ";
          if (symbols != nullptr) {
            out += symbols[i];
          } else {
            appendPointer(out, stack[i]);
          }
          out += '\n';
        }
      } catch (...) {
        std::free(symbols);
        throw;
      }
      std::free(symbols);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

Profile* Registry::lookup(std::string_view name) const noexcept {
  base::MutexLock lock(mu_);
  const auto it = profiles_.find(name);
  return it == profiles_.end() ? nullptr : it->second.get();
}

Registry::Created Registry::create(std::string_view name) noexcept {
  if (name.empty()) return {nullptr, make_error_code(Errc::EmptyName)};
  try {
    auto profile = std::make_unique<Profile>(std::string(name));
    base::MutexLock lock(mu_);
    // The key is made before try_emplace looks: a failure to allocate it leaves the map as it
    // was, and so does one to allocate the node (the profile is then freed here).
    const auto [it, inserted] = profiles_.try_emplace(std::string(name), std::move(profile));
    if (!inserted) return {nullptr, make_error_code(Errc::NameTaken)};
    return {it->second.get(), {}};
  } catch (const std::bad_alloc&) {
    return {nullptr, outOfMemory()};
  }
}

std::error_code Registry::names(std::vector<std::string>& out) const noexcept {
  out.clear();
  try {
    base::MutexLock lock(mu_);
    out.reserve(profiles_.size());
    for (const auto& entry : profiles_) out.push_back(entry.first);
    return {};
  } catch (const std::bad_alloc&) {
    out.clear();
    return outOfMemory();
  }
}

std::vector<std::string> Registry::names() const noexcept {
  std::vector<std::string> out;
  // Out of memory `out` is empty, which is this form's answer; names(out) tells it apart.
  (void)names(out);
  return out;
}

Registry& registry() noexcept {
  static constinit base::LazyStatic<Registry> r;
  return r.get([] { return Registry(); });
}

}  // namespace platform::profile
