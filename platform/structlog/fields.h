// A structured entry's fields: a name and a typed value each.
//
//   log.info({{"port", 8080}, {"ratio", 3.5}, {"ok", true}, {"user", name}}, "started");
//
//
// Fields: a field is a name and a typed value (a text, an integer of any width, float or double,
// bool, std::error_code, a std::chrono::duration, or anything with a fmt::formatter). Both are
// views: nothing is copied or formatted until a line is built, and an entry whose level is dropped
// builds nothing. A value has one text everywhere (both formatters and the journal hook write it
// the same way, see Value::appendText): integers in decimal, floating point in the shortest form
// that reads back exactly, as fmt writes it (3.5, 0.1, 1e+21, 1e-07), true/false, an error code's
// message, a duration as fmt writes it (1500ms, 3s), other types as fmt formats them. Since the
// fields are views, they must outlive the call that logs them; a braced list given in the call
// does. To build fields ahead, keep them in a std::vector<Field> or an array (whose texts outlive
#pragma once

#include <panel-platform/structlog/fmt_config.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

// Marks a constructor parameter that the object keeps a view of (clang warns when a temporary
// is bound to a variable that outlives it).
#if defined(__clang__)
#define PANEL_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define PANEL_LIFETIMEBOUND
#endif

namespace platform::structlog {

// A field's value: a view of what the caller gave, with its type. Made implicitly from
//   texts         std::string_view, std::string, const char* (a null pointer reads "<nil>")
//   integers      of any width, signed or unsigned (not char, which is a character: see below;
//                 wider than 64 bits, such as __int128, through fmt, and a string in JSON)
//   floating      float, double (long double goes through fmt, and is a string in JSON)
//   bool          true/false
//   error codes   std::error_code: its message (the journal also gets ERRNO for the generic and
//                 system categories)
//   anything else that fmt can format: std::chrono durations ("1500ms", "3s"), char, users' own
//                 types with a fmt::formatter
// Numbers, bools, error codes, and formatted values of at most 8 bytes that can be copied as
// bytes (durations, char, a small struct of the user's) are held by value. A text, or a larger
// formatted value, is a reference to the caller's object, so the Value must not outlive it.
class Value {
 public:
  enum class Kind : std::uint8_t { Text, Int, Uint, Double, Float, Bool, ErrorCode, Formatted };

  constexpr Value() noexcept : kind_(Kind::Text), text_{} {}

  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(const T& v)
  noexcept {  // NOLINT(google-explicit-constructor): made at every call
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      kind_ = Kind::Bool;
      bool_ = v;
    } else if constexpr (std::is_integral_v<U> && !isCharacter<U>() && sizeof(U) <= 8) {
      if constexpr (std::is_signed_v<U>) {
        kind_ = Kind::Int;
        int_ = static_cast<std::int64_t>(v);
      } else {
        kind_ = Kind::Uint;
        uint_ = static_cast<std::uint64_t>(v);
      }
    } else if constexpr (std::is_same_v<U, double>) {
      kind_ = Kind::Double;
      double_ = v;
    } else if constexpr (std::is_same_v<U, float>) {
      kind_ = Kind::Float;
      float_ = v;
    } else if constexpr (std::is_same_v<U, std::error_code>) {
      kind_ = Kind::ErrorCode;
      error_ = {v.value(), &v.category()};
    } else if constexpr (std::is_null_pointer_v<U>) {
      kind_ = Kind::Text;
      text_ = std::string_view("<nil>");
    } else if constexpr (std::is_pointer_v<U> && std::is_convertible_v<U, const char*>) {
      kind_ = Kind::Text;
      text_ = v != nullptr ? std::string_view(v) : std::string_view("<nil>");
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      kind_ = Kind::Text;
      text_ = std::string_view(v);
    } else {
      static_assert(fmt::is_formattable<U>::value,
                    "a field value must be a text, a number, bool, std::error_code, or a type "
                    "that fmt can format (give it a fmt::formatter)");
      kind_ = Kind::Formatted;
      if constexpr (heldByValue<U>()) {
        std::memcpy(formatted_.bytes, &v, sizeof(U));
        formatted_.format = &formatHeld<U>;
      } else {
        formatted_.object = &v;
        formatted_.format = &formatReferenced<U>;
      }
    }
  }

