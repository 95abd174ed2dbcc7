// How the structured logger uses libfmt: header-only, so that a program needs no libfmt to link
// (Debian ships no static one), whatever its own flags say, and without std::locale. Every header
// of the package that uses fmt includes fmt through this one. A program that includes fmt itself,
// without FMT_HEADER_ONLY, before the package's headers uses libfmt's library as it chose.
//
// Without std::locale: fmt is configured with FMT_STATIC_THOUSANDS_SEPARATOR 0, so the `L` option
// formats numbers as the C locale does (no digit grouping, '.' before the fraction: `{:L}` of
// 1234567.5 is "1234567.5") whatever the program's global C++ locale, and whatever locale fmt is
// given (fmt::format(loc, ...)). Nothing else changes: times and durations format as before,
// chrono's own `L` included (it still reads the locale it is given). fmt's support for `L` would
// otherwise make every program that formats a number link libstdc++'s whole locale machinery: each
// standard facet's virtual table and type information, relocated by the loader at every start,
// whether or not the program ever uses a locale.
//
// The setting must be the same in every translation unit of a program that includes fmt (fmt's
// inline functions differ with it), as FMT_HEADER_ONLY must: the package's CMake targets define
// FMT_STATIC_THOUSANDS_SEPARATOR=0 for their users; elsewhere it comes from this header, so a file
// that includes fmt's format.h header-only before it must define it too, as 0 (it fails to
// compile otherwise).
#pragma once

#if defined(FMT_FORMAT_INL_H_) && !defined(FMT_STATIC_THOUSANDS_SEPARATOR)
#error \
    "fmt was included header-only before <panel-platform/structlog/fmt_config.h> without FMT_STATIC_THOUSANDS_SEPARATOR: define it as 0 for the whole program, or include this header first"
#endif
#ifndef FMT_STATIC_THOUSANDS_SEPARATOR
#define FMT_STATIC_THOUSANDS_SEPARATOR 0
#endif
#if FMT_STATIC_THOUSANDS_SEPARATOR != 0
#error "FMT_STATIC_THOUSANDS_SEPARATOR must be 0 in a program that uses the package's headers"
#endif
#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY 1
#endif
#include <fmt/chrono.h>
#include <fmt/core.h>

#include <locale>
#include <type_traits>

#if defined(FMT_FORMAT_INL_H_) && FMT_VERSION < 110000
FMT_BEGIN_NAMESPACE
namespace detail {
// Header-only with a static separator, fmt 9 and 10 leave out the two members of locale_ref
// through which chrono's formatters reach the locale they are given (std::tm and durations with a
// format of their own, "{:%H:%M}"), and such a format would not link. Defined here as fmt defines
// them otherwise; they are templates, so a program that formats no such value links no locale.
template <typename Locale>
locale_ref::locale_ref(const Locale& loc) : locale_(&loc) {
  static_assert(std::is_same<Locale, std::locale>::value, "");
}

template <typename Locale>
auto locale_ref::get() const -> Locale {
  static_assert(std::is_same<Locale, std::locale>::value, "");
  return locale_ ? *static_cast<const std::locale*>(locale_) : std::locale();
}
}  // namespace detail
FMT_END_NAMESPACE
#endif
