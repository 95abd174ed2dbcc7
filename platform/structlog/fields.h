// A structured entry's fields: a name and a typed value each.
//
//   log.info({{"port", 8080}, {"ratio", 3.5}, {"ok", true}, {"user", userName()}}, "started");
//
//   // Built in one function, logged in another: an owning copy.
//   OwnedFields request() { return {{"user", userName()}, {"path", path}}; }
//   log.info(request(), "served");
//
// A field is a name and a typed value (a text, an integer of any width, float or double, bool,
// std::error_code, a std::chrono::duration, or anything with a fmt::formatter). A value has one
// text everywhere (both formatters and the journal write it the same way, see
// Value::appendText): integers in decimal, floating point in the shortest form that reads back
// exactly, as fmt writes it (3.5, 0.1, 1e+21, 1e-07), true/false, an error code's message, a
// duration as fmt writes it (1500ms, 3s), other types as fmt formats them.
//
// Lifetimes. Field, Value and Fields are views: nothing is copied or formatted until a line is
// built, and an entry whose level is dropped builds nothing. A text (and a formatted value too
// large to be held, see Value) is a reference to the caller's object, so:
//   - A braced list given in the logging call may hold temporaries (userName() above): they live
//     until the call returns, and nothing is copied.
//   - A Field or Value kept beyond the statement that made it (in a variable, a std::vector<Field>,
//     a std::array) refuses a temporary it would only reference: a std::string returned by a
//     function, a large formatted value by rvalue. `std::vector<Field> f = {{"user", userName()}};`
//     does not compile ("use of deleted function"; the deleted constructor's line says why). Keep
//     such a value in a variable that outlives the fields, or use OwnedFields.
//   - OwnedFields owns copies of the names and texts (and of numbers, bools and error codes, which
//     every Value holds by value; a value fmt formats is kept as its text): fields built ahead, in
//     one function, and logged in another, or kept for any time. It converts to Fields.
// A text view given as a value (a std::string_view, a const char*) is held as the view it is:
// what it points at must outlive the fields, whatever the form.
//
// Thread safety: the types are values with no shared state; const access from several threads at
// once is safe. OwnedFields may throw std::bad_alloc (and what a value's fmt::formatter throws)
// from what copies; the views never throw.
#pragma once

#include <panel-platform/structlog/fmt_config.h>

#include <array>
#include <bit>
#include <compare>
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
#include <vector>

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
// formatted value, is a reference to the caller's object, so the Value must not outlive it; a
// Value is therefore not made from a temporary of such a type (a std::string returned by a
// function, a large formatted value by rvalue): see the file comment for the forms that take one.
class Value {
  // How a value is held, decided by its type (first, for the constructors' constraints).
  template <class U>
  static constexpr bool isCharacter() {
    return std::is_same_v<U, char> || std::is_same_v<U, wchar_t> || std::is_same_v<U, char8_t> ||
           std::is_same_v<U, char16_t> || std::is_same_v<U, char32_t>;
  }
  template <class U>
  static constexpr bool heldByValue() {
    return std::is_trivially_copyable_v<U> && sizeof(U) <= 8 && alignof(U) <= 8;
  }