  Kind kind() const noexcept { return kind_; }

  // The value's text, appended to `out`: the one text every formatter and the journal write.
  // May throw what allocating or a user's fmt::formatter throws.
  void appendText(std::string& out) const;
  std::string text() const;

  // The value itself, for the kind that holds it (anything else for another kind).
  std::string_view asText() const noexcept {
    return kind_ == Kind::Text ? text_ : std::string_view();
  }
  std::int64_t asInt() const noexcept { return kind_ == Kind::Int ? int_ : 0; }
  std::uint64_t asUint() const noexcept { return kind_ == Kind::Uint ? uint_ : 0; }
  double asDouble() const noexcept {
    return kind_ == Kind::Double ? double_ : kind_ == Kind::Float ? double{float_} : 0.0;
  }
  float asFloat() const noexcept { return kind_ == Kind::Float ? float_ : 0.0f; }
  bool asBool() const noexcept { return kind_ == Kind::Bool && bool_; }
  std::error_code asErrorCode() const noexcept {
    return kind_ == Kind::ErrorCode ? std::error_code(error_.value, *error_.category)
                                    : std::error_code();
  }

 private:
  template <class U>
  static constexpr bool isCharacter() {
    return std::is_same_v<U, char> || std::is_same_v<U, wchar_t> || std::is_same_v<U, char8_t> ||
           std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t>;
  }
  struct ErrorCodeValue {
    int value;
    const std::error_category* category;
  };
  // A value fmt formats: a small one that can be copied as bytes (a duration, a char, a small
  // struct of the user's) in `bytes`, any other one by the address of the caller's object.
  struct FormattedValue {
    union {
      const void* object;
      alignas(8) unsigned char bytes[8];
    };
    void (*format)(std::string&, const FormattedValue&);
  };

  template <class U>
  static constexpr bool heldByValue() {
    return std::is_trivially_copyable_v<U> && sizeof(U) <= 8 && alignof(U) <= 8;
  }
  template <class U>
  static void formatHeld(std::string& out, const FormattedValue& v) {
    std::array<unsigned char, sizeof(U)> raw;
    std::memcpy(raw.data(), v.bytes, sizeof(U));
    fmt::format_to(std::back_inserter(out), "{}", std::bit_cast<U>(raw));
  }
  template <class U>
  static void formatReferenced(std::string& out, const FormattedValue& v) {
    fmt::format_to(std::back_inserter(out), "{}", *static_cast<const U*>(v.object));
  }

  Kind kind_;
  union {
    std::string_view text_;
    std::int64_t int_;
    std::uint64_t uint_;
    double double_;
    float float_;
    bool bool_;
    ErrorCodeValue error_;
    FormattedValue formatted_;
  };
};

// One field: a name and a value, both views. Names may repeat.
struct Field {
  std::string_view name;
  Value value;
};

// An entry's fields in the order the caller gave them: a view of a braced list given in the call,
// or of any contiguous range of Field (std::vector<Field>, std::array, std::span) that outlives
// the call.
class Fields {
 public:
  constexpr Fields() noexcept = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The view is meant: a braced list in a call lives until the call returns.
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  constexpr Fields(std::initializer_list<Field> list PANEL_LIFETIMEBOUND) noexcept
      : data_(list.begin()), size_(list.size()) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  template <class R>
  requires std::ranges::contiguous_range<const R&> && std::ranges::sized_range<const R&> &&
      std::is_same_v<std::ranges::range_value_t<const R&>, Field> &&
      (!std::is_same_v<std::remove_cvref_t<R>, Fields>)constexpr Fields(
          const R& range PANEL_LIFETIMEBOUND) noexcept  // NOLINT: a view of the range
      : data_(std::ranges::data(range)), size_(std::ranges::size(range)) {}

  constexpr const Field* begin() const noexcept {
    return data_;
  }
  constexpr const Field* end() const noexcept {
    return data_ + size_;
  }
  constexpr const Field& operator[](std::size_t i) const noexcept {
    return data_[i];
  }
  constexpr std::size_t size() const noexcept {
    return size_;
  }
  constexpr bool empty() const noexcept {
    return size_ == 0;
  }

 private:
  const Field* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform::structlog
