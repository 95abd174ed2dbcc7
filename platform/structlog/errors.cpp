#include <panel-platform/base/never_destroyed.h>
#include <panel-platform/structlog/errors.h>

#include <string>

namespace platform::structlog {
namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "structlog"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::UnknownLevel:
        return "unknown log level";
      case Errc::StillFailing:
        return "line lost: the output is still failing as reported before";
    }
    // Reached by a number that is no enumerator, such as 0, since an error_code takes any int.
    return "unknown structlog error";
  }
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<Errc>(value)) {
      case Errc::UnknownLevel:
        return std::errc::invalid_argument;
      case Errc::StillFailing:
        return std::errc::io_error;
    }
    // Keeps an unlisted number in this category, so it matches no std::errc value.
    return {value, *this};
  }
};

// Constant-initialised and never destroyed, so that codes stay valid in static constructors and
// destructors, and no first use has a guard for a fork to catch taken.
constinit const base::NeverDestroyed<Category> categoryStorage;

}  // namespace

const std::error_category& category() noexcept {
  return *categoryStorage;
}

std::error_code make_error_code(Errc e) noexcept {
  return {static_cast<int>(e), category()};
}

}  // namespace platform::structlog