  // How a Value holds a U, in the order the constructor decides it.
  enum class Holding : std::uint8_t {
    Bool,
    Signed,
    Unsigned,
    Double,
    Float,
    ErrorCode,
    Nil,                  // nullptr: "<nil>"
    CString,              // a pointer to char: a view of the caller's characters
    View,                 // a std::string_view: the view copied
    TextOfObject,         // a text inside the object itself (std::string, an array of char, ...)
    FormattedHeld,        // formatted by fmt from the bytes copied
    FormattedReferenced,  // formatted by fmt from the caller's object, by its address
  };
  template <class U>
  static constexpr Holding holding() {
    if constexpr (std::is_same_v<U, bool>) {
      return Holding::Bool;
    } else if constexpr (std::is_integral_v<U> && !isCharacter<U>() && sizeof(U) <= 8) {
      return std::is_signed_v<U> ? Holding::Signed : Holding::Unsigned;
    } else if constexpr (std::is_same_v<U, double>) {
      return Holding::Double;
    } else if constexpr (std::is_same_v<U, float>) {
      return Holding::Float;
    } else if constexpr (std::is_same_v<U, std::error_code>) {
      return Holding::ErrorCode;
    } else if constexpr (std::is_null_pointer_v<U>) {
      return Holding::Nil;
    } else if constexpr (std::is_pointer_v<U> && std::is_convertible_v<U, const char*>) {
      return Holding::CString;
    } else if constexpr (std::is_same_v<U, std::string_view>) {
      return Holding::View;
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      return Holding::TextOfObject;
    } else if constexpr (heldByValue<U>()) {
      return Holding::FormattedHeld;
    } else {
      return Holding::FormattedReferenced;
    }
  }
  // True when a Value made from a U refers to that very object, so that a temporary U would not
  // outlive it. (A type fmt cannot format is left to the constructor's own message.)
  template <class U>
  static constexpr bool refersToObject() {
    constexpr Holding how = holding<U>();
    return how == Holding::TextOfObject ||
           (how == Holding::FormattedReferenced && fmt::is_formattable<U>::value);
  }

 public:
  enum class Kind : std::uint8_t { Text, Int, Uint, Double, Float, Bool, ErrorCode, Formatted };

  constexpr Value() noexcept : kind_(Kind::Text), text_{} {}

  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(const T& v)
  noexcept {  // NOLINT(google-explicit-constructor): made at every call
    using U = std::remove_cvref_t<T>;
    constexpr Holding how = holding<U>();
    if constexpr (how == Holding::Bool) {
      kind_ = Kind::Bool;
      bool_ = v;
    } else if constexpr (how == Holding::Signed) {
      kind_ = Kind::Int;
      int_ = static_cast<std::int64_t>(v);
    } else if constexpr (how == Holding::Unsigned) {
      kind_ = Kind::Uint;
      uint_ = static_cast<std::uint64_t>(v);
    } else if constexpr (how == Holding::Double) {
      kind_ = Kind::Double;
      double_ = v;
    } else if constexpr (how == Holding::Float) {
      kind_ = Kind::Float;
      float_ = v;
    } else if constexpr (how == Holding::ErrorCode) {
      kind_ = Kind::ErrorCode;
      error_ = {v.value(), &v.category()};
    } else if constexpr (how == Holding::Nil) {
      kind_ = Kind::Text;
      text_ = std::string_view("<nil>");
    } else if constexpr (how == Holding::CString) {
      kind_ = Kind::Text;
      text_ = v != nullptr ? std::string_view(v) : std::string_view("<nil>");
    } else if constexpr (how == Holding::View || how == Holding::TextOfObject) {
      kind_ = Kind::Text;
      text_ = std::string_view(v);
    } else {
      static_assert(fmt::is_formattable<U>::value,
                    "a field value must be a text, a number, bool, std::error_code, or a type "
                    "that fmt can format (give it a fmt::formatter)");
      kind_ = Kind::Formatted;
      if constexpr (how == Holding::FormattedHeld) {
        std::memcpy(formatted_.bytes, &v, sizeof(U));
        formatted_.format = &formatHeld<U>;
      } else {
        formatted_.object = &v;
        formatted_.format = &formatReferenced<U>;
      }
    }
  }
  // A temporary that the Value would only reference (a std::string returned by a function, a
  // large formatted value by rvalue) would be destroyed while the Value still views it.
  // (On one line, so that a compiler's "declared here" shows the reason.)
  // clang-format off
  template <class T>
  requires(!std::is_lvalue_reference_v<T> && refersToObject<std::remove_cvref_t<T>>())
  Value(T&&) = delete;  // a temporary would dangle here: keep it in a variable, or use OwnedFields
  // clang-format on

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

namespace internal {
// A class that holds its own text (std::string, ...; not std::string_view, which views another's).
template <class N>
constexpr bool holdsItsText() {
  return std::is_class_v<N> && !std::is_same_v<N, std::string_view> &&
         std::is_convertible_v<const N&, std::string_view>;
}
}  // namespace internal

// One field: a name and a value, both views. Names may repeat. Kept fields (a
// std::vector<Field>, an array) must not outlive what they view, so a Field, like a Value, is not
// made from a temporary it would only reference: neither its value (see Value) nor its name (a
// std::string returned by a function).
struct Field {
  std::string_view name;
  Value value;

