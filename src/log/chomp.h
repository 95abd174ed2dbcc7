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
//
// Texts: std::string, std::string_view (and their char8_t forms), character arrays with or without
// a bound (a bounded one up to its first NUL), and non-null char and char8_t pointers (up to the
// NUL). Byte sequences: Bytes, and any contiguous range of char, unsigned char (std::uint8_t),
// char8_t or std::byte, such as std::span<std::uint8_t>, std::vector<char> or
// std::array<std::byte, N>; all of their bytes count, NULs included. A null character pointer is
// an "other" value (its type's name is reported).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ranges>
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
[[nodiscard]] std::string demangledName(const std::type_info& type);

namespace internal {

// The character types whose arrays, pointers and strings hold text.
template <class C>
inline constexpr bool isTextChar = std::is_same_v<C, char> || std::is_same_v<C, char8_t>;

// std::string, std::string_view and their char8_t and other-allocator forms.
template <class T>
inline constexpr bool isText = false;
template <class C, class Traits, class Alloc>
inline constexpr bool isText<std::basic_string<C, Traits, Alloc>> = isTextChar<C>;
template <class C, class Traits>
inline constexpr bool isText<std::basic_string_view<C, Traits>> = isTextChar<C>;

// char[N], char[] and their const and char8_t forms ("literal", extern const char X[]).
template <class T>
inline constexpr bool isCharArray = std::is_array_v<T>&& std::rank_v<T> == 1 &&
                                    isTextChar<std::remove_cv_t<std::remove_extent_t<T>>>;

// char*, const char* and their char8_t forms: a NUL-terminated text.
template <class T>
inline constexpr bool isCharPointer =
    std::is_pointer_v<T>&& isTextChar<std::remove_cv_t<std::remove_pointer_t<T>>>;

// A contiguous run of single bytes a caller would hand over as data: std::span<std::uint8_t>,
// std::span<const std::byte>, std::vector<char>, std::vector<unsigned char>,
// std::array<std::uint8_t, N>, unsigned char[N] ... (signed char is a small integer, not a byte).
template <class T>
concept ByteRange = std::ranges::contiguous_range<const T> && std::ranges::sized_range<const T> &&
    (std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, char> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, char8_t> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, unsigned char> ||
     std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const T>>, std::byte>);
template <class T>
inline constexpr bool isByteRange = ByteRange<T>;

}  // namespace internal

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
    } else if constexpr (internal::isText<U>) {
      return Value(std::in_place_type<std::string>, reinterpret_cast<const char*>(v.data()),
                   v.size());
    } else if constexpr (internal::isCharArray<U>) {
      // A bounded array holds its text up to the first NUL or its end; an array declared
      // without a bound (extern const char GITCOMMIT[]) can only end at its NUL.
      const char* p = reinterpret_cast<const char*>(v);
      if constexpr (std::extent_v<U> == 0) {
        return Value(std::in_place_type<std::string>, p);
      } else {
        return Value(std::in_place_type<std::string>, p, strnlen(p, std::extent_v<U>));
      }
    } else if constexpr (internal::isCharPointer<U>) {
      if (v == nullptr) return Value(std::in_place_type<Other>, Other{demangledName(typeid(U))});
      return Value(std::in_place_type<std::string>, reinterpret_cast<const char*>(v));
    } else if constexpr (std::is_same_v<U, log::Bytes>) {
      return Value(std::in_place_type<log::Bytes>, v);
    } else if constexpr (internal::isByteRange<U>) {
      return Value(std::in_place_type<log::Bytes>,
                   log::Bytes{std::string(reinterpret_cast<const char*>(std::ranges::data(v)),
                                          std::ranges::size(v))});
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
[[nodiscard]] std::string Chomp(const Loggable& value);

// Removes, in this order: the runs of NUL bytes at both ends, then the runs of line feeds at both
// ends, then Unicode white space at both ends. Bytes that are not valid UTF-8 stop the last step.
[[nodiscard]] std::string perlChomp(std::string_view s);

// Chomp of a text held as std::string or std::string_view: the same result as through a Loggable,
// without first copying the whole text into one (for a large text that copy would cost as much as
// the trimmed copy that is the result).
template <class T>
requires std::same_as<T, std::string> || std::same_as<T, std::string_view>
[[nodiscard]] std::string Chomp(const T& text) {
  return perlChomp(text);
}

namespace internal {
// perlChomp without the copy: the trimmed part of `s`.
[[nodiscard]] std::string_view perlChompView(std::string_view s) noexcept;
// The text a supported value converts to before trimming, appended to `out`; false for an
// unsupported value (nothing appended). A null buffer appends nothing and counts as supported.
[[nodiscard]] bool appendRawText(std::string& out, const Loggable& value);
}  // namespace internal

}  // namespace panel::log
