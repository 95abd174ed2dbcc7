// A value, or the reason in words why there is none: what the panel's back ends hand their
// windows, which show the words as they are.
//
//   panel::Outcome<std::vector<panel::ssh::KeyFile>> keys = panel::ssh::listKeys(dir);
//   if (!keys) {
//     showError(keys.error());   // "/home/ann/.ssh: Permission denied"
//     return;
//   }
//   for (const auto& key : keys.value()) show(key);
//
// A plain value type, copied and moved freely. value() on a failure (or error() on a value) is a
// programming error: it asserts.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace panel {

template <class T>
class Outcome {
 public:
  // A value (implicit, so that a function returns its value as it is).
  Outcome(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  // A failure; `error` says what failed, in words, and is never empty.
  [[nodiscard]] static Outcome failure(std::string error) {
    assert(!error.empty());
    return Outcome(Failed{}, std::move(error));
  }

  [[nodiscard]] bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }

  [[nodiscard]] const T& value() const& {
    assert(ok());
    return *value_;
  }
  [[nodiscard]] T& value() & {
    assert(ok());
    return *value_;
  }
  [[nodiscard]] T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // Empty for a value.
  [[nodiscard]] const std::string& error() const noexcept { return error_; }

 private:
  struct Failed {};
  Outcome(Failed, std::string error) : error_(std::move(error)) {}

  std::optional<T> value_;
  std::string error_;
};

}  // namespace panel
