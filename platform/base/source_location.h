// The place in the source a call was made from, captured by a default argument.
//
//   void log(std::string_view message,
//            platform::base::SourceLocation where = platform::base::SourceLocation::current());
//   // where.file() == "src/app.cpp", where.line() == 42, where.function() == "main"
//
// std::source_location would do, but clang 14 with libstdc++ 12 (the sanitizer and fuzz builds)
// does not provide it; the compiler built-ins below exist in both g++ and clang.
#pragma once

#include <cstdint>

namespace platform::base {

class SourceLocation {
 public:
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          std::uint_least32_t line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) noexcept {
    return SourceLocation(file, line, function);
  }

  constexpr SourceLocation() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  constexpr SourceLocation(const char* file, std::uint_least32_t line,
                           const char* function) noexcept
      : file_(file), line_(line), function_(function) {}

  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  const char* function_ = "";
};

}  // namespace platform::base