  constexpr Field() noexcept = default;
  constexpr Field(std::string_view fieldName, Value fieldValue) noexcept
      : name(fieldName), value(fieldValue) {}
  // clang-format off
  template <class N, class V>
  requires(!std::is_lvalue_reference_v<N> && internal::holdsItsText<std::remove_cvref_t<N>>())
  Field(N&&, V&&) = delete;  // a temporary name would dangle here: keep it in a variable
  // clang-format on
};

// A field as written in the braced list of a logging call, log.info({{"user", userName()}}, ...):
// the only form whose name and value may be temporaries, which live until the call returns. It is
// made by the braced list and read through Fields, never copied, so it cannot be kept in a
// container; a variable of it (or a std::array of them) dangles as the list itself would.
struct CallField : Field {
  template <class N, class T>
  requires std::is_convertible_v<const N&, std::string_view> CallField(
      const N& fieldName,  // NOLINT(google-explicit-constructor): made by a braced list
      const T& fieldValue)
  noexcept : Field(std::string_view(fieldName), Value(fieldValue)) {}
  CallField(const CallField&) = delete;  // a call's field is read where the list has it, never kept
  CallField& operator=(const CallField&) = delete;
};

// An entry's fields in the order the caller gave them: a view of a braced list given in the call
// (of CallField), or of any contiguous range of Field (std::vector<Field>, std::array, std::span,
// OwnedFields), which must outlive the Fields. Read as `const Field&` either way. It is the type
// a call takes; a variable of it made from a braced list or a temporary range dangles once that
// statement ends (clang warns, -Wdangling; g++ 12 does not): keep the range, not the Fields.
class Fields {
 public:
  // A random-access iterator over the fields.
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    using pointer = const Field*;
    using reference = const Field&;

    constexpr Iterator() noexcept = default;
    constexpr reference operator*() const noexcept { return *at_; }
    constexpr pointer operator->() const noexcept { return at_; }
    constexpr reference operator[](difference_type n) const noexcept {
      return *advance(at_, n, listed_);
    }
    constexpr Iterator& operator++() noexcept { return *this += 1; }
    constexpr Iterator operator++(int) noexcept {
      Iterator old = *this;
      *this += 1;
      return old;
    }
    constexpr Iterator& operator--() noexcept { return *this += -1; }
    constexpr Iterator operator--(int) noexcept {
      Iterator old = *this;
      *this += -1;
      return old;
    }
    constexpr Iterator& operator+=(difference_type n) noexcept {
      at_ = advance(at_, n, listed_);
      return *this;
    }
    constexpr Iterator& operator-=(difference_type n) noexcept { return *this += -n; }
    friend constexpr Iterator operator+(Iterator it, difference_type n) noexcept { return it += n; }
    friend constexpr Iterator operator+(difference_type n, Iterator it) noexcept { return it += n; }
    friend constexpr Iterator operator-(Iterator it, difference_type n) noexcept { return it -= n; }
    friend constexpr difference_type operator-(const Iterator& a, const Iterator& b) noexcept {
      return a.listed_ ? static_cast<const CallField*>(a.at_) - static_cast<const CallField*>(b.at_)
                       : a.at_ - b.at_;
    }
    friend constexpr bool operator==(const Iterator& a, const Iterator& b) noexcept {
      return a.at_ == b.at_;
    }
    friend constexpr std::strong_ordering operator<=>(const Iterator& a,
                                                      const Iterator& b) noexcept {
      return a.at_ <=> b.at_;
    }

   private:
    friend class Fields;
    constexpr Iterator(const Field* at, bool listed) noexcept : at_(at), listed_(listed) {}
    const Field* at_ = nullptr;
    bool listed_ = false;
  };

