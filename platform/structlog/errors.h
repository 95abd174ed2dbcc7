// The structured-logger facility's own error codes.
//
//   ParsedLevel level = parseLevel(name);
//   if (!level) report(level.error());          // Errc::UnknownLevel: "unknown log level"
//
//   // An output that keeps failing the same way reports its failure once:
//   std::error_code ec = output->write(line);   // Errc::StillFailing for the lines after that
//
// Each code compares equal to the std::errc value named below, so callers that only know the
// standard conditions can test them.
#pragma once

#include <system_error>
#include <type_traits>

namespace platform::structlog {

enum class Errc {
  // A level name that is none of the levels'; compares equal to std::errc::invalid_argument.
  UnknownLevel = 1,
  // The line was not written, because the output is still failing as it reported for an earlier
  // line. The logger does not report this one again (see Output). Compares equal to
  // std::errc::io_error.
  StillFailing,
};

const std::error_category& category() noexcept;
std::error_code make_error_code(Errc e) noexcept;

}  // namespace platform::structlog

template <>
struct std::is_error_code_enum<platform::structlog::Errc> : std::true_type {};
