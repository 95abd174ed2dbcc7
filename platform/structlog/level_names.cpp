/*
 * Turns a level's text into a Level by trying levelName()'s spelling of each level in turn, so the
 * names are kept in one place.
 */
#include <panel-platform/structlog/level_names.h>

#include <cstddef>
#include <cstdlib>

namespace platform::structlog {
namespace {

// Equal when they match letter for letter, ASCII case ignored; `lower` is in lower case.
bool equalsFolded(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Folds only ASCII letters, independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

ParsedLevel parseLevel(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kLevelCount; ++i) {
    const auto level = static_cast<Level>(i);
    if (equalsFolded(name, levelName(level))) return level;
  }
  // Not a levelName() spelling, so the loop cannot find it.
  if (equalsFolded(name, "warn")) return Level::Warning;
  return make_error_code(Errc::UnknownLevel);
}

ParsedLevel levelFromEnvironment(const char* variable, Level otherwise) noexcept {
  const char* value = variable != nullptr ? std::getenv(variable) : nullptr;
  // Unset and empty both mean the fallback; text naming no level is an error.
  if (value == nullptr || *value == '\0') return otherwise;
  return parseLevel(value);
}

}  // namespace platform::structlog