  constexpr Fields() noexcept = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
// The view is meant: a braced list in a call lives until the call returns.
#pragma GCC diagnostic ignored "-Winit-list-lifetime"
#endif
  constexpr Fields(std::initializer_list<CallField> list PANEL_LIFETIMEBOUND) noexcept
      : first_(list.begin()), size_(list.size()), listed_(true) {}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  template <class R>
  requires std::ranges::contiguous_range<const R&> && std::ranges::sized_range<const R&> &&
      std::is_same_v<std::ranges::range_value_t<const R&>, Field> &&
      (!std::is_same_v<std::remove_cvref_t<R>, Fields>)constexpr Fields(
          const R& range PANEL_LIFETIMEBOUND) noexcept  // NOLINT: a view of the range
      : first_(std::ranges::data(range)), size_(std::ranges::size(range)) {}

  constexpr const Field& operator[](std::size_t i) const noexcept {
    return *advance(first_, static_cast<std::ptrdiff_t>(i), listed());
  }
  constexpr Iterator begin() const noexcept {
    return Iterator(first_, listed());
  }
  constexpr Iterator end() const noexcept {
    return Iterator(advance(first_, static_cast<std::ptrdiff_t>(size()), listed()), listed());
  }
  constexpr std::size_t size() const noexcept {
    return size_;
  }
  constexpr bool empty() const noexcept {
    return size() == 0;
  }

 private:
  // The field n places after `at` in its array: an array of Field, or of CallField (`listed`),
  // whose Field parts are as far apart, so both ways compute the same address.
  static_assert(sizeof(CallField) == sizeof(Field));
  static constexpr const Field* advance(const Field* at, std::ptrdiff_t n, bool listed) noexcept {
    return listed ? static_cast<const CallField*>(at) + n : at + n;
  }
  // (No branch: both ways of advance compute the same address, so the flag is hardly read.)
  constexpr bool listed() const noexcept {
    return listed_;
  }

  const Field* first_ = nullptr;  // the first field (of a CallField, its Field part)
  std::size_t size_ = 0;
  bool listed_ = false;  // first_ is in an array of CallField
};

// Fields that own their texts: names and text values are copied in, numbers, bools and error
// codes kept as the values they are, and a value that fmt formats kept as its text (formatted
// when it is added, so a type whose text changes later keeps the text it had). A contiguous range
// of Field, so it converts to Fields (and to std::span<const Field>) for as long as it lives:
//
//   OwnedFields fields = {{"user", userName()}, {"port", 8080}};   // copies the user's name
//   fields.add("elapsed", elapsed).add("path", request.path());
//   log.info(fields, "served");
//
// Copying or assigning copies the texts; a move keeps them where they are. A failed add (no
// memory, a value's fmt::formatter that throws) throws and leaves the fields as they were. Views
// taken of it (a Fields, a Field's name or text) last until it is changed, assigned or destroyed.
class OwnedFields {
 public:
  OwnedFields() noexcept = default;
  OwnedFields(std::initializer_list<CallField> list);
  explicit OwnedFields(Fields fields);
  OwnedFields(const OwnedFields& other);
  OwnedFields(OwnedFields&& other) noexcept;
  OwnedFields& operator=(const OwnedFields& other);
  OwnedFields& operator=(OwnedFields&& other) noexcept;
  ~OwnedFields() = default;

  // Appends a copy of the field, or of each of the fields.
  OwnedFields& add(const Field& field);
  OwnedFields& add(Fields fields);
  template <class T>
  OwnedFields& add(std::string_view name, const T& value) {
    return add(Field(name, Value(value)));
  }

  void clear() noexcept;
  void reserve(std::size_t fields, std::size_t textBytes);

  const Field* begin() const noexcept { return fields_.data(); }
  const Field* end() const noexcept { return fields_.data() + fields_.size(); }
  const Field* data() const noexcept { return fields_.data(); }
  const Field& operator[](std::size_t i) const noexcept { return fields_[i]; }
  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }

 private:
  // Where a field's name and text (kNoText for a value held as it is) start in text_.
  static constexpr std::size_t kNoText = static_cast<std::size_t>(-1);
  struct Place {
    std::size_t name;
    std::size_t text;
  };
  // Points every view at text_ again (after text_ moved).
  void repoint() noexcept;

  std::vector<Field> fields_;
  std::vector<Place> places_;
  std::vector<char> text_;  // the names and texts, one after another
};

}  // namespace platform::structlog
