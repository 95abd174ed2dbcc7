// Turning loggable values into clean text.
//
//   std::string s = panel::log::Chomp(std::string("\n  hello\t\n"));   // "hello"
//   panel::log::Chomp(std::int64_t{-42});                               // "-42"
//   panel::log::Chomp(3.5);   // unsupported: two diagnostic lines, then ""
//
// A Loggable is a small value that carries one of: a text, a byte sequence, a signed or unsigned
// 64-bit integer, a pointer to a growable text buffer (std::stringbuf), the absent value
// (nullptr), or a value of any other type, of which only the type's name is kept. Exactly
// std::int64_t and std::uint64_t count as integers: int, long long, double and bool are "other"
// types even where they have the same width.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>
#include <vector>

namespace panel::log {

// A byte sequence, taken as text unchanged.
struct Bytes {
  std::string data;
};

// The demangled C++ name of a type ("int", "double", "long long").
std::string demangledName(const std::type_info& type);

class Loggable {
 public:
  enum class Kind { Text, Bytes, Int64, Uint64, Buffer, Absent, Other };

  struct Absent {};
  struct Other {
    std::string typeName;
  };

  Loggable() : value_(Absent{}) {}

  template <class T>
  Loggable(const T& v) : value_(make(v)) {}  // NOLINT: implicit on purpose, like a variant

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const std::string& text() const { return std::get<std::string>(value_); }
  const std::string& bytes() const { return std::get<log::Bytes>(value_).data; }
  std::int64_t int64() const { return std::get<std::int64_t>(value_); }
  std::uint64_t uint64() const { return std::get<std::uint64_t>(value_); }
  std::stringbuf* buffer() const { return std::get<std::stringbuf*>(value_); }
  // The type's name for Other, "<nil>" for Absent, the kind's C++ type name otherwise.
  std::string typeName() const;

 private:
  // The alternatives in the order of Kind.
  using Value = std::variant<std::string, log::Bytes, std::int64_t, std::uint64_t, std::stringbuf*,
                             Absent, Other>;

  template <class T>
  static Value make(const T& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, std::int64_t> || std::is_same_v<U, std::uint64_t>) {
      return Value(std::in_place_type<U>, v);
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
      return Value(std::in_place_type<std::string>, v);
    } else if constexpr (std::is_array_v<U> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
      return Value(std::in_place_type<std::string>, std::string_view(v, strnlen(v, std::extent_v<U>)));
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
      if (v == nullptr) return Value(std::in_place_type<Other>, Other{demangledName(typeid(U))});
      return Value(std::in_place_type<std::string>, v);
    } else if constexpr (std::is_same_v<U, log::Bytes>) {
      return Value(std::in_place_type<log::Bytes>, v);
    } else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>> ||
                         std::is_same_v<U, std::vector<std::byte>> ||
                         std::is_same_v<U, std::span<const std::byte>> ||
                         std::is_same_v<U, std::span<const std::uint8_t>>) {
      return Value(std::in_place_type<log::Bytes>,
                   log::Bytes{std::string(reinterpret_cast<const char*>(v.data()), v.size())});
    } else if constexpr (std::is_same_v<U, std::stringbuf*>) {
      return Value(std::in_place_type<std::stringbuf*>, v);
    } else if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, Absent>) {
      return Value(std::in_place_type<Absent>);
    } else if constexpr (std::is_same_v<U, Other>) {
      return Value(std::in_place_type<Other>, v);
    } else {
      return Value(std::in_place_type<Other>, Other{demangledName(typeid(U))});
    }
  }

  Value value_;
};

// Converts `value` to text and trims it with perlChomp. An unsupported value (Other, Absent)
// writes two diagnostic lines through Println and yields the empty text; a null buffer yields the
// empty text with no diagnostics. A buffer's unread part is read without being consumed.
std::string Chomp(const Loggable& value);

// Removes, in this order: the runs of NUL bytes at both ends, then the runs of line feeds at both
// ends, then Unicode white space at both ends. Bytes that are not valid UTF-8 stop the last step.
std::string perlChomp(std::string_view s);

// Chomp of a text held as std::string or std::string_view: the same result as through a Loggable,
// without first copying the whole text into one (for a large text that copy would cost as much as
// the trimmed copy that is the result).
template <class T>
  requires std::same_as<T, std::string> || std::same_as<T, std::string_view>
std::string Chomp(const T& text) {
  return perlChomp(text);
}

namespace internal {
// perlChomp without the copy: the trimmed part of `s`.
std::string_view perlChompView(std::string_view s) noexcept;
// The text a supported value converts to before trimming, appended to `out`; false for an
// unsupported value (nothing appended). A null buffer appends nothing and counts as supported.
bool appendRawText(std::string& out, const Loggable& value);
}  // namespace internal

}  // namespace panel::log
