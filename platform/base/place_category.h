// Error categories that say where a system call failed: "<place>: <strerror>".
//
//   const std::error_category& cat =
//       platform::base::placeCategory("log file /var/log/app.log", "log file");
//   std::error_code ec(errno, cat);      // "log file /var/log/app.log: No space left on device"
//   ec == std::errc::no_space_on_device  // true: equal to the std::errc of the same value
//
// One category per place, made on first use and never destroyed, so error codes stay valid in
// static destructors and after whatever made them is gone. Past 256 places (a program that names
// ever new paths) every further place shares the category of its `fallback`, which names no path.
//
// Thread-safe: the table is under a package lock (rank PlaceCategories, base/fork.h), taken for
// the look-up only; nothing is taken inside it. Not async-signal-safe (it allocates).
#pragma once

#include <panel-platform/base/mutex.h>
#include <panel-platform/base/once.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform::base {
namespace internal {

class PlaceCategory final : public std::error_category {
 public:
  explicit PlaceCategory(std::string place) : place_(std::move(place)) {}
  const char* name() const noexcept override { return place_.c_str(); }
  std::string message(int value) const override {
    return place_ + ": " + std::generic_category().message(value);
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    return {value, std::generic_category()};
  }

 private:
  const std::string place_;
};

class PlaceCategories {
 public:
  const std::error_category& get(std::string_view place, std::string_view fallback)
      PANEL_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (auto it = byPlace_.find(place); it != byPlace_.end()) return *it->second;
    if (byPlace_.size() >= kMaxPlaces) return find(fallbacks_, fallback);
    return find(byPlace_, place);
  }

 private:
  using Table = std::map<std::string, std::unique_ptr<PlaceCategory>, std::less<>>;
  static constexpr std::size_t kMaxPlaces = 256;

  // The category of `place` in `table`, made when it is not there yet.
  const std::error_category& find(Table& table, std::string_view place) PANEL_REQUIRES(mu_) {
    auto it = table.find(place);
    if (it == table.end()) {
      it = table.emplace(std::string(place), std::make_unique<PlaceCategory>(std::string(place)))
               .first;
    }
    return *it->second;
  }

  Mutex mu_{ForkRank::PlaceCategories};
  Table byPlace_ PANEL_GUARDED_BY(mu_);
  Table fallbacks_ PANEL_GUARDED_BY(mu_);
};

}  // namespace internal

// The category for `place` (see above). Throws std::bad_alloc when memory runs out, as making
// any category would.
[[nodiscard]] inline const std::error_category& placeCategory(std::string_view place,
                                                              std::string_view fallback) {
  static constinit LazyStatic<internal::PlaceCategories> categories;
  return categories.get([] { return internal::PlaceCategories(); }).get(place, fallback);
}

}  // namespace platform::base
