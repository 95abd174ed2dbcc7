// A structured entry as hooks and formatters see it, and what a logging call is made of: its
// message with the place it is written from, or a format string checked when the call is compiled.
#pragma once

#include <panel-platform/base/source_location.h>
#include <panel-platform/structlog/fields.h>
#include <panel-platform/structlog/fmt_config.h>
#include <panel-platform/structlog/level.h>

#include <optional>
#include <string_view>
#include <type_traits>

namespace platform::structlog {

// One log entry, as hooks and formatters see it. Its message and fields are views that last as
// long as the hook's or formatter's call: a hook that keeps anything copies it.
struct Entry {
  Time time;
  Level level = Level::Info;
  std::string_view message;
  Fields fields;
  // Where the entry was written from, always (the call of log(), Println or a per-level method);
  // what a hook may send as the entry's call site whether or not the logger reports callers.
  base::SourceLocation where;
  // The same place, when the logger reports callers; empty otherwise.
  std::optional<base::SourceLocation> caller;
};

// An entry's message and the place in the source it is written from. Made implicitly from any
// text at the call of Logger::log, so the place is that call's own:
//   logger.log(Level::Info, "started");   // file, line and function of this line
class Message {
 public:
  template <class T, class = std::enable_if_t<std::is_convertible_v<const T&, std::string_view>>>
  Message(const T& text,  // NOLINT(google-explicit-constructor): made at every call of log()
          base::SourceLocation where = base::SourceLocation::current()) noexcept
      : text_(textOf(text)), where_(where) {}

  std::string_view text() const noexcept { return text_; }
  const base::SourceLocation& where() const noexcept { return where_; }

 private:
  // A null C string (a message from a C interface) reads "<nil>", as a null text value does.
  template <class T>
  static std::string_view textOf(const T& text) noexcept {
    if constexpr (std::is_null_pointer_v<T>) {
      return "<nil>";
    } else if constexpr (std::is_pointer_v<T>) {
      return text != nullptr ? std::string_view(text) : std::string_view("<nil>");
    } else {
      return std::string_view(text);
    }
  }

  std::string_view text_;
  base::SourceLocation where_;
};

// A format string checked against its arguments when the call is compiled, and the place in the
// source it is written at; made implicitly from a string literal at the call of a per-level
// method (logger.info("{} of {}", n, total)). A string that does not match its arguments does not
// compile.
template <class... Args>
class BasicFormat {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval BasicFormat(const S& text,  // NOLINT(google-explicit-constructor)
                        base::SourceLocation where = base::SourceLocation::current())
      : format_(text), where_(where) {
    // fmt does not check a format string against named arguments when it is compiled.
    static_assert(!(fmt::detail::is_named_arg<std::remove_cvref_t<Args>>::value || ...),
                  "a checked format string takes its arguments by position, not fmt::arg; use "
                  "fmt::runtime(text) for named arguments, or pass the values as fields");
    const std::string_view v(text);
    plain_ = v.find_first_of("{}") == std::string_view::npos;
  }

  // A format string known only at run time (fmt::runtime(text)): checked when the entry is
  // written instead; one that does not match its arguments is a format failure, reported.
  BasicFormat(fmt::basic_runtime<char> text,  // NOLINT(google-explicit-constructor)
              base::SourceLocation where = base::SourceLocation::current())
      : format_(text), where_(where) {}

  fmt::string_view text() const noexcept { return format_; }
  // No replacement fields and no escaped braces: the text is the message as it is.
  bool plain() const noexcept { return plain_; }
  const base::SourceLocation& where() const noexcept { return where_; }

 private:
  fmt::format_string<Args...> format_;
  base::SourceLocation where_;
  bool plain_ = false;
};
template <class... Args>
using Format = BasicFormat<std::type_identity_t<Args>...>;

}  // namespace platform::structlog
